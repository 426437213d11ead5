// The DirectAdmin-compatible views through the real route table on the demo
// tree (admin; resel with its user bob; alice and carol under admin). Scripts
// sign in with HTTP Basic; the replies are compared byte for byte, and PHP's
// own parse_str decodes every text reply to hold it against the JSON form.
#include "internal/accounts/legacy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/exec.h"
#include "testing/routetest.h"

namespace zorvik::accounts {
namespace {

using httpapi::Request;
using httpapi::logintest::BasicHeader;
using httpapi::logintest::Reply;
using json = nlohmann::json;

// Development passwords of the login fixture.
std::string PasswordOf(const std::string& user) { return user.substr(0, user.find('|')) + "-pw"; }

// Sends requests through the same routes and guards as a real client and adds helpers on top of
// the login fixture. A test changes files in the temporary tree first and then compares the reply.
// Accounts added with WriteDave or by appending to a list exist only in that tree.
class LegacyTest : public httpapi::logintest::LoginTest {
 protected:
  // A Basic request as `user` ("admin|bob" acts as bob); a POST sends `body`
  // url-encoded.
  Reply Call(const std::string& user, const std::string& method, const std::string& target,
             const std::string& body = "", const std::string& accept = "") {
    Request r = Make(method, target, body);
    // PasswordOf cuts the name at "|", so "admin|bob" signs in with "admin-pw": the
    // administrator's own password, with bob as the account acted as.
    r.headers.Set("Authorization", BasicHeader(user, PasswordOf(user)));
    // Form values are read from a POST body only when it is url-encoded, so the type has to be set
    // for the parameters in `body` to count.
    if (method == "POST") r.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    if (!accept.empty()) r.headers.Set("Accept", accept);
    return Serve(r);
  }
  Reply Fetch(const std::string& user, const std::string& target) {
    return Call(user, "GET", target);
  }

  // A small account of admin's whose user.conf holds secrets of every kind.
  void WriteDave() {
    // Writes user.conf and nothing else. dave therefore appears among all accounts but not in
    // admin's users.list, and has neither domains nor usage, which gives the tests their empty
    // replies. Of the keys, passwd, twostep_auth_secret, zorvik_twostep_scratch, Password_Hint and
    // api_HASH must be hidden, while login_keys and zoom must stay. The "&" in the name checks the
    // escaping.
    dir_.WriteFile("directadmin/data/users/dave/user.conf",
                   "username=dave\nusertype=user\ncreator=admin\nip=192.0.2.10\n"
                   "passwd=$6$salt$crypt\ntwostep_auth_secret=JBFHX9CSUMMI2IFV\n"
                   "zorvik_twostep_scratch=$6$a$b,$6$c$d\nPassword_Hint=blue\n"
                   "api_HASH=x\nlogin_keys=ON\nname=Dave D&Co\nzoom=100\n",
                   0600);
  }

