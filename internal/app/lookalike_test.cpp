// Another account's domain written in look-alike forms (a final dot, capitals,
// both) on every route where an account names a domain: each is refused as
// the other account's, and nothing on disk changes. On the demo tree alice
// (user) asks for bob's bob.test; the same forms of her own names pass.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/routetest.h"

namespace zorvik::app {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

// Runs one table of routes twice as alice. Each row holds a path and body with a "{d}" placeholder
// and the exact error a foreign domain must get; Fill and FillBody put a name in, and Send makes
// the request with the session opened in SetUp. The first test fills in these spellings of
// bob.test and demands that error, then compares the file tree with a snapshot taken before the
// loop. The second fills in the row's own name and demands anything but that error, so a route
// that refuses every odd spelling fails too.
constexpr const char* kForms[] = {"bob.test.", "BOB.TEST", "Bob.Test."};

// "{d}" in a text replaced by the domain.
std::string Fill(std::string text, const std::string& domain) {
  // The search starts again from the front after each replacement, so a text may hold the
  // placeholder several times or not at all. It ends only because no name passed in contains "{d}"
  // itself.
  for (size_t at = text.find("{d}"); at != std::string::npos; at = text.find("{d}")) {
    text.replace(at, 3, domain);
  }
  return text;
}

// The placeholder is replaced in the serialised text, so it is found at any depth:
// {"pointer":"{d}"} with "BOB.TEST" becomes {"pointer":"BOB.TEST"}. The name goes in unescaped, so
// it must hold no quote, backslash or control character, or the parse would throw or read
// something else. A null body passes through as null.
json FillBody(const json& body, const std::string& domain) {
  return json::parse(Fill(body.dump(), domain));
}

class LookalikeTest : public httpapi::logintest::LoginTest {
 protected:
  // The base fixture is set up before the session is opened, and both happen before a test takes
  // its snapshot, so files they create count as the starting state.
  void SetUp() override {
    LoginTest::SetUp();
    alice_ = Session("alice", "user");
  }

  // Every entry below the test's folder: its kind, mode, size and content.
  std::map<std::string, std::string> Snapshot() const {
    // Keyed by path, so two snapshots compare equal whatever order the directory walk returns, and
    // an added or removed entry shows up as a differing key.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      // lstat describes a symbolic link itself rather than its target, so swapping a file for a
      // link changes the recorded mode.
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      std::string& line = out[e.path().string()];
      // st_mode carries the file type along with the permission bits: a regular 0644 file holding
      // "hello" gives "33188 5 hello". Owner and timestamps are not recorded, so a rewrite with
      // identical bytes and mode counts as no change.
      line = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
      if (S_ISREG(st.st_mode)) line += " " + testing::ReadFileOrEmpty(e.path().string());
    }
    return out;
  }

  Reply Send(const std::string& method, const std::string& path, const json& body) {
    // A GET goes out with an empty body, which is why the table can give nullptr as the body of
    // its GET rows.
    return WithCookie(method, path, alice_, method == "GET" ? "" : body.dump());
  }

  Cookie alice_;
};

// Rows are filled by position, so a new field belongs at the end with a default, as with own;
// inserting one earlier would shift every row.
struct Route {
  const char* method;
  const char* path;  // "{d}" stands for the domain
  json body;         // its "{d}" too
  int code;          // the refusal
  // Compared with the whole error message, so a change of wording in a route has to be made here
  // as well.
  const char* message;
  // The name alice's own request puts for "{d}", in a look-alike form;
  // nullptr for a removal whose missing item answers as the refusal does.
  const char* own = "Alice.Test.";
};

// Shared by the DNS, mail and subdomain rows and the active-domain switch; the other groups answer
// with texts of their own, which the rows spell out.
const char* kNotOwned = "domain does not belong to this account";

