// The panel's own two-step sign-in data in an account's user.conf, as far as
// the sign-in needs it: the state shown to the account and the removal of a
// used scratch code.
//
// Keys of the panel (DirectAdmin's twostep_auth and twostep_auth_secret are
// only read, never written):
//   zorvik_twostep          "yes" while the panel's two-step sign-in is on
//   zorvik_twostep_secret   the TOTP secret in base32
//   zorvik_twostep_scratch  crypt strings of the unused scratch codes, joined
//                           by ","; read with splitList (trimmed entries,
//                           empty ones dropped), and every index of a scratch
//                           code counts in that reading
#ifndef ZORVIK_INTERNAL_DA_TWOSTEP_H_
#define ZORVIK_INTERNAL_DA_TWOSTEP_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/root.h"

namespace zorvik::da {

inline constexpr std::string_view kTwoStepKey = "zorvik_twostep";
inline constexpr std::string_view kTwoStepSecretKey = "zorvik_twostep_secret";
inline constexpr std::string_view kTwoStepScratchKey = "zorvik_twostep_scratch";

// The two-step state shown to the account.
struct TwoStepState {
  bool Enabled = false;          // zorvik_twostep true and a non-empty secret
  bool DirectAdminFlag = false;  // DirectAdmin's twostep_auth (Account::TwoStepAuth)
  int64_t ScratchRemaining = 0;  // entries of zorvik_twostep_scratch

  bool operator==(const TwoStepState&) const = default;
};

// The state from the account's keys as loaded.
TwoStepState TwoStepStateOf(const Account& account);

// The stored scratch-code hashes of the account as loaded, by the list rule
// above; the sign-in tries a typed code against them in this order.
std::vector<std::string> ScratchHashes(const Account& account);

// Removes the scratch code at `index` of ScratchHashes(account) (the copy the
// caller checked the typed code against) from the account's user.conf, and
// returns the number of codes left.
//
// The removal is made under a lock of the account (held across threads of
// this process and, through an advisory lock on user.conf, across
// processes): user.conf is read again under it, the code is removed from the
// fresh list and the file is written at once (sorted by key, mode 0600,
// atomic replacement keeping the owner). Other changes made to user.conf
// since the account was loaded are kept, and of two sign-ins that present the
// same code only the first removes it: the second gets "scratch code already
// used" and must refuse the code. The write does not go through a change set
// and is made also while the panel's writes are off.
//
// Errors: "bad scratch index" (index outside the list; nothing read or
// written), "invalid username %q", "scratch code already used", and the
// errors of reading, locking and writing user.conf (kNotFound when it is
// gone).
Result<int64_t> ConsumeScratchCode(const Root& root, const Account& account, int64_t index);

// {"enabled": ..., "directadmin_enabled": ..., "scratch_remaining": ...}
void to_json(nlohmann::ordered_json& j, const TwoStepState& s);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_TWOSTEP_H_
