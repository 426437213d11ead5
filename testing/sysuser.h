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

// A system account made with `useradd -M -U -d HOME -s /bin/sh NAME` and
// removed with userdel by Remove or the destructor (a failed removal fails
// the test). The home directory is not made.
class ThrowawayUser {
 public:
  ThrowawayUser() = default;
  ~ThrowawayUser() { Remove(); }
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  // Creates the account and looks up its ids; "" on success, else what
  // failed.
  std::string Create(const std::string& name, const std::string& home);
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
