/*
 * Plans one counter's new value from the file as it is on disk, so a second call on the same set
 * does not see the first one's change.
 */
#include "internal/da/accounts_usage.h"

#include <string>

#include "internal/da/data_owner.h"
#include "internal/da/kv.h"

namespace zorvik::da {

Result<void> bumpUsage(const Root& root, ChangeSet& set, std::string_view name,
                       std::string_view key, int64_t delta) {
  const std::string path = root.User(name, "user.usage");
  auto kv = ReadKVOptional(path);
  if (!kv) return Ok();
  int64_t old_value = parseInt(kv->Get(key));
  // Saturating: a damaged huge value must not wrap around.
  int64_t value = 0;
  if (__builtin_add_overflow(old_value, delta, &value)) {
    // Only operands of the same sign overflow, so a negative delta here means a sum far below
    // zero.
    value = delta > 0 ? INT64_MAX : 0;
  }
  if (value < 0) value = 0;
  kv->Set(key, std::to_string(value));
  // Done before the set is touched, so a failure adds nothing.
  std::string text = TRY(kv->BytesSorted());
  set.WriteFileOwned(path, std::move(text), 0600, ownerOfDataFiles(root),
                     std::string(key) + " count");
  return Ok();
}

}  // namespace zorvik::da
