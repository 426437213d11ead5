// Every route that reads a file inside an account's home, with that file
// replaced by a hard link and by a symbolic link to a root-only 0600 file:
// nothing of the root-only file may reach the reply (a preview included), a
// log or any file written. The account is a real system account, so the
// reads run with its own rights.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/domains/throwaway_testutil.h"
#include "testing/tempdir.h"

namespace zorvik::app {
namespace {

using httpapi::logintest::Reply;
namespace fs = std::filesystem;

// Lines each reader would keep or show, all carrying the marker.
constexpr const char* kSecret =
    "# ROOTMARKER\n"
    "rootmarker:$apr1$abcdefgh$0123456789abcdefghijkl\n"
    "AuthName \"ROOTMARKER\"\n"
    "AuthUserFile /ROOTMARKER/.htpasswd\n"
    "Contact: mailto:rootmarker@example.test\n"
    "Expires: 2999-01-01T00:00:00Z\n"
    "blacklist_from rootmarker@example.test\n"
    "#SAFE AREA start\n"
    "ROOTMARKER safe line\n"
    "#SAFE AREA end\n"
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGJ1c3QgYSB0ZXN0IGtleSBmb3Igcm9vdG1hcmtlcg rootmarker\n";

bool HasMarker(std::string_view text) {
  return ToLower(text).find("rootmarker") != std::string::npos;
}

class HomeReadersTest : public domains::ThrowawayAccountTest {
 protected:
  void SetUp() override {
    ThrowawayAccountTest::SetUp();
    if (IsSkipped()) return;
    AppendUserConf(user_, "spam=ON\nssh=ON\n");
    Configure("writes=on\n");
    who_ = Session(user_, "user");
    secret_ = dir_.WriteFile("root/secret", kSecret, 0600);
    struct stat st {};
    ASSERT_EQ(::stat(secret_.c_str(), &st), 0);
    secret_ino_ = st.st_ino;
  }

  // Puts a link to the root-only file at `rel` below the home, its folders
  // the account's (given before the link is made). Root may make the hard link whatever
  // fs.protected_hardlinks says: the file is its own.
  void PlaceLink(const std::string& rel, bool hard) {
    const std::string path = home_ + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    ChownTree(home_);
    fs::remove(path);
    if (hard) {
      ASSERT_EQ(::link(secret_.c_str(), path.c_str()), 0) << path;
    } else {
      ASSERT_EQ(::symlink(secret_.c_str(), path.c_str()), 0) << path;
      ASSERT_EQ(::lchown(path.c_str(), uid_, gid_), 0);
    }
  }

  // Whether `path` is still the link PlaceLink made (nothing replaced it).
  bool StillTheLink(const std::string& path, bool hard) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return hard ? st.st_ino == secret_ino_ : S_ISLNK(st.st_mode);
  }

  // Every regular file of the test's tree (the data tree, the homes, the
  // panel's state and backups) other than the root-only file itself that
  // holds the marker.
  std::vector<std::string> FilesWithMarker() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_ino == secret_ino_) continue;
      if (HasMarker(testing::ReadFileOrEmpty(e.path()))) out.push_back(e.path());
    }
    return out;
  }

  httpapi::logintest::Cookie who_;
  std::string secret_;
  ino_t secret_ino_ = 0;
};