// The table is rebuilt on each call, and both loops keep that temporary alive while they walk it.
// A row may carry "{d}" in its path or in its body; the part without it goes out unchanged.
std::vector<Route> Routes() {
  const json record = {{"type", "A"}, {"name", "x"}, {"value", "192.0.2.9"}, {"ttl", 0}};
  const json mailbox = {{"name", "box"}, {"password", "Secret-Pw-123"}, {"quota_mb", 10}};
  const json reply = {{"name", "alice"}, {"message", "Away"}};
  const json cert = {{"key_type", "ec256"}};
  const json redirect = {{"from", "/old"}, {"to", "https://example.test/"}, {"type", "301"}};
  return {
      // The domain and its settings.
      {"GET", "/api/user/domains/{d}", nullptr, 404, "domain not found"},
      {"POST", "/api/user/domains/{d}/settings", {{"php", false}}, 404, "domain not found"},
      // DNS.
      {"GET", "/api/user/dns/{d}", nullptr, 404, kNotOwned},
      {"POST", "/api/user/dns/{d}/records", record, 404, kNotOwned},
      {"POST", "/api/user/dns/{d}/records/delete", record, 404, kNotOwned},
      // Mail.
      {"GET", "/api/user/email/{d}", nullptr, 404, kNotOwned},
      {"POST", "/api/user/email/{d}/accounts", mailbox, 404, kNotOwned},
      {"POST", "/api/user/email/{d}/accounts/bob/password", {{"password", "Secret-Pw-123"}}, 404,
       kNotOwned},
      {"POST", "/api/user/email/{d}/accounts/bob/quota", {{"quota_mb", 5}}, 404, kNotOwned},
      {"POST", "/api/user/email/{d}/accounts/bob/delete", json::object(), 404, kNotOwned},
      {"POST", "/api/user/email/{d}/forwarders", {{"name", "fw"}, {"destinations", {"x@else.test"}}},
       404, kNotOwned},
      {"POST", "/api/user/email/{d}/forwarders/fw/delete", json::object(), 404, kNotOwned},
      {"POST", "/api/user/email/{d}/catch-all", {{"value", ":fail:"}}, 404, kNotOwned},
      {"GET", "/api/user/email/{d}/autoresponders", nullptr, 404, kNotOwned},
      {"POST", "/api/user/email/{d}/autoresponders", reply, 404, kNotOwned},
      {"POST", "/api/user/email/{d}/autoresponders/alice/delete", json::object(), 404, kNotOwned},
      {"GET", "/api/user/email/{d}/vacation", nullptr, 404, kNotOwned},
      {"POST", "/api/user/email/{d}/vacation", reply, 404, kNotOwned},
      {"POST", "/api/user/email/{d}/vacation/alice/delete", json::object(), 404, kNotOwned},
      {"GET", "/api/user/email/{d}/spam", nullptr, 404, kNotOwned},
      {"POST", "/api/user/email/{d}/spam", {{"where", "inbox"}}, 404, kNotOwned},
      {"GET", "/api/user/email/{d}/usage", nullptr, 404, kNotOwned},
      // Subdomains.
      {"POST", "/api/user/domains/{d}/subdomains", {{"name", "new"}}, 404, kNotOwned},
      {"POST", "/api/user/domains/{d}/subdomains/blog/delete", json::object(), 404, kNotOwned},
      // Certificates.
      {"GET", "/api/user/ssl/{d}", nullptr, 404, "domain not found"},
      {"GET", "/api/user/ssl/{d}/files", nullptr, 404, "domain not found"},
      {"POST", "/api/user/ssl/{d}/install", {{"cert", ""}, {"key", ""}, {"chain", ""}}, 404,
       "domain not found"},
      {"POST", "/api/user/ssl/{d}/self-signed", cert, 404, "domain not found"},
      {"POST", "/api/user/ssl/{d}/csr", cert, 404, "domain not found"},
      {"POST", "/api/user/ssl/{d}/letsencrypt", json::object(), 404, "domain not found"},
      {"POST", "/api/user/ssl/{d}/force-https", {{"force", true}}, 404, "domain not found"},
      // Web settings.
      {"GET", "/api/user/web/{d}/redirects", nullptr, 404, "not found"},
      {"POST", "/api/user/web/{d}/redirects", redirect, 404, "not found"},
      {"POST", "/api/user/web/{d}/redirects/delete", {{"froms", {"/old"}}}, 404, "not found",
       nullptr},
      {"GET", "/api/user/web/{d}/protected", nullptr, 404, "not found"},
      {"POST", "/api/user/web/{d}/protected", {{"path", "priv"}, {"name", "Private"}}, 404,
       "not found"},
      {"POST", "/api/user/web/{d}/protected/unprotect", {{"path", "priv"}}, 404, "not found",
       nullptr},
      {"POST", "/api/user/web/{d}/protected/users",
       {{"path", "priv"}, {"user", "guest"}, {"password", "Secret-Pw-123"}}, 404, "not found"},
      {"POST", "/api/user/web/{d}/protected/users/delete",
       {{"path", "priv"}, {"users", {"guest"}}}, 404, "not found", nullptr},
      {"GET", "/api/user/web/{d}/php", nullptr, 404, "not found"},
      {"POST", "/api/user/web/{d}/php", {{"values", json::object()}}, 404, "not found"},
      {"GET", "/api/user/web/{d}/pointers", nullptr, 404, "not found"},
      {"POST", "/api/user/web/{d}/pointers", {{"pointer", "new-ptr.test"}}, 404, "not found"},
      {"POST", "/api/user/web/{d}/pointers/delete", {{"pointer", "alice-old.test"}}, 404,
       "not found"},
      {"GET", "/api/user/web/{d}/mime", nullptr, 404, "not found"},
      {"POST", "/api/user/web/{d}/mime", {{"ext", ".zv"}, {"value", "text/plain"}}, 404,
       "not found"},
      {"POST", "/api/user/web/{d}/mime/delete", {{"ext", ".zv"}, {"value", ""}}, 404, "not found",
       nullptr},
      {"GET", "/api/user/web/{d}/handlers", nullptr, 404, "not found"},
      {"POST", "/api/user/web/{d}/handlers", {{"ext", ".zv"}, {"value", "zv-script"}}, 404,
       "not found"},
      {"POST", "/api/user/web/{d}/handlers/delete", {{"ext", ".zv"}, {"value", ""}}, 404,
       "not found", nullptr},
      // Domains named in a body.
      {"POST", "/api/user/web/alice.test/pointers", {{"pointer", "{d}"}, {"alias", true}}, 400,
       "bob.test is already a domain of bob", "New-Ptr.Test."},
      {"POST", "/api/user/web/alice.test/pointers/delete", {{"pointer", "{d}"}}, 404, "not found",
       "Alice-Old.Test."},
      {"POST", "/api/user/security-txt", {{"domain", "{d}"}, {"contact", {"sec@alice.test"}}}, 400,
       "choose one of your domains"},
      {"POST", "/api/user/ftp/accounts",
       {{"domain", "{d}"}, {"name", "up"}, {"password", "Secret-Pw-123"}, {"type", "domain"}}, 404,
       "not found"},
      {"POST", "/api/session/switch-active-domain", {{"domain", "{d}"}}, 404, kNotOwned},
  };
}

