#include "internal/da/twostep_setup.h"

#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/kv.h"
#include "internal/da/twostep.h"

namespace zorvik::da {
namespace {

// The account's user.conf rewritten whole with `kv`; fails when the format
// cannot carry one of its keys or values.
Result<ChangeSet> UserConfChange(const Root& root, const Account& account, const KV& kv,
                                 std::string title, std::string why) {
  ChangeSet set;
  set.Title = std::move(title);
  std::string text = TRY(kv.BytesSorted());
  set.WriteFileOwned(root.User(account.Username, "user.conf"), std::move(text), 0600,
                     ownerOfDataFiles(root), std::move(why));
  return set;
}

}  // namespace

Result<ChangeSet> EnableTwoStep(const Root& root, const Account& account, std::string_view secret,
                                const std::vector<std::string>& scratch_hashes) {
  if (!ValidUsername(account.Username)) {
    return Fail(Errorf("invalid username {}", Quote(account.Username)));
  }
  std::string_view s = TrimSpace(secret);
  if (s.size() < 16 || s.find_first_of(std::string_view("\n\r= \0", 5)) != std::string_view::npos) {
    return Fail(Error("invalid secret"));
  }
  KV kv = account.KV();
  kv.Set(kTwoStepKey, "yes");
  kv.Set(kTwoStepSecretKey, s);
  kv.Set(kTwoStepScratchKey, Join(scratch_hashes, ","));
  return UserConfChange(root, account, kv, "Enable two-step authentication for " + account.Username,
                        "two-step keys in user.conf");
}

Result<ChangeSet> DisableTwoStep(const Root& root, const Account& account) {
  if (!ValidUsername(account.Username)) {
    return Fail(Errorf("invalid username {}", Quote(account.Username)));
  }
  KV kv = account.KV();
  if (!kv.Has(kTwoStepKey) && !kv.Has(kTwoStepSecretKey)) return Fail(kNotFound);
  kv.Delete(kTwoStepKey);
  kv.Delete(kTwoStepSecretKey);
  kv.Delete(kTwoStepScratchKey);
  return UserConfChange(root, account, kv,
                        "Disable two-step authentication for " + account.Username,
                        "remove two-step keys");
}

}  // namespace zorvik::da
