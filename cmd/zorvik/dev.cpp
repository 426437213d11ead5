#include "cmd/zorvik/dev.h"

#include "internal/base/strings.h"

namespace zorvik::cmd {

DevPairs ParseDev(const std::string& value) {
  DevPairs out;
  for (const std::string& entry : Split(value, ",")) {
    Cut c = CutString(entry, ":");
    if (!c.found || c.before.empty() || c.after.empty()) {
      out.ok = false;
      // Never log the password: everything after the first colon is masked.
      out.bad = c.found ? std::string(c.before) + ":****" : entry;
      return out;
    }
    out.users[std::string(c.before)] = std::string(c.after);
  }
  return out;
}

}  // namespace zorvik::cmd