  // Every file of the tree with its content.
  std::map<std::string, std::string> Files() const {
    // Keyed by path, so comparing two results shows added, removed and changed files alike.
    // Directories and file modes are not part of the comparison.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Tree())) {
      if (e.is_regular_file()) out[e.path().string()] = testing::ReadFileOrEmpty(e.path());
    }
    return out;
  }
};

const char kBobDomain[] =
    "bob.test=bandwidth%3Dunlimited%26bandwidth_used%3D5.4%26cgi%3DOFF%26ip%3D192.0.2.20"
    "%26php%3DON%26quota%3Dunlimited%26quota_used%3D310.3%26ssl%3DON%26suspended%3Dno";

// Taken from bob's user.usage in the demo tree, with the keys in ascending order. A change to that
// file has to be repeated here.
const char kBobUsage[] =
    "bandwidth=5.4&db_quota=0&domainptr=0&email_deliveries=0&email_deliveries_incoming=0"
    "&email_deliveries_outgoing=0&email_quota=0&ftp=1&inode=4580&mysql=1&nemailf=1&nemailml=0"
    "&nemailr=0&nemails=2&nsubdomains=1&other_quota=0&quota=310.3&quota_without_system=310.3"
    "&redis_enabled=no&vdomains=1";

// The whole of resel's starter package as the view returns it, keys ascending; it follows the demo
// tree in the same way as the usage text above.
const char kStarter[] =
    "aftp=OFF&bandwidth=5120&catchall=OFF&cgi=OFF&cron=ON&dnscontrol=OFF&domainptr=2"
    "&email_daily_limit=200&ftp=2&inode=unlimited&language=en&login_keys=OFF&mysql=2"
    "&nemailf=unlimited&nemailml=0&nemailr=unlimited&nemails=10&nsubdomains=5&php=ON&quota=1024"
    "&skin=evolution&spam=ON&ssh=OFF&ssl=ON&suspend_at_limit=ON&sysinfo=ON&vdomains=1";

// One text for a foreign account, a missing one and a malformed name, so the reply does not tell a
// caller which of the three it met.
const char kNoAccess[] =
    "details=You+do+not+have+access+to+that+user&error=1&text=Unable+to+show+user";
// In these tests only the administrator gets this text: access is granted first, and then the
// account fails to load.
const char kNoUser[] = "details=User+does+not+exist&error=1&text=Unable+to+show+user";

// Runs each case as GET with a query and as POST with the same parameters in the body, and expects
// the same bytes from both. Error replies are part of the table because they also come with status
// 200 and the text content type.
TEST_F(LegacyTest, TextRepliesByteForByte) {
  WriteDave();
  struct Case {
    std::string user, target, body;
  };
  const Case cases[] = {
      {"admin", "/CMD_API_SHOW_ALL_USERS",
       "list[]=admin&list[]=alice&list[]=bob&list[]=carol&list[]=dave&list[]=resel"},
      {"admin", "/CMD_API_SHOW_USERS", "list[]=alice&list[]=carol&list[]=resel"},
      {"admin", "/CMD_API_SHOW_USERS?reseller=resel", "list[]=bob"},
      // Any name with no users.list reads as an empty list.
      {"admin", "/CMD_API_SHOW_USERS?reseller=nobody", ""},
      {"admin", "/CMD_API_SHOW_USERS?reseller=re+sel",
       "details=Invalid+reseller&error=1&text=Unable+to+list+users"},
      {"admin", "/CMD_API_SHOW_USERS?reseller=Resel",
       "details=Invalid+reseller&error=1&text=Unable+to+list+users"},
      {"resel", "/CMD_API_SHOW_USERS", "list[]=bob"},
      // A reseller's `reseller` is ignored.
      {"resel", "/CMD_API_SHOW_USERS?reseller=admin", "list[]=bob"},
      {"resel", "/CMD_API_SHOW_USERS?reseller=re+sel", "list[]=bob"},
      {"admin", "/CMD_API_SHOW_RESELLERS", "list[]=resel"},
      {"admin", "/CMD_API_SHOW_ADMINS", "list[]=admin"},
      {"alice", "/CMD_API_SHOW_DOMAINS", "list[]=alice.test&list[]=alice-shop.test"},
      {"resel", "/CMD_API_SHOW_DOMAINS?user=bob", "list[]=bob.test"},
      {"bob", "/CMD_API_SHOW_USER_DOMAINS", kBobDomain},
      {"admin", "/CMD_API_SHOW_USER_DOMAINS?user=dave", ""},
      {"bob", "/CMD_API_SHOW_USER_USAGE", kBobUsage},
      // No user.usage: no pairs.
      {"admin", "/CMD_API_SHOW_USER_USAGE?user=dave", ""},
      {"admin", "/CMD_API_SHOW_USER_CONFIG?user=dave",
       "creator=admin&ip=192.0.2.10&login_keys=ON&name=Dave+D%26Co&username=dave&usertype=user"
       "&zoom=100"},
      {"resel", "/CMD_API_PACKAGES_USER", "list[]=starter"},
      {"admin", "/CMD_API_PACKAGES_USER", "list[]=basic"},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=starter", kStarter},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=nope",
       "details=Package+does+not+exist&error=1&text=Unable+to+show+package"},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE",
       "details=invalid+package+name+%22%22&error=1&text=Unable+to+show+package"},
      // Not trimmed: the blank makes the name invalid.
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=+starter",
       "details=invalid+package+name+%22+starter%22&error=1&text=Unable+to+show+package"},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=..%2Fstarter",
       "details=invalid+package+name+%22..%2Fstarter%22&error=1&text=Unable+to+show+package"},
      // Only the caller's own packages: admin has no "starter".
      {"admin", "/CMD_API_SHOW_USER_PACKAGE?package=starter",
       "details=Package+does+not+exist&error=1&text=Unable+to+show+package"},
      {"admin", "/CMD_API_PACKAGES_RESELLER", "list[]=resel_basic"},
      {"resel", "/CMD_API_SHOW_RESELLER_IPS", "list[]=192.0.2.20"},
      {"admin", "/CMD_API_SHOW_RESELLER_IPS", "list[]=192.0.2.10"},
  };
  // The target is copied for each method because the POST form cuts the query off.
  // "/CMD_API_SHOW_USERS?reseller=resel" becomes that path without its query and the body
  // "reseller=resel". A target without "?" is posted with an empty body.
  for (const auto& c : cases) {
    for (const char* method : {"GET", "POST"}) {
      std::string target = c.target;
      std::string body;
      if (std::string(method) == "POST") {
        // The same parameters as a url-encoded body.
        if (size_t q = target.find('?'); q != std::string::npos) {
          // Has to be read before the resize below, which drops the query from the string.
          body = target.substr(q + 1);
          target.resize(q);
        }
      }
      Reply got = Call(c.user, method, target, body);
      EXPECT_EQ(got.code, 200) << method << " " << c.target;
      EXPECT_EQ(got.text, c.body) << c.user << " " << method << " " << c.target;
      EXPECT_EQ(got.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.target;
      // An empty value stands for a header that was not set.
      EXPECT_EQ(got.headers.Get("Cache-Control"), "") << c.target;
    }
  }
}

