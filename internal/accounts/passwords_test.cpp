// The account password change set on the demo tree: alice (two domains) and
// bob (bob.test), with fixed uids and a fake chpasswd. One test as root sets
// the password of a throwaway system account with the real chpasswd.
#include "internal/accounts/passwords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/accounts/manage_testutil.h"
#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/paths.h"
#include "internal/platform/process.h"
#include "testing/sysuser.h"
#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using ::testing::HasSubstr;
using testutil::Verifies;

// Each test gets its own temporary demo tree, with the path settings pointed into it. The settings
// are process-wide, so SetUp and TearDown both reset them and no test sees the paths of another.
class PasswordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    da::ResetPathSettingsForTesting();
    testing::WriteDemoTree(dir_.path());
    da::SetPathSetting("home_root", dir_.Path("home"));
    da::SetPathSetting("mail_root", dir_.Path("etc/virtual"));
    da::SetPathSetting("proftpd_passwd", dir_.Path("etc/proftpd.passwd"));
    // Made after the reset and the path settings above, because the code under test finds the fake
    // chpasswd through the path settings too.
    fakes_ = std::make_unique<testutil::ManageFakes>(dir_);
    auto hash = auth::HashPassword("Secret123");
    ASSERT_TRUE(hash);
    hash_ = *hash;
  }
  void TearDown() override {
    fakes_.reset();
    da::ResetPathSettingsForTesting();
  }
  da::Root Root() const { return da::Root::Open(dir_.Path("directadmin")); }
  // Uses EXPECT because a gtest ASSERT cannot return from a function with a result. A failed load
  // is recorded and the test goes on with an empty Account.
  da::Account Load(const std::string& user) const {
    auto a = da::LoadAccount(Root(), user);
    EXPECT_TRUE(a) << a.error().message();
    return a ? *a : da::Account{};
  }
  Result<da::ChangeSet> Change(const std::string& user, const std::string& password) {
    return ChangeAccountPassword(Root(), Load(user), password, hash_);
  }
  // Finds a planned file by its path relative to the temporary directory; nullptr means the set
  // does not touch that file.
  const da::FileChange* FileAt(const da::ChangeSet& set, const std::string& rel) const {
    for (const da::FileChange& f : set.Files) {
      if (f.Path == dir_.Path(rel)) return &f;
    }
    return nullptr;
  }

  testing::TempDir dir_;
  std::unique_ptr<testutil::ManageFakes> fakes_;
  // The crypt string of "Secret123", made once in SetUp so that a test can compare planned file
  // contents with it byte for byte.
  std::string hash_;
};