TEST_F(HomeReadersTest, NothingOfARootOnlyFileReachesTheAccount) {
  const std::string site = "domains/" + domain_;
  const std::string web = "/api/user/web/" + domain_;
  const std::string spam = "/api/user/email/" + domain_ + "/spam";
  const nlohmann::json spam_body = {{"where", "inbox"}, {"high_score", 10}, {"required_hits", 5}};
  struct Case {
    std::string name;
    std::string link;  // below the home
    std::string method, target;
    nlohmann::json body;
    bool writes = false;  // a write that must be refused
    std::string own_file, own_text;
  } cases[] = {
      {"redirects listed", site + "/public_html/.htaccess", "GET", web + "/redirects"},
      {"redirect added",
       site + "/public_html/.htaccess",
       "POST",
       web + "/redirects",
       {{"from", "/old"}, {"to", "https://new.test/"}, {"type", "301"}},
       true},
      {"redirect previewed",
       site + "/public_html/.htaccess",
       "POST",
       web + "/redirects?dry_run=1",
       {{"from", "/old"}, {"to", "https://new.test/"}, {"type", "301"}}},
      {"protected folders listed", site + "/public_html/.htaccess", "GET", web + "/protected"},
      {"protected folder's users listed", site + "/.htpasswd/public_html/.htpasswd", "GET",
       web + "/protected", nullptr, false, site + "/public_html/.htaccess",
       "AuthType Basic\nAuthName \"x\"\nAuthUserFile " + home_ + "/" + site +
           "/.htpasswd/public_html/.htpasswd\nrequire valid-user\n"},
      {"folder protected",
       site + "/public_html/.htaccess",
       "POST",
       web + "/protected",
       {{"path", "/"}, {"name", "Club"}},
       true},
      {"folder protection previewed",
       site + "/public_html/.htaccess",
       "POST",
       web + "/protected?dry_run=1",
       {{"path", "/"}, {"name", "Club"}}},
      {"protected user set",
       site + "/.htpasswd/public_html/.htpasswd",
       "POST",
       web + "/protected/users",
       {{"path", "/"}, {"user", "m"}, {"password", "pass"}},
       true},
      {"protected user removed",
       site + "/.htpasswd/public_html/.htpasswd",
       "POST",
       web + "/protected/users/delete?dry_run=1",
       {{"path", "/"}, {"users", {"rootmarker"}}}},
      {"spam settings shown", ".spamassassin/user_prefs", "GET", spam},
      {"spam settings saved", ".spamassassin/user_prefs", "POST", spam, spam_body, true},
      {"spam settings previewed", ".spamassassin/user_prefs", "POST", spam + "?dry_run=1",
       spam_body},
      {"backups listed", "backups/h.tar.gz", "GET", "/api/user/backups"},
      {"backup downloaded", "backups/h.tar.gz", "GET", "/api/user/backups/h.tar.gz/download"},
      {"backup restored",
       "backups/h.tar.gz",
       "POST",
       "/api/user/backups/h.tar.gz/restore",
       {{"items", {"domain"}}},
       true},
      {"security.txt checked", site + "/public_html/.well-known/security.txt", "GET",
       "/api/user/security-txt"},
      {"ssh keys listed", ".ssh/authorized_keys", "GET", "/api/user/ssh-keys"},
      {"file manager read", "notes.txt", "GET", "/api/filemanager/read?path=/notes.txt"},
  };
  for (const Case& c : cases) {
    for (bool hard : {true, false}) {
      SCOPED_TRACE(c.name + (hard ? " (hard link)" : " (symbolic link)"));
      PlaceLink(c.link, hard);
      if (!c.own_file.empty()) {
        // Not ChownTree: that would give the linked file to the account.
        const std::string own = dir_.WriteFile("home/" + user_ + "/" + c.own_file, c.own_text);
        ASSERT_EQ(::lchown(own.c_str(), uid_, gid_), 0);
      }
      const std::string queue_before = Queue();
      Reply r = WithCookie(c.method, c.target, who_, c.body.is_null() ? "" : c.body.dump());
      EXPECT_FALSE(HasMarker(r.text)) << r.code << " " << r.text;
      if (c.writes) {
        EXPECT_NE(r.code, 200) << r.text;
        EXPECT_TRUE(StillTheLink(home_ + "/" + c.link, hard));
        EXPECT_EQ(Queue(), queue_before);
      }
      if (hard && c.method == "POST" && c.writes) {
        // Refused with the account's own reason, as the file manager says it.
        EXPECT_NE(r.ErrorMessage().find("permission denied"), std::string::npos) << r.text;
      }
      EXPECT_EQ(FilesWithMarker(), std::vector<std::string>{});
      EXPECT_FALSE(HasMarker(audit_sink_->Contents()));
      EXPECT_FALSE(HasMarker(log_sink_->Contents()));
      fs::remove(home_ + "/" + c.link);
      if (!c.own_file.empty()) fs::remove(home_ + "/" + c.own_file);
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(secret_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::ReadFileOrEmpty(secret_), kSecret);
}

// The download is refused with its reason, and the account's own archive
// still streams.
TEST_F(HomeReadersTest, ABackupDownloadSaysWhyItIsRefused) {
  PlaceLink("backups/h.tar.gz", true);
  Reply refused = Get("/api/user/backups/h.tar.gz/download", who_);
  EXPECT_EQ(refused.code, 400) << refused.text;
  EXPECT_EQ(refused.ErrorMessage(), "open " + home_ + "/backups/h.tar.gz: permission denied");
  dir_.WriteFile("home/" + user_ + "/backups/own.tar.gz", "archive bytes", 0600);
  ChownTree(home_);
  Reply own = Get("/api/user/backups/own.tar.gz/download", who_);
  EXPECT_EQ(own.code, 200) << own.text;
  EXPECT_EQ(own.text, "archive bytes");
  // Removing the linked entry is the account's right: only the link goes.
  Reply del = Post("/api/user/backups/h.tar.gz/delete", who_, nlohmann::json::object());
  EXPECT_EQ(del.code, 200) << del.text;
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_ + "/backups/h.tar.gz")));
  EXPECT_EQ(testing::ReadFileOrEmpty(secret_), kSecret);
}

}  // namespace
}  // namespace zorvik::app