TEST_F(LegacyTest, JSONRepliesByteForByte) {
  WriteDave();
  struct Case {
    std::string user, method, target, body, accept, want;
  };
  const Case cases[] = {
      {"resel", "GET", "/CMD_API_SHOW_USERS?json=1", "", "", "[\"bob\"]\n"},
      {"resel", "GET", "/CMD_API_SHOW_USERS?json=yes", "", "", "[\"bob\"]\n"},
      {"resel", "GET", "/CMD_API_SHOW_USERS", "", "text/html, application/json", "[\"bob\"]\n"},
      {"resel", "POST", "/CMD_API_SHOW_USERS", "json=on", "", "[\"bob\"]\n"},
      {"admin", "GET", "/CMD_API_SHOW_USERS?json=1&reseller=nobody", "", "", "[]\n"},
      {"admin", "GET", "/CMD_API_SHOW_USER_CONFIG?json=1&user=dave", "", "",
       R"({"creator":"admin","ip":"192.0.2.10","login_keys":"ON","name":"Dave D\u0026Co",)"
       R"("username":"dave","usertype":"user","zoom":"100"})"
       "\n"},
      {"admin", "POST", "/CMD_API_SHOW_USER_CONFIG", "json=1&user=nobody", "",
       R"({"details":"User does not exist","error":"1","text":"Unable to show user"})"
       "\n"},
      {"admin", "GET", "/CMD_API_SHOW_USER_USAGE?json=1&user=dave", "", "", "{}\n"},
      {"admin", "GET", "/CMD_API_SHOW_USER_DOMAINS?json=1&user=dave", "", "", "[]\n"},
  };
  for (const auto& c : cases) {
    Reply got = Call(c.user, c.method, c.target, c.body, c.accept);
    EXPECT_EQ(got.code, 200) << c.target;
    EXPECT_EQ(got.text, c.want) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(got.headers.Get("Content-Type"), "application/json; charset=utf-8") << c.target;
  }
  // json=0 without the header stays text.
  EXPECT_EQ(Fetch("resel", "/CMD_API_SHOW_USERS?json=0").text, "list[]=bob");

  // Domain records in their record form, keys in field order.
  Reply d = Fetch("bob", "/CMD_API_SHOW_USER_DOMAINS?json=1");
  // Fatal, since the checks below index into the array.
  ASSERT_TRUE(d.body.is_array()) << d.text;
  ASSERT_EQ(d.body.size(), 1u);
  // A search from the end limited to position 0 finds the text only at the very start, which makes
  // this a prefix check. It works on the raw reply because looking up keys in the parsed body says
  // nothing about their order.
  EXPECT_EQ(d.text.rfind("[{\"domain\":\"bob.test\",\"username\":\"bob\",\"active\":true,", 0), 0u)
      << d.text;
  // A limit that is not set to a number is the string "unlimited", while usage is a JSON number;
  // the text form writes both as plain text.
  EXPECT_EQ(d.body[0]["bandwidth"], "unlimited");
  EXPECT_EQ(d.body[0]["bandwidth_used"], 5.4);
}

// Formats a record without any tree. Whole numbers lose the decimal point (1024, not 1024.0),
// fractions stay (2.5 and 0.1), and the colons of the IPv6 address become %3A. PHP and SSL are
// left at their defaults and come out as OFF. The name "x.test" is missing from the result because
// it is the key of the outer pair, not part of the record.
TEST(LegacyDomainRecord, NumbersAndLimits) {
  da::Domain d;
  d.Name = "x.test";
  d.IP = "2001:db8::1";
  d.Bandwidth = da::Limit{false, 1024};
  d.Quota = da::Limit{false, 2.5};
  d.BandwidthUsed = 1024;
  d.QuotaUsed = 0.1;
  d.CGI = true;
  d.Suspended = true;
  EXPECT_EQ(LegacyDomainRecord(d),
            "bandwidth=1024&bandwidth_used=1024&cgi=ON&ip=2001%3Adb8%3A%3A1&php=OFF&quota=2.5"
            "&quota_used=0.1&ssl=OFF&suspended=yes");
}