TEST_F(PasswordsTest, SetsEveryPlaceOfTheAccount) {
  // alice.test also holds a virtual mailbox named alice and another mailbox;
  // the FTP file a login of alice that is not her system login.
  const std::string sys = "alice:!:1002:12::" + dir_.Path("home/alice") +
                          ":/bin/false:userdb_quota_rule=*:bytes=0M userdb_quota_storage_size=0M";
  // Has the same mailbox name as the system line; only the home below "/imap/" marks it as a
  // virtual mailbox, so "$6$old" must survive.
  const std::string imap =
      "alice:$6$old:1002:12::" + dir_.Path("home/alice/imap/alice.test/alice") + ":/bin/false:x";
  const std::string info = "info:$6$info:1002:12::/x/imap/alice.test/info:/bin/false:";
  dir_.WriteFile("etc/virtual/alice.test/passwd", sys + "\n" + imap + "\n" + info + "\n", 0600);
  const std::string ftp_before = testing::ReadFileOrEmpty(dir_.Path("etc/proftpd.passwd"));
  const std::string other_ftp = "alice@alice.test:$1$x:1002:1002:alice:/home/alice:/bin/false";
  dir_.WriteFile("etc/proftpd.passwd", ftp_before + other_ftp + "\n", 0640);

  auto set = Change("alice", "Secret123");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Change password for alice");

  // The order is the order of planning: .shadow, the FTP file, then one mail passwd for each of
  // the two domains.
  ASSERT_EQ(set->Files.size(), 4u);
  const da::FileChange& shadow = set->Files[0];
  EXPECT_EQ(shadow.Path, dir_.Path("home/alice/.shadow"));
  EXPECT_EQ(shadow.Data, hash_ + "\n");
  EXPECT_EQ(shadow.Mode, 0640u);
  // The fixed uid of alice from the fakes, and the mail group's gid.
  EXPECT_EQ(shadow.Owner, "1002:12");

  const da::FileChange& ftp = set->Files[1];
  EXPECT_EQ(ftp.Path, dir_.Path("etc/proftpd.passwd"));
  EXPECT_EQ(ftp.Mode, 0640u);
  EXPECT_EQ(ftp.Owner, "");
  std::string want_ftp = ftp_before;
  const std::string old_line = "alice:!:1002:1002:system:";
  // The search has to hit: with npos as the position, replace would throw std::out_of_range. This
  // ties the test to the "!" in the demo tree's FTP line.
  want_ftp.replace(want_ftp.find(old_line), old_line.size(),
                   "alice:" + hash_ + ":1002:1002:system:");
  EXPECT_EQ(ftp.Data, want_ftp + other_ftp + "\n");

  // Both domains in domains.list order; only the system line's hash field.
  EXPECT_EQ(set->Files[2].Path, dir_.Path("etc/virtual/alice.test/passwd"));
  std::string want_sys = sys;
  // "alice:" is six bytes long, so position 6 is the one-byte "!" in the hash field.
  want_sys.replace(6, 1, hash_);
  EXPECT_EQ(set->Files[2].Data, want_sys + "\n" + imap + "\n" + info + "\n");
  EXPECT_EQ(set->Files[2].Owner, "mail:mail");
  EXPECT_EQ(set->Files[2].Mode, 0600u);
  EXPECT_EQ(set->Files[3].Path, dir_.Path("etc/virtual/alice-shop.test/passwd"));
  // The Secret flag is checked on each file because the contents hold the crypt string, which the
  // preview further down must not show.
  for (const da::FileChange& f : set->Files) {
    EXPECT_TRUE(f.Secret) << f.Path;
    EXPECT_THAT(f.Data, HasSubstr(hash_)) << f.Path;
  }

  ASSERT_EQ(set->Cmds.size(), 1u);
  EXPECT_EQ(set->Cmds[0].Path, fakes_->Bin("chpasswd"));
  EXPECT_TRUE(set->Cmds[0].Args.empty());
  EXPECT_EQ(set->Cmds[0].Stdin, "alice:Secret123\n");
  EXPECT_EQ(set->Cmds[0].Why, "system password via chpasswd");
  ASSERT_EQ(set->Tasks.size(), 1u);
  // The encoded text has user before value, although the task is built with the user last.
  EXPECT_EQ(set->Tasks[0].Encode(), "action=rewrite&user=alice&value=email_passwd");

  // Neither password nor crypt string reaches the preview.
  for (const da::PreviewItem& item : set->Preview()) {
    const std::string text = item.Target + item.Why + item.Diff;
    EXPECT_EQ(text.find("Secret123"), std::string::npos);
    EXPECT_EQ(text.find(hash_), std::string::npos);
  }

  // A reset passes the crypt string to chpasswd -e instead.
  UsePrehashedChpasswd(*set, "alice", hash_);
  EXPECT_EQ(set->Cmds[0].Args, std::vector<std::string>{"-e"});
  EXPECT_EQ(set->Cmds[0].Stdin, "alice:" + hash_ + "\n");
  // The printable command line ends after "-e"; the standard input with the crypt string is not
  // part of it.
  EXPECT_EQ(set->Cmds[0].Line(), fakes_->Bin("chpasswd") + " -e");
}

// Runs the line matching over small files. An FTP line needs seven fields, so bob's six-field line
// stays although it says "system", and "bobby" does not match as bob. A mail line with seven
// fields still counts as the system mailbox, while the five-field one is left alone.
TEST_F(PasswordsTest, OnlyTheSystemLinesOfFTPAndMailChange) {
  const std::string home = dir_.Path("home/bob");
  struct Case {
    std::string name;
    std::string ftp;        // the FTP file
    std::string mail;       // bob.test's passwd
    std::string want_ftp;   // "" : not in the set
    std::string want_mail;  // "" : not in the set
  } cases[] = {
      {"system lines", "bob:!:1003:1003:system:" + home + ":/bin/false\n",
       "bob:!:1003:12::" + home + ":/bin/false:q\n",
       "bob:H:1003:1003:system:" + home + ":/bin/false\n",
       "bob:H:1003:12::" + home + ":/bin/false:q\n"},
      {"other logins only",
       "bob:!:1003:1003:bob:" + home + ":/bin/false\nbobby:!:1:1:system:/h:/s\n",
       "bob:!:1003:12::" + home + "/imap/bob.test/bob:/bin/false:q\n", "", ""},
      {"short lines stay, empty lines go",
       "\nbob:!:1003:1003:system:" + home + "\n\nbob:!:1003:1003:system:" + home + ":/bin/false\n",
       "bob:!:1003:12:\n\nbob:!:x:y:z:" + home + ":sh:a:b\n",
       "bob:!:1003:1003:system:" + home + "\nbob:H:1003:1003:system:" + home + ":/bin/false\n",
       "bob:!:1003:12:\nbob:H:x:y:z:" + home + ":sh:a:b\n"},
      {"seven-field mail line", "", "bob:!:1003:12::" + home + ":extra\n", "",
       "bob:H:1003:12::" + home + ":extra\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0600 differs from the 0640 used when stat fails, so the mode check below proves that the
    // bits come from the file.
    dir_.WriteFile("etc/proftpd.passwd", c.ftp, 0600);
    dir_.WriteFile("etc/virtual/bob.test/passwd", c.mail, 0600);
    auto set = Change("bob", "Secret123");
    ASSERT_TRUE(set) << set.error().message();
    // Expected texts hold "H" as a marker for the hash, since hash_ is known only at run time:
    // "bob:H:1003" becomes "bob:", hash_ and ":1003". The loop ends because each pass removes one
    // ":H:" and the crypt string brings in no new one.
    auto want = [&](const std::string& text) {
      std::string out = text;
      for (size_t at; (at = out.find(":H:")) != std::string::npos;)
        out.replace(at, 3, ":" + hash_ + ":");
      return out;
    };
    const da::FileChange* ftp = FileAt(*set, "etc/proftpd.passwd");
    const da::FileChange* mail = FileAt(*set, "etc/virtual/bob.test/passwd");
    // A file without a matching line must be absent from the set, not rewritten with the same
    // contents.
    if (c.want_ftp.empty()) {
      EXPECT_EQ(ftp, nullptr);
    } else {
      ASSERT_NE(ftp, nullptr);
      EXPECT_EQ(ftp->Data, want(c.want_ftp));
      EXPECT_EQ(ftp->Mode, 0600u);  // the file's own bits
    }
    if (c.want_mail.empty()) {
      EXPECT_EQ(mail, nullptr);
    } else {
      ASSERT_NE(mail, nullptr);
      EXPECT_EQ(mail->Data, want(c.want_mail));
    }
  }
}

TEST_F(PasswordsTest, Refusals) {
  // bob's account still loads from the demo tree; only the lookup of his uid fails, which is the
  // error the last case expects.
  fakes_->uids.erase("bob");
  struct Case {
    // "6$abc" is not empty but lacks the leading "$". The password with a NUL is built with the
    // explicit length 8, or the string would stop at "Sec".
    std::string user, password, hash, message;
  } cases[] = {
      {"alice", "", hash_, "password required"},
      {"alice", "Secret123", "", "password required"},
      {"alice", "Secret123", "6$abc", "password required"},
      {"alice", "Sec\nret1", hash_, "password contains characters that are not allowed"},
      {"alice", "Sec\rret1", hash_, "password contains characters that are not allowed"},
      {"alice", std::string("Sec\0ret1", 8), hash_,
       "password contains characters that are not allowed"},
      {"bob", "Secret123", hash_, "system user bob: user: unknown user bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Called directly instead of through Change, which would put hash_ in place of the case's own
    // crypt string.
    auto set = ChangeAccountPassword(Root(), Load(c.user), c.password, c.hash);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), c.message);
  }
}

