// Throwaway system accounts for tests of work done as a real user (runuser,
// files owned by the account). Creating one needs root; the fixtures skip
// with a message when not root.
#ifndef ZORVIK_TESTING_SYSUSER_H_
#define ZORVIK_TESTING_SYSUSER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/exec.h"

namespace zorvik::testing {

// Exec retried while it fails, up to 30 times 100 ms apart: the account tools
// lock the user databases, which other test processes may hold for a moment.
ExecResult ExecRetried(const std::vector<std::string>& argv);

// A new system account `useradd -M -U -d HOME -s SHELL NAME` (retried as
// ExecRetried does) with the ids of its passwd entry; `err` says what
// failed, "" on success (`added`: useradd made the account, even when its
// entry was not found after). The home directory is not made.
struct SystemUser {
  bool added = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string err;
};
SystemUser AddSystemUser(const std::string& name, const std::string& home,
                         const std::string& shell = "/bin/sh");

// A system account made with AddSystemUser and removed with userdel by
// Remove or the destructor (a failed removal fails the test).
class ThrowawayUser {
 public:
  ThrowawayUser() = default;
  ~ThrowawayUser() { Remove(); }
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  // Creates the account and looks up its ids; "" on success, else what
  // failed.
  std::string Create(const std::string& name, const std::string& home,
                     const std::string& shell = "/bin/sh");
  // Removes the account when Create made it; later calls do nothing.
  void Remove();

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  bool created_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace zorvik::testing

#endif  // ZORVIK_TESTING_SYSUSER_H_
