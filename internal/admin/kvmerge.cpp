/*
 * Merges in two passes: the first walks the file's lines and rewrites, keeps or drops them, the
 * second appends the keys of `kv` that the first did not write. The `written` set links the
 * passes, so no key is output twice.
 */
#include "internal/admin/kvmerge.h"

#include <set>
#include <vector>

#include "internal/base/strings.h"

namespace zorvik::admin {

std::string mergeKVIntoFile(std::string_view path, const da::KV& kv) {
  Result<std::string> read = da::ReadWholeFile(path);
  std::string text = read ? *read : std::string();
  while (!text.empty() && text.back() == '\n') text.pop_back();

  std::vector<std::string> out;
  std::set<std::string, std::less<>> written;
  if (!text.empty()) {
    for (const std::string& line : Split(text, "\n")) {
      std::string_view trimmed = TrimSpace(line);
      if (trimmed.empty() || trimmed.front() == '#') {
        out.push_back(line);
        continue;
      }
      std::string key(CutString(trimmed, "=").before);
      if (kv.Has(key) && !written.contains(key)) {
        out.push_back(key + "=" + kv.Get(key));
        // Moved last, since the output line above is built from it.
        written.insert(std::move(key));
      }
    }
  }
  for (const std::string& key : kv.Keys()) {
    if (!written.contains(key)) out.push_back(key + "=" + kv.Get(key));
  }
  return Join(out, "\n") + "\n";
}

}  // namespace zorvik::admin