// The real chpasswd -e stores the panel's crypt string for a throwaway
// system account; every crypt string the set writes verifies the password.
TEST_F(PasswordsTest, RealChpasswdStoresTheCryptString) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a throwaway system account";
  if (::access("/usr/sbin/chpasswd", X_OK) != 0) GTEST_SKIP() << "/usr/sbin/chpasswd is missing";
  // The process id keeps test processes running side by side from sharing a name. At most six
  // digits follow the eight-byte prefix, so the name has 14 characters at most, within the 32 that
  // Linux allows.
  const std::string user = "zorvik_p" + std::to_string(::getpid() % 1000000);
  testing::ThrowawayUser account;
  ASSERT_EQ(account.Create(user, dir_.Path("home/" + user)), "");
  dir_.MkdirAll("home/" + user);
  // The system account alone is not enough: LoadAccount needs a user.conf in the panel's data as
  // well.
  dir_.WriteFile("directadmin/data/users/" + user + "/user.conf",
                 "username=" + user + "\nusertype=user\n", 0600);
  // The planned owner of .shadow comes from the faked uid table, so the real uid has to be entered
  // there.
  fakes_->uids[user] = account.uid();
  // Replaces the fake and must come before the set is planned. UsePrehashedChpasswd finds the
  // command by comparing its path with this same setting.
  da::SetPathSetting("chpasswd_bin", "/usr/sbin/chpasswd");

  auto set = ChangeAccountPassword(Root(), Load(user), "Secret123", hash_);
  ASSERT_TRUE(set) << set.error().message();
  UsePrehashedChpasswd(*set, user, hash_);
  auto outcome = da::Apply(Root(), platform::CancelToken::Make(), *set, dir_.Path("backups"), {});
  ASSERT_TRUE(outcome.ok()) << outcome.err->message();

  std::string line;
  for (const std::string& l : Split(testing::ReadFileOrEmpty("/etc/shadow"), "\n")) {
    // The colon belongs to the match: without it "zorvik_p12" would also match the line of
    // "zorvik_p123".
    if (l.starts_with(user + ":")) line = l;
  }
  ASSERT_FALSE(line.empty());
  const std::string stored = Split(line, ":")[1];
  // With "-e" chpasswd stores its input as it is. Had it hashed the crypt string again, the two
  // would differ.
  EXPECT_EQ(stored, hash_);
  EXPECT_TRUE(Verifies("Secret123", stored));
  const std::string shadow = testing::ReadFileOrEmpty(dir_.Path("home/" + user + "/.shadow"));
  EXPECT_EQ(shadow, hash_ + "\n");
  // The line feed that ends .shadow is not part of the crypt string, so it is trimmed before
  // verifying.
  EXPECT_TRUE(Verifies("Secret123", TrimSpaceCopy(shadow)));
  // The counter-check: a verifier that accepted everything would pass the two checks above.
  EXPECT_FALSE(Verifies("Secret124", stored));
}

}  // namespace
}  // namespace zorvik::accounts