TEST_F(LookalikeTest, AnotherAccountsDomainIsRefusedInEveryForm) {
  // Writes are switched on before the snapshot, so the refusals are tested with writing allowed
  // and whatever this call changes is part of the baseline.
  Configure("writes=on\n");
  const auto before = Snapshot();
  for (const Route& route : Routes()) {
    for (const char* form : kForms) {
      const std::string path = Fill(std::string(route.path), form);
      SCOPED_TRACE(std::string(route.method) + " " + path + " " + route.body.dump());
      // The same spelling goes into path and body. For the pointer row, "BOB.TEST" in the body
      // must still be answered with "bob.test is already a domain of bob", which shows that the
      // name was normalised before the lookup.
      Reply got = Send(route.method, path, FillBody(route.body, form));
      EXPECT_EQ(got.code, route.code) << got.text;
      // The status alone would prove little, since 404 can also mean a missing item or an
      // unmatched path; the message ties the answer to the expected refusal.
      EXPECT_EQ(got.ErrorMessage(), route.message);
    }
  }
  // Checked once after all requests, so a difference names the changed path but not the request
  // that caused it.
  EXPECT_EQ(Snapshot(), before);
  // Compared with a fixed empty value, not with an earlier reading, so the setup must leave
  // nothing queued either.
  EXPECT_EQ(Queue(), "");
}

// The same forms of alice's own names reach them: whatever else a dry run
// answers, it is not the refusal of a name that is not hers.
TEST_F(LookalikeTest, OwnNamesPassInTheSameForms) {
  for (const Route& route : Routes()) {
    // For example, alice has to be able to get 404 "not found" for a redirect "/old" she does not
    // have, and the check below could not tell that from a refusal.
    if (route.own == nullptr) continue;
    const std::string path = Fill(std::string(route.path), route.own);
    // Requests other than GET are sent as dry runs, so that rows which add or delete are not meant
    // to alter what later rows find.
    const std::string query = std::string(route.method) == "GET" ? "" : "?dry_run=1";
    SCOPED_TRACE(std::string(route.method) + " " + path + " " + route.body.dump());
    Reply got = Send(route.method, path + query, FillBody(route.body, route.own));
    // Fails only when code and message both match the refusal. Another 404, or a 400 about the
    // values sent, passes, because such an answer means the name itself was accepted.
    EXPECT_FALSE(got.code == route.code && got.ErrorMessage() == route.message) << got.text;
  }
}

}  // namespace
}  // namespace zorvik::app
