// Turning the panel's own two-step sign-in of an account on and off: the
// change sets that set or remove the zorvik_twostep* keys of its user.conf
// (the keys are described in twostep.h). DirectAdmin's own two-step keys are
// never touched.
#ifndef ZORVIK_INTERNAL_DA_TWOSTEP_SETUP_H_
#define ZORVIK_INTERNAL_DA_TWOSTEP_SETUP_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::da {

// Sets zorvik_twostep to "yes", zorvik_twostep_secret to the secret (white
// space around it removed) and zorvik_twostep_scratch to the hashes joined by
// "," in the account's key=value data as loaded (enabling again replaces
// secret and codes). Returns a change set titled "Enable two-step
// authentication for NAME" with one file: the account's user.conf, the whole
// data sorted by key, mode 0600, owner ownerOfDataFiles, reason "two-step
// keys in user.conf". The secret's value is masked in the preview's diff.
//
// Errors: "invalid secret" when the trimmed secret is shorter than 16 bytes
// or holds a line feed, carriage return, NUL byte, "=" or space; "invalid
// username %q" when the account's name fails ValidUsername; the key=value
// writer's error when user.conf as loaded holds a key or value it cannot
// write back. The hashes are crypt strings (HashPassword), which hold no ",".
Result<ChangeSet> EnableTwoStep(const Root& root, const Account& account, std::string_view secret,
                                const std::vector<std::string>& scratch_hashes);

// Removes whichever of the three panel keys are present. kNotFound when
// neither zorvik_twostep nor zorvik_twostep_secret is present. Returns a
// change set titled "Disable two-step authentication for NAME" with the same
// kind of file change, reason "remove two-step keys". "invalid username %q"
// as above.
Result<ChangeSet> DisableTwoStep(const Root& root, const Account& account);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_TWOSTEP_SETUP_H_
