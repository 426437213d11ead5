// Test support for the host-tool routes: the real route table on a demo
// tree (LoginTest), an administrator's session, a log root and recording
// fakes of the firewall tools in the test's directory, configured through the
// path settings, so nothing reaches the host's own logs or firewall.
#ifndef ZORVIK_INTERNAL_ADMIN_HOST_TESTUTIL_H_
#define ZORVIK_INTERNAL_ADMIN_HOST_TESTUTIL_H_

#include <unistd.h>

#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "testing/fakeprog.h"
#include "testing/routetest.h"

namespace zorvik::admin::hosttest {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;

// Each call is recorded beside the script (testing/fakeprog.h), then exits
// with the status in "<name>.rc" (0 without).
inline const std::string kRecorder = std::string(testing::kRecordCalls) + R"sh(n="$(basename "$0")"
exit "$(cat "$d/$n.rc" 2>/dev/null || echo 0)"
)sh";

class HostTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    admin_ = Session("admin", "admin");
    dir_.MkdirAll("logs");
    dir_.MkdirAll("fw");
    Configure("log_root=" + dir_.Path("logs") + "\ncsf_bin=" + Fake("csf") +
              "\nfirewall_cmd_bin=" + Fake("firewall-cmd") + "\nufw_bin=" + Fake("ufw") + "\n");
    for (const char* name : {"csf", "firewall-cmd", "ufw"}) Remove(name);
  }

  // The path of a fake firewall tool (not created).
  std::string Fake(const std::string& name) const { return dir_.Path("fw/" + name); }
  // Creates the recording fake: the firewall counts as present.
  void Install(const std::string& name) { dir_.WriteFile("fw/" + name, kRecorder, 0755); }
  void Remove(const std::string& name) { ::unlink(Fake(name).c_str()); }
  // The recorded calls, each its tool's arguments.
  std::vector<std::vector<std::string>> Calls() const {
    return testing::ReadCalls(dir_.Path("fw/calls"));
  }
  void ClearCalls() { ::unlink(dir_.Path("fw/calls").c_str()); }

  // Writes a file below the log root.
  std::string Log(const std::string& rel, const std::string& text) {
    return dir_.WriteFile("logs/" + rel, text, 0600);
  }

  Cookie admin_;
};

}  // namespace zorvik::admin::hosttest

#endif  // ZORVIK_INTERNAL_ADMIN_HOST_TESTUTIL_H_
