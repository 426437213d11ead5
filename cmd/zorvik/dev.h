// The `--dev` value of `zorvik serve`: static user:pass pairs for development
// mode.
#ifndef ZORVIK_CMD_ZORVIK_DEV_H_
#define ZORVIK_CMD_ZORVIK_DEV_H_

#include <cstdint>
#include <map>
#include <string>

namespace zorvik::cmd {

// The uid and primary gid development mode answers for names the system
// does not know, so demo accounts own files without real system users
// (scripts/demo-tree.sh gives the demo homes to them).
inline constexpr int64_t kDevUID = 1016;
inline constexpr int64_t kDevGID = 1017;

// The parsed --dev value, or the offending entry (masked) in `bad`.
struct DevPairs {
  std::map<std::string, std::string> users;
  std::string bad;
  bool ok = true;
};

// Splits "user:pass,user:pass" at commas and each entry at its first colon. An
// entry without a colon, or with an empty user or password, stops the parse:
// ok is false and `bad` holds the entry with everything after its first colon
// masked, so the password is never logged. A repeated user takes its last
// password.
DevPairs ParseDev(const std::string& value);

}  // namespace zorvik::cmd

#endif  // ZORVIK_CMD_ZORVIK_DEV_H_