// Covers who may name whom with `user`. The value is trimmed before it is compared, so "+bob%09"
// (a blank and a tab) is bob himself, and an empty value means the caller. A NUL or a carriage
// return inside the name is not trimmed away, so such a name fails the account-name rule and is
// refused even for the administrator.
TEST_F(LegacyTest, TargetAccount) {
  WriteDave();
  struct Case {
    std::string user, target, body;
  };
  const Case cases[] = {
      // The caller's own name, bare or with blanks: its own data.
      {"bob", "/CMD_API_SHOW_DOMAINS?user=bob", "list[]=bob.test"},
      {"bob", "/CMD_API_SHOW_DOMAINS?user=+bob%09", "list[]=bob.test"},
      {"bob", "/CMD_API_SHOW_DOMAINS?user=", "list[]=bob.test"},
      // A user sees no one else, existing or not.
      {"bob", "/CMD_API_SHOW_DOMAINS?user=alice", kNoAccess},
      {"bob", "/CMD_API_SHOW_DOMAINS?user=nobody", kNoAccess},
      // A reseller: its users.list only; foreign and missing names alike.
      {"resel", "/CMD_API_SHOW_USER_USAGE?user=bob", kBobUsage},
      {"resel", "/CMD_API_SHOW_USER_USAGE?user=alice", kNoAccess},
      {"resel", "/CMD_API_SHOW_USER_USAGE?user=nobody", kNoAccess},
      // An administrator sees every account; a missing one does not exist.
      {"admin", "/CMD_API_SHOW_USER_DOMAINS?user=bob", kBobDomain},
      {"admin", "/CMD_API_SHOW_USER_DOMAINS?user=nobody", kNoUser},
      // Names that fail the account-name rule, for the administrator too.
      {"admin", "/CMD_API_SHOW_USER_CONFIG?user=Bob", kNoAccess},
      {"admin", "/CMD_API_SHOW_USER_CONFIG?user=..%2fresel", kNoAccess},
      {"admin", "/CMD_API_SHOW_USER_CONFIG?user=bob%00", kNoAccess},
      {"admin", "/CMD_API_SHOW_USER_CONFIG?user=b%0Dob", kNoAccess},
      {"admin", "/CMD_API_SHOW_USER_CONFIG?user=" + std::string(4096, 'a'), kNoAccess},
      // Acting as bob: bob's view and bob's rights.
      {"admin|bob", "/CMD_API_SHOW_DOMAINS", "list[]=bob.test"},
      {"admin|bob", "/CMD_API_SHOW_DOMAINS?user=alice", kNoAccess},
  };
  for (const auto& c : cases) {
    Reply got = Fetch(c.user, c.target);
    EXPECT_EQ(got.code, 200) << c.target;
    // The target is cut to 80 characters because one case carries a name of 4096 characters, which
    // would swamp the failure message.
    EXPECT_EQ(got.text, c.body) << c.user << " " << c.target.substr(0, 80);
  }
  // A users.list that cannot be read refuses like a foreign name.
  std::filesystem::remove(UserFile("resel", "users.list"));
  // Putting a directory where the file was makes the read fail. The table above showed that resel
  // may see bob, so the refusal that follows comes from the unreadable list alone: a failed lookup
  // denies access instead of granting it.
  dir_.MkdirAll("directadmin/data/users/resel/users.list");
  EXPECT_EQ(Fetch("resel", "/CMD_API_SHOW_USER_USAGE?user=bob").text, kNoAccess);
}

// Holds control characters, ".." and overlong values against the reseller, package and user
// parameters. The replies are read as JSON so that the fields can be compared one by one, without
// undoing the url encoding.
TEST_F(LegacyTest, BadValuesAreRefused) {
  const std::string big(4096, 'a');
  struct Case {
    std::string user, target, text, details_prefix;
  };
  // Only the start of `details` is listed, because the package error goes on to quote the refused
  // value.
  const Case cases[] = {
      {"admin", "/CMD_API_SHOW_USERS?reseller=resel%00", "Unable to list users",
       "Invalid reseller"},
      {"admin", "/CMD_API_SHOW_USERS?reseller=resel%0A", "Unable to list users",
       "Invalid reseller"},
      {"admin", "/CMD_API_SHOW_USERS?reseller=..", "Unable to list users", "Invalid reseller"},
      {"admin", "/CMD_API_SHOW_USERS?reseller=" + big, "Unable to list users", "Invalid reseller"},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=starter%00", "Unable to show package",
       "invalid package name "},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=starter%0D%0A", "Unable to show package",
       "invalid package name "},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=..", "Unable to show package",
       "invalid package name "},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=" + big, "Unable to show package",
       "invalid package name "},
      {"resel", "/CMD_API_SHOW_USER_CONFIG?user=" + big, "Unable to show user",
       "You do not have access to that user"},
  };
  for (const auto& c : cases) {
    // A plain "&" is enough here: each target in the table already has a query.
    Reply got = Fetch(c.user, c.target + "&json=1");
    EXPECT_EQ(got.code, 200);
    EXPECT_EQ(got.body.value("error", ""), "1") << c.target.substr(0, 80);
    EXPECT_EQ(got.body.value("text", ""), c.text) << c.target.substr(0, 80);
    // Zero means that the text starts with the expected prefix; the rest, the quoted value, is
    // left open.
    EXPECT_EQ(got.body.value("details", "").rfind(c.details_prefix, 0), 0u)
        << c.target.substr(0, 80) << ": " << got.text.substr(0, 120);
  }
}

