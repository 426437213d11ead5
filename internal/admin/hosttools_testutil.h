// Test support for the host tools: the real route table on a demo tree
// (LoginTest) with sessions of every level, recording fakes of the programs
// the routes run, and a server rebuilt for another distribution family.
//
// Each fake records its calls in its own directory (testing/fakeprog.h), so
// a test sees exactly the argument vector that reached it.
#ifndef ZORVIK_INTERNAL_ADMIN_HOSTTOOLS_TESTUTIL_H_
#define ZORVIK_INTERNAL_ADMIN_HOSTTOOLS_TESTUTIL_H_

#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "testing/fakeprog.h"
#include "testing/routetest.h"

namespace zorvik::admin::testutil {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;

class HostToolsTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    admin_ = Session("admin", "admin");
    resel_ = Session("resel", "reseller");
    alice_ = Session("alice", "user");
    as_alice_ = Session("alice", "user", "admin");  // admin acting as alice
  }

  // Writes an executable fake at bin/<dir>/<name>: the recording head
  // (testing::kRecordCalls), then `body`.
  std::string Fake(const std::string& dir, const std::string& name, const std::string& body) {
    return dir_.WriteFile("bin/" + dir + "/" + name, std::string(testing::kRecordCalls) + body,
                          0755);
  }
  // A file beside the fakes of `dir` (canned answers, switches).
  void Beside(const std::string& dir, const std::string& name, const std::string& text) {
    dir_.WriteFile("bin/" + dir + "/" + name, text);
  }
  // The argument vectors the fakes of `dir` received, in order.
  std::vector<std::vector<std::string>> Calls(const std::string& dir) const {
    return testing::ReadCalls(dir_.Path("bin/" + dir + "/calls"));
  }

  // Rebuilds the server for a host of `family` (the sessions are lost).
  void RemakeServer(const std::string& family) {
    platform::OS os;
    os.Family = family;
    auto s = httpapi::Server::New(
        da::Root::Open(Tree()), os, auth::NewStaticVerifier({{"admin", "admin-pw"}}), nullptr,
        false, Logger(audit_sink_, LogFormat::kJSON), Logger(log_sink_, LogFormat::kJSON), false,
        CustomConf(), httpapi::logintest::TestRoutes);
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    admin_ = Session("admin", "admin");
  }

  Cookie admin_, resel_, alice_, as_alice_;
};

}  // namespace zorvik::admin::testutil

#endif  // ZORVIK_INTERNAL_ADMIN_HOSTTOOLS_TESTUTIL_H_
