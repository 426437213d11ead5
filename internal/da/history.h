// The sign-in history DirectAdmin keeps per account (login.hist), read only.
#ifndef ZORVIK_INTERNAL_DA_HISTORY_H_
#define ZORVIK_INTERNAL_DA_HISTORY_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/root.h"

namespace zorvik::da {

// One record of login.hist as the panel reports it.
struct LoginHistoryEntry {
  int64_t Attempts = 0;    // first "attempts" value (parseInt); 0 when missing
  std::string LastAccess;  // first "lastaccess" value, as stored
  std::string Host;        // first "lasthostaccess" value, as stored

  bool operator==(const LoginHistoryEntry&) const = default;
};

// The records of data/users/USER/login.hist in file order (a name that occurs
// twice: at its first place, with its last record), neither sorted nor cut.
// "invalid username %q" before any path is built; a missing file is an empty
// list; every other error of ReadRecordList (a record that does not decode
// included) is returned unchanged.
Result<std::vector<LoginHistoryEntry>> LoadLoginHistory(const Root& root, std::string_view user);

// {"attempts": ..., "last_access": ..., "host": ...}
void to_json(nlohmann::ordered_json& j, const LoginHistoryEntry& e);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_HISTORY_H_