// The first half tests the name rule alone, the second half tests it through the view. A fragment
// may stand anywhere in the name and in any case, so "api_HASH" is hidden. "pass" stays visible
// because the fragment is "passw", and "twostep_auth" stays because only the longer key with
// "secret" matches.
TEST_F(LegacyTest, ConfigLeavesOutSecrets) {
  struct Case {
    std::string key;
    bool hidden;
  };
  const Case cases[] = {
      {"passwd", true},      {"Password_Hint", true},          {"twostep_auth_secret", true},
      {"SECRET", true},      {"zorvik_twostep_scratch", true}, {"api_HASH", true},
      {"login_keys", false}, {"twostep_auth", false},          {"username", false},
      {"pass", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LegacyConfigKeyHidden(c.key), c.hidden) << c.key;

  // bob's whole user.conf comes back but for the hidden keys.
  AppendUserConf("bob", "passwd=$6$x$y\ntwostep_auth_secret=ABC\n");
  // Asked for by resel, the reseller bob belongs to, so the filter is shown to hold for a caller
  // above the account too.
  Reply got = Fetch("resel", "/CMD_API_SHOW_USER_CONFIG?json=1&user=bob");
  ASSERT_TRUE(got.body.is_object()) << got.text;
  EXPECT_FALSE(got.body.contains("passwd"));
  EXPECT_FALSE(got.body.contains("twostep_auth_secret"));
  EXPECT_EQ(got.body["login_keys"], "OFF");
  EXPECT_EQ(got.body["creator"], "resel");
  // The two appended secrets are left out of this number. Adding a visible key to bob's user.conf
  // in the demo tree, or removing one, changes it.
  EXPECT_EQ(got.body.size(), 55u);  // every key of bob's file
}

// Breaks one file at a time and expects the view that reads it to answer in the legacy error form,
// still with status 200, with its own `text` and the read error in `details`.
TEST_F(LegacyTest, ReadErrors) {
  struct Case {
    std::string user, target, broken, text;
  };
  const Case cases[] = {
      {"resel", "/CMD_API_SHOW_USERS", "data/users/resel/users.list", "Unable to list users"},
      {"admin", "/CMD_API_SHOW_RESELLERS", "data/admin/reseller.list", "Unable to list resellers"},
      {"admin", "/CMD_API_SHOW_ADMINS", "data/admin/admin.list", "Unable to list admins"},
      {"bob", "/CMD_API_SHOW_DOMAINS", "data/users/bob/domains.list", "Unable to list domains"},
      {"bob", "/CMD_API_SHOW_USER_DOMAINS", "data/users/bob/domains.list",
       "Unable to list domains"},
      {"bob", "/CMD_API_SHOW_USER_USAGE", "data/users/bob/user.usage", "Unable to show usage"},
      {"admin", "/CMD_API_SHOW_SERVICES", "data/admin/services.status", "Unable to list services"},
      {"resel", "/CMD_API_PACKAGES_USER", "data/users/resel/packages.list",
       "Unable to list packages"},
      {"admin", "/CMD_API_PACKAGES_RESELLER", "data/admin/packages.list",
       "Unable to list packages"},
      {"resel", "/CMD_API_SHOW_RESELLER_IPS", "data/users/resel/ip.list", "Unable to list IPs"},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=starter",
       "data/users/resel/packages/starter.pkg", "Unable to show package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string path = Tree() + "/" + c.broken;
    // The good file is moved aside rather than deleted so that it can be put back for the cases
    // that follow, which share the same tree.
    const std::string saved = path + ".saved";
    std::filesystem::rename(path, saved);
    std::filesystem::create_directory(path);  // a directory cannot be read as a file
    // Some targets already carry a query and some do not, so the separator before json=1 depends
    // on the target.
    Reply got =
        Fetch(c.user, c.target + (c.target.find('?') == std::string::npos ? "?" : "&") + "json=1");
    EXPECT_EQ(got.code, 200);
    EXPECT_EQ(got.body.value("error", ""), "1") << got.text;
    EXPECT_EQ(got.body.value("text", ""), c.text) << got.text;
    // The read error names the full path, which shows that the intended file failed and not some
    // other one read on the way.
    EXPECT_NE(got.body.value("details", "").find(path), std::string::npos) << got.text;
    // The directory has to go first, because a file cannot be renamed onto a directory. The checks
    // above are all non-fatal, so the file is restored even after a mismatch.
    std::filesystem::remove(path);
    std::filesystem::rename(saved, path);
  }
}

// Uses a shell script in place of systemctl, which answers by unit name and logs its arguments. In
// services.status "ON" and "on" both count as enabled; "OFF", "off" and "yes" do not, so mysqld is
// missing from the reply.
TEST_F(LegacyTest, Services) {
  dir_.WriteFile("directadmin/data/admin/services.status",
                 "httpd=ON\nexim=on\ndovecot=ON\nrspamd=OFF\nnamed=off\nmysqld=yes\n", 0600);
  // systemctl show <unit> ...: httpd runs, exim is stopped, dovecot's query
  // fails.
  dir_.WriteFile("bin/systemctl",
                 "#!/bin/sh\n"
                 "echo \"$*\" >>" +
                     dir_.Path("systemctl.log") +
                     "\n"
                     "case \"$2\" in\n"
                     "  httpd) echo ActiveState=active; echo LoadState=loaded ;;\n"
                     "  exim) echo ActiveState=inactive; echo LoadState=loaded ;;\n"
                     "  *) echo 'Failed to connect to bus' >&2; exit 1 ;;\n"
                     "esac\n",
                 0755);
  // Without this setting the view would run the system's own systemctl instead of the script.
  Configure("systemctl_bin=" + dir_.Path("bin/systemctl") + "\n");
  Reply got = Fetch("admin", "/CMD_API_SHOW_SERVICES");
  // dovecot, whose query fails, is reported exactly like the stopped exim. The names come sorted,
  // not in the order of services.status.
  EXPECT_EQ(got.text, "dovecot=OFF&exim=OFF&httpd=ON");
  // Disabled services are never asked about.
  const std::string log = testing::ReadFileOrEmpty(dir_.Path("systemctl.log"));
  // The script writes one line per call, so a unit name missing from the log means that no query
  // was made for it.
  EXPECT_EQ(log.find("rspamd"), std::string::npos) << log;
  EXPECT_EQ(log.find("named"), std::string::npos) << log;
  EXPECT_EQ(Fetch("admin", "/CMD_API_SHOW_SERVICES?json=1").text,
            "{\"dovecot\":\"OFF\",\"exim\":\"OFF\",\"httpd\":\"ON\"}\n");
}

// The guards run before the views and answer in their own form: a JSON error code with status 401
// or 403, not the legacy reply with status 200. A request that signs nobody in gets 401; a valid
// login whose level is too low gets 403.
TEST_F(LegacyTest, GuardsAtTheDoor) {
  // The three keys belong to the same account and differ in one limit each, so a refusal can be
  // traced to that limit: a list of commands, a client address, or read-only use.
  const std::string key = "legacy-key-0123456789abcdef";
  // Commands listed in lower case count as their capitals.
  WriteKey("resel", "lists", key, "commands=cmd_api_show_users, CMD_API_SHOW_DOMAINS\n");
  WriteKey("resel", "office", key + "2", "ips=198.51.100.7\n");
  WriteKey("resel", "ro", key + "3", "client_read_only=yes\n");
  struct Case {
    std::string name, method, target, user, password, addr;
    int code;
    std::string error;  // the JSON error code, "" for a legacy reply
  };
  const Case cases[] = {
      {"anonymous", "GET", "/CMD_API_SHOW_USERS", "", "", "192.0.2.50", 401, "unauthorized"},
      {"wrong password", "GET", "/CMD_API_SHOW_USERS", "resel", "nope", "192.0.2.50", 401,
       "unauthorized"},
      {"user on a reseller path", "GET", "/CMD_API_SHOW_USERS", "bob", "bob-pw", "192.0.2.50", 403,
       "forbidden"},
      {"reseller on an admin path", "GET", "/CMD_API_SHOW_ALL_USERS", "resel", "resel-pw",
       "192.0.2.50", 403, "forbidden"},
      {"acting as a user", "GET", "/CMD_API_SHOW_ALL_USERS", "admin|bob", "admin-pw", "192.0.2.50",
       403, "forbidden"},
      {"key: listed in lower case", "GET", "/CMD_API_SHOW_USERS", "resel", key, "192.0.2.50", 200,
       ""},
      {"key: listed", "POST", "/CMD_API_SHOW_DOMAINS", "resel", key, "192.0.2.50", 200, ""},
      // A key refused by its limits signs nothing in, as a wrong key.
      {"key: not listed", "GET", "/CMD_API_SHOW_RESELLER_IPS", "resel", key, "192.0.2.50", 401,
       "unauthorized"},
      {"key: from its address", "GET", "/CMD_API_SHOW_RESELLER_IPS", "resel", key + "2",
       "198.51.100.7", 200, ""},
      {"key: from another address", "GET", "/CMD_API_SHOW_RESELLER_IPS", "resel", key + "2",
       "192.0.2.50", 401, "unauthorized"},
      {"read-only key: GET", "GET", "/CMD_API_SHOW_RESELLER_IPS", "resel", key + "3", "192.0.2.50",
       200, ""},
      {"read-only key: POST", "POST", "/CMD_API_SHOW_RESELLER_IPS", "resel", key + "3",
       "192.0.2.50", 401, "unauthorized"},
  };
  for (const auto& c : cases) {
    Request r = Make(c.method, c.target, "", c.addr);
    // An empty user sends no Authorization header at all, which is not the same case as a wrong
    // password.
    if (!c.user.empty()) r.headers.Set("Authorization", BasicHeader(c.user, c.password));
    Reply got = Serve(r);
    EXPECT_EQ(got.code, c.code) << c.name << ": " << got.text;
    // The views' own replies carry no such code, so an empty value here also confirms that the
    // request got past the guards.
    EXPECT_EQ(got.ErrorCode(), c.error) << c.name << ": " << got.text;
  }

  // A cookie login: GET as is, POST with the CSRF header only.
  httpapi::logintest::Cookie cookie = Session("resel", "reseller");
  EXPECT_EQ(WithCookie("GET", "/CMD_API_SHOW_USERS", cookie).text, "list[]=bob");
  // Built by hand to leave out the CSRF header. The same POST through WithCookie passes below, so
  // the missing header is what gets this one refused.
  Request post = Make("POST", "/CMD_API_SHOW_USERS");
  post.headers.Set("Cookie", "zorvik_session=" + cookie.token);
  EXPECT_EQ(Serve(post).ErrorCode(), "csrf");
  EXPECT_EQ(WithCookie("POST", "/CMD_API_SHOW_USERS", cookie).text, "list[]=bob");

  // A cookie session acting as bob sees bob's data with bob's level.
  httpapi::logintest::Cookie as_bob = Session("bob", "user", "resel");
  EXPECT_EQ(WithCookie("GET", "/CMD_API_SHOW_DOMAINS", as_bob).text, "list[]=bob.test");
  // resel's own session may open this path, as checked above, so the 403 shows that the level of
  // the account acted as decides.
  EXPECT_EQ(WithCookie("GET", "/CMD_API_SHOW_USERS", as_bob).code, 403);
}

// Sends the write requests a DirectAdmin script would send and expects the tree to stay as it was.
// Commands that write have no route and get the "Unknown command" reply. The read views exist
// under their names, ignore action parameters such as add, delete or suspended, and answer as
// usual.
TEST_F(LegacyTest, WritesNothing) {
  const auto before = Files();
  struct Case {
    std::string user, target, body;
  };
  const Case cases[] = {
      {"admin", "/CMD_API_ACCOUNT_USER",
       "action=create&add=Submit&username=eve&email=e@x.test&passwd=Aa1aaaaa&domain=eve.test"},
      {"admin", "/CMD_API_SELECT_USERS", "confirmed=Confirm&delete=yes&select0=bob"},
      {"bob", "/CMD_API_POP", "action=create&domain=bob.test&user=x&passwd=Aa1aaaaa"},
      {"resel", "/CMD_API_PACKAGES_USER", "add=Save&packagename=evil&bandwidth=1"},
      {"resel", "/CMD_API_PACKAGES_USER", "delete=yes&delete0=starter"},
      {"admin", "/CMD_API_SHOW_USER_CONFIG", "user=bob&action=modify&suspended=yes"},
  };
  for (const auto& c : cases) {
    Reply got = Call(c.user, "POST", c.target, c.body);
    EXPECT_EQ(got.code, 200) << c.target;
    // Still lists starter after the request to delete it, and does not list the package the other
    // request tried to add. The configuration view is only checked for its status here; its
    // content is compared in other tests.
    if (c.target == "/CMD_API_PACKAGES_USER") {
      EXPECT_EQ(got.text, "list[]=starter");
    } else if (c.target != "/CMD_API_SHOW_USER_CONFIG") {
      EXPECT_EQ(got.text,
                "details=This+command+is+not+implemented+by+ZorvikPanel+yet&error=1"
                "&text=Unknown+command")
          << c.target;
    }
  }
  // Compared once after the last request, so it covers all of them together; a failure does not
  // tell which request wrote.
  EXPECT_EQ(Files(), before);
}

// PHP scripts for DirectAdmin's API decode the text replies with parse_str:
// what they get must be what the JSON form says.
TEST_F(LegacyTest, PHPParseStrAgreesWithJSON) {
  const std::string php = "/usr/bin/php";
  // Skips instead of failing where PHP is not installed, so the agreement between the two forms
  // goes unchecked on such a machine.
  if (access(php.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "php-cli is not installed (scripts/install-deps.sh installs it)";
  }
  WriteDave();
  // A listed name and a domain of bob that need escaping.
  Append(UserFile("resel", "users.list"), "dave\n");
  Append(UserFile("bob", "domains.list"), "b-2.bob.test\n");
  dir_.WriteFile("directadmin/data/users/bob/domains/b-2.bob.test.conf",
                 "domain=b-2.bob.test\nip=192.0.2.20\nbandwidth=250.5\nquota=100\nphp=OFF\n"
                 "cgi=ON\nssl=OFF\nsuspended=yes\n",
                 0600);
  dir_.WriteFile("directadmin/data/users/bob/domains/b-2.bob.test.usage", "bandwidth=12.5\n", 0600);
  struct Case {
    std::string user, target;
    // Tells how to compare: kList for replies of "list[]" entries, kKV for flat pairs, which
    // includes the error replies, and kDomains for pairs whose values are records to be decoded
    // again.
    enum Form { kList, kKV, kDomains } form;
  };
  const Case cases[] = {
      {"admin", "/CMD_API_SHOW_ALL_USERS", Case::kList},
      {"resel", "/CMD_API_SHOW_USERS", Case::kList},
      {"admin", "/CMD_API_SHOW_USERS?reseller=nobody", Case::kList},
      {"alice", "/CMD_API_SHOW_DOMAINS", Case::kList},
      {"resel", "/CMD_API_SHOW_RESELLER_IPS", Case::kList},
      {"resel", "/CMD_API_SHOW_USER_CONFIG?user=bob", Case::kKV},
      {"admin", "/CMD_API_SHOW_USER_CONFIG?user=dave", Case::kKV},
      {"bob", "/CMD_API_SHOW_USER_USAGE", Case::kKV},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=starter", Case::kKV},
      {"resel", "/CMD_API_SHOW_USER_USAGE?user=alice", Case::kKV},
      {"resel", "/CMD_API_SHOW_USER_PACKAGE?package=%22x%22", Case::kKV},
      {"admin", "/CMD_API_SHOW_USERS?reseller=a+b", Case::kKV},
      {"bob", "/CMD_API_SHOW_USER_DOMAINS", Case::kDomains},
      {"admin", "/CMD_API_SHOW_USER_DOMAINS?user=dave", Case::kDomains},
  };
  std::string input;
  std::vector<json> want;
  for (const auto& c : cases) {
    const std::string sep = c.target.find('?') == std::string::npos ? "?" : "&";
    Reply text = Fetch(c.user, c.target);
    Reply js = Fetch(c.user, c.target + sep + "json=1");
    // A null body would mean that the reply did not parse as JSON and left nothing to compare
    // with.
    ASSERT_FALSE(js.body.is_null()) << c.target << ": " << js.text;
    // One reply per line works because url encoding leaves no raw line feed in the text. An empty
    // reply becomes an empty line, which the script must not skip, or the results would shift
    // against the cases.
    input += text.text + "\n";
    want.push_back(js.body);
  }
  const std::string in_path = dir_.WriteFile("php/in.txt", input);
  // One decoded reply per line; domain values are decoded a second time.
  const std::string script = dir_.WriteFile("php/decode.php", R"PHP(<?php
foreach (file($argv[1], FILE_IGNORE_NEW_LINES) as $line) {
  parse_str($line, $outer);
  $inner = [];
  foreach ($outer as $k => $v) {
    if (is_string($v)) { parse_str($v, $rec); $inner[$k] = $rec; }
  }
  echo json_encode(['outer' => (object)$outer, 'inner' => (object)$inner]), "\n";
}
)PHP");
  // The script casts the decoded arrays to objects before encoding them, because PHP would write
  // an empty array as "[]" where the JSON form has "{}".
  testing::ExecResult run = testing::Exec({php, script, in_path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<json> got;
  size_t start = 0;
  // Splits the output at its line feeds. The script ends each record with one, and json_encode
  // escapes line feeds inside strings, so a line is exactly one record.
  while (start < run.out.size()) {
    size_t nl = run.out.find('\n', start);
    got.push_back(json::parse(run.out.substr(start, nl - start)));
    start = nl + 1;
  }
  // Fatal, because the loop below pairs results, cases and wanted values by index.
  ASSERT_EQ(got.size(), std::size(cases)) << run.out;

  for (size_t i = 0; i < got.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.target);
    const json& outer = got[i]["outer"];
    switch (c.form) {
      case Case::kList:
        // An empty reply decodes to no "list" key at all; the default turns that into the empty
        // array the JSON form gives.
        EXPECT_EQ(outer.value("list", json::array()), want[i]);
        break;
      case Case::kKV:
        // Compares directly, since both forms carry the values as strings.
        EXPECT_EQ(outer, want[i]);
        break;
      case Case::kDomains: {
        // parse_str turns "." in top-level keys into "_".
        json expect = json::object();
        for (const json& d : want[i]) {
          std::string key = d["domain"];
          // "b-2.bob.test" becomes "b-2_bob_test": the hyphen stays. PHP scripts therefore see
          // changed domain names as keys, and the expected object has to follow.
          for (char& ch : key) {
            if (ch == '.') ch = '_';
          }
          // A limit is either the string "unlimited", taken as it is, or a number, written as JSON
          // writes it: 250.5 becomes "250.5". Dumping the string as well would add quotes.
          auto limit = [](const json& l) {
            return l.is_string() ? l.get<std::string>() : l.dump();
          };
          // Rebuilds the text record from the JSON one: numbers become strings, three of the flags
          // ON or OFF, and suspended yes or no.
          expect[key] = {
              {"bandwidth", limit(d["bandwidth"])},
              {"bandwidth_used", d["bandwidth_used"].dump()},
              {"cgi", d["cgi"] ? "ON" : "OFF"},
              {"ip", d["ip"]},
              {"php", d["php"] ? "ON" : "OFF"},
              {"quota", limit(d["quota"])},
              {"quota_used", d["quota_used"].dump()},
              {"ssl", d["ssl"] ? "ON" : "OFF"},
              {"suspended", d["suspended"] ? "yes" : "no"},
          };
        }
        EXPECT_EQ(got[i]["inner"], expect);
        // Guards against two names falling together once their dots are replaced, which would
        // leave fewer keys than domains.
        EXPECT_EQ(outer.size(), want[i].size());
        break;
      }
    }
  }
}

}  // namespace
}  // namespace zorvik::accounts
