/*
 * Exercises the four mailbox writers against a temporary mail tree, on two levels: the returned
 * change set is compared field by field, and where the effect on disk matters it is applied and
 * the files are read back. The fixture replaces process-wide user lookups and path settings before
 * each test and restores them afterwards, so no real account or mail directory is involved. Tests
 * that apply folder creation or removal need root and skip themselves otherwise, while those that
 * only inspect a plan run as any user.
 */
#include "internal/mail/mailbox_write.h"

#include <crypt.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/applyfaults_testutil.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/da/writelock.h"
#include "internal/mail/mailfiles.h"
#include "testing/tempdir.h"

namespace zorvik::mail {
namespace {

namespace fs = std::filesystem;

// The uid and gid differ on purpose: an owner written into the wrong place then fails a comparison
// instead of passing by chance.
constexpr int64_t kUID = 2001;
constexpr int64_t kGID = 2002;

// The gid new lines and mailbox folders take: the system group mail.
int64_t MailGID() {
  // getgrnam returns a pointer to storage that a later call may overwrite, so only the number is
  // taken from it. Without a group mail the fallback is 12.
  struct group* g = ::getgrnam("mail");
  return g != nullptr ? g->gr_gid : 12;
}

// Uses lstat, so a symbolic link is reported as itself and not as its target. The check is an
// EXPECT because a function that returns a value cannot use ASSERT; after a failure the caller
// goes on with a zeroed struct.
struct stat Stat(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// A temporary tree: the data tree with account alice (domain a.test, the
// counter nemails=1), the mail root with a.test's files and alice's home
// owned by her numeric ids. The account needs no system user: the lookups
// answer numbers; the group mail comes from the system.
class MailboxWriteTest : public ::testing::Test {
 protected:
  // The lookups are saved before they are replaced, otherwise TearDown would restore the fakes.
  // The path settings must point into the temporary directory before any writer runs, since both
  // the mail root and the home root are taken from them.
  void SetUp() override {
    saved_uid_ = da::LookupUID;
    saved_primary_ = da::LookupPrimaryGID;
    da::LookupUID = [](std::string_view) -> Result<int64_t> { return kUID; };
    da::LookupPrimaryGID = [](std::string_view) -> Result<int64_t> { return kGID; };
    da::SetPathSetting("mail_root", dir_.Path("virtual"));
    da::SetPathSetting("home_root", dir_.Path("home"));
    root_ = da::Root::Open(dir_.Path("da"));
    WriteTree();
  }
  // The account's files, mail folder and home as each test starts.
  void WriteTree() {
    // Separate from SetUp because the fault test calls it again after removing the three trees.
    // The counter starts at 1 although passwd gets two virtual mailboxes, so a result tells
    // whether a writer adjusts the stored number or recounts the lines: a create must give 2, not
    // 3.
    dir_.WriteFile("da/data/users/alice/domains.list", "a.test\n");
    dir_.WriteFile("da/data/users/alice/user.usage", "nemails=1\n");
    home_ = dir_.MkdirAll("home/alice");
    // Only root may give a directory to another uid. As another user the home stays with whoever
    // runs the tests, which is enough for tests that only plan.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(home_.c_str(), kUID, kGID), 0);
    }
    account_.Username = "alice";
    // This line is the system mailbox: its name is the account's name and its home is the
    // account's home itself, not a folder below imap.
    system_line_ = "alice:$6$sys:2001:8::" + home_ + ":/bin/false:" + quotaExtra(0);
    sales_line_ = "sales:$6$old:2001:8::" + Box("sales") + ":/bin/false:" + quotaExtra(10);
    // A 7-field line with a uid that is not a number.
    seven_line_ = "seven:$6$s7:x:8:keep:" + Box("seven") + ":/bin/false";
    // The note between the mailbox lines has to survive each rewrite in its place. The quota file
    // written next has no entry for seven, so setting that mailbox's quota must add a line,
    // whereas for sales it must replace one.
    dir_.WriteFile("virtual/a.test/passwd",
                   system_line_ + "\n# note\n" + sales_line_ + "\n" + seven_line_ + "\n");
    dir_.WriteFile("virtual/a.test/quota", "alice:0\nsales:10485760\n");
    dir_.WriteFile("virtual/a.test/aliases", "fwd: someone@example.com\n*: :fail:\n");
  }
  void TearDown() override {
    // The lookups and path settings outlive the fixture object, so leaving them changed would leak
    // into later tests in the same process.
    da::LookupUID = saved_uid_;
    da::LookupPrimaryGID = saved_primary_;
    da::ResetPathSettingsForTesting();
  }

  std::string Box(std::string_view name) { return home_ + "/imap/a.test/" + std::string(name); }
  std::string Mail(std::string_view rel) { return dir_.Path("virtual/a.test/" + std::string(rel)); }
  std::string Read(const std::string& p) { return testing::ReadFileOrEmpty(p); }

  da::ApplyOutcome Apply(const da::ChangeSet& set) {
    return da::Apply(root_, platform::CancelToken(), set, "");
  }
  bool Root() { return ::geteuid() == 0; }

  testing::TempDir dir_;
  da::Root root_;
  da::Account account_;
  std::string home_, system_line_, sales_line_, seven_line_;
  da::IdLookup saved_uid_, saved_primary_;
};

TEST_F(MailboxWriteTest, CreatePlansAndApplies) {
  if (!Root()) GTEST_SKIP() << "owners of mail folders need root";
  const std::string hash = auth::HashPassword("Secret-123").value();
  auto set = CreateEmailAccount(root_, account_, "A.Test", " Info ", hash, 50, std::nullopt);
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(set->Title, "Create mailbox info@a.test");

  // The preview never shows a hash.
  nlohmann::ordered_json preview = set->Preview();
  // The existing passwd lines contain "$6$" as well, so this search also catches a preview that
  // leaks the old hashes.
  EXPECT_EQ(preview.dump().find("$6$"), std::string::npos) << preview.dump();
  EXPECT_EQ(preview[0]["target"], Mail("passwd"));
  EXPECT_FALSE(preview[0].contains("diff"));

  const std::string mail_owner = fmt::format("{}:{}", kUID, MailGID());
  const std::string box = Box("info");
  std::vector<std::string> cmds;
  for (const da::Command& c : set->Cmds) cmds.push_back(c.Line());
  std::vector<std::string> want_cmds;
  // Parents come before children, and each folder is handed to the mail owner straight after it is
  // made.
  for (std::string f :
       {box, box + "/Maildir", box + "/Maildir/cur", box + "/Maildir/new", box + "/Maildir/tmp"}) {
    want_cmds.push_back("/bin/mkdir -p -m 770 " + f);
    want_cmds.push_back("/bin/chown " + mail_owner + " " + f);
  }
  // The domain folder needs its own chown and chmod because mkdir -p applies -m only to the last
  // directory of a path, not to parents it makes on the way.
  want_cmds.push_back("/bin/chown " + mail_owner + " " + home_ + "/imap/a.test");
  want_cmds.push_back("/bin/chmod 770 " + home_ + "/imap/a.test");
  EXPECT_EQ(cmds, want_cmds);

  da::ApplyOutcome out = Apply(*set);
  ASSERT_TRUE(out.ok()) << out.err->message();
  // The expected line is built from its parts and must come last, with the three older lines and
  // the note unchanged before it.
  const std::string new_line =
      fmt::format("info:{}:{}:{}::{}:/bin/false:{}", hash, kUID, MailGID(), box, quotaExtra(50));
  EXPECT_EQ(Read(Mail("passwd")), system_line_ + "\n# note\n" + sales_line_ + "\n" + seven_line_ +
                                      "\n" + new_line + "\n");
  // The quota file holds bytes: 50 MiB is 50 * 1024 * 1024 = 52428800.
  EXPECT_EQ(Read(Mail("quota")), "alice:0\nsales:10485760\ninfo:52428800\n");
  EXPECT_EQ(Read(Mail("limit/info")), "-1\n");
  EXPECT_EQ(Read(dir_.Path("da/data/users/alice/user.usage")), "nemails=2\n");
  // The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits.
  // The passwd file holds hashes and must be readable by its owner alone; the limit file may be
  // read by others.
  EXPECT_EQ(Stat(Mail("passwd")).st_mode & 07777, 0600u);
  EXPECT_EQ(Stat(Mail("limit/info")).st_mode & 07777, 0644u);

  for (std::string f : {box, box + "/Maildir", box + "/Maildir/cur", box + "/Maildir/new",
                        box + "/Maildir/tmp", home_ + "/imap/a.test"}) {
    struct stat st = Stat(f);
    EXPECT_EQ(st.st_mode & 07777, 0770u) << f;
    EXPECT_EQ(st.st_uid, kUID) << f;
    EXPECT_EQ(static_cast<int64_t>(st.st_gid), MailGID()) << f;
  }
  // Made on the way: the home's owner, not root's.
  EXPECT_EQ(Stat(home_ + "/imap").st_uid, kUID);
  EXPECT_EQ(Stat(home_ + "/imap").st_gid, kGID);

  // The stored hash checks the password with the system crypt library.
  auto stored = MailboxHash("a.test", "info");
  ASSERT_TRUE(stored.has_value());
  // crypt_r needs a zeroed work area on first use. Given the stored hash as its setting, it takes
  // the method and salt from it, so the output equals the hash only if the password matches.
  struct crypt_data data {};
  const char* again = ::crypt_r("Secret-123", stored->c_str(), &data);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again), *stored);
}

TEST_F(MailboxWriteTest, CreateRefusals) {
  // b.test belongs to the account but gets no passwd file here, so refusing alice there must come
  // from comparing the name with the account's, not from finding a duplicate line.
  dir_.WriteFile("da/data/users/alice/domains.list", "a.test\nb.test\n");
  struct Case {
    // The large quota is valid as a number of MiB but not in bytes: INT64_MAX / 1024 times 1048576
    // is about 1024 times INT64_MAX, so it must be refused before the multiplication overflows.
    // "Sales" is lower-cased first and then collides with the existing sales.
    std::string domain, name;
    int64_t quota;
    std::optional<int64_t> limit;
    std::string want;
  } cases[] = {
      {"a.test", "alice", 0, -1, "that name is the account's own system mailbox"},
      {"b.test", "alice", 0, -1, "that name is the account's own system mailbox"},
      {"a.test", "a..b", 0, -1, "invalid mailbox name \"a..b\""},
      {"a.test", "a/b", 0, -1, "invalid mailbox name \"a/b\""},
      {"a.test", "x", -1, -1, "invalid quota or send limit"},
      {"a.test", "x", 0, -2, "invalid quota or send limit"},
      {"a.test", "x", INT64_MAX / 1024, -1, "invalid quota or send limit"},
      {"a.test", "Sales", 0, -1, "sales@a.test already exists"},
      {"a.test", "fwd", 0, -1, "fwd@a.test already exists as a forwarder"},
      {"c.test", "x", 0, -1, "not found"},
  };
  for (const Case& c : cases) {
    auto got = CreateEmailAccount(root_, account_, c.domain, c.name, "$6$h", c.quota, c.limit);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
  // The message alone would not prove the error's identity; the routes need kNotFound itself to
  // answer 404.
  auto missing = CreateEmailAccount(root_, account_, "c.test", "x", "$6$h", 0, -1);
  EXPECT_TRUE(missing.error().Is(kNotFound));
}

TEST_F(MailboxWriteTest, CreateHonoursTheMailboxLimit) {
  // sales and seven are virtual; the system line does not count.
  struct Case {
    // Two virtual mailboxes exist, so a limit of 2 is already used up and a limit of 3 leaves room
    // for exactly one more.
    std::string limit;
    bool ok;
  } cases[] = {{"2", false}, {"3", true}, {"unlimited", true}, {"", true}};
  for (const Case& c : cases) {
    account_.Limits.clear();
    // An empty string stands for a missing key, so nothing is stored for it; the map is cleared
    // each round to drop the previous case's limit.
    if (!c.limit.empty()) account_.Limits["nemails"] = da::ParseLimit(c.limit);
    auto got = CreateEmailAccount(root_, account_, "a.test", "new", "$6$h", 0, 5);
    EXPECT_EQ(got.has_value(), c.ok) << c.limit;
    if (!c.ok) {
      EXPECT_EQ(got.error().message(), "email account limit (2) reached");
    }
  }
}

TEST(MailboxLimit, AbsentKeyIsUnlimited) {
  da::Account a;
  EXPECT_TRUE(mailboxLimit(a).Unlimited);
  // A stored zero must stay a real limit of no mailboxes and not be mistaken for unlimited.
  a.Limits["nemails"] = da::ParseLimit("0");
  EXPECT_EQ(mailboxLimit(a).String(), "0");
}

TEST_F(MailboxWriteTest, LinkOutOfTheHomeIsRefusedAtPlanningAndAtApply) {
  if (!Root()) GTEST_SKIP() << "owners of mail folders need root";
  const std::string outside = dir_.MkdirAll("outside");
  // With imap itself a link, the mailbox path still looks right as text; only resolving it shows
  // that it leaves the home.
  ASSERT_EQ(::symlink(outside.c_str(), (home_ + "/imap").c_str()), 0);
  auto refused = CreateEmailAccount(root_, account_, "a.test", "info", "$6$h", 0, -1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid path");

  // Planned while the path is clean; a link swapped in before the apply.
  fs::remove(home_ + "/imap");
  auto set = CreateEmailAccount(root_, account_, "a.test", "info", "$6$h", 0, -1);
  ASSERT_TRUE(set.has_value()) << set.error().message();
  // The plan was valid when made, so the apply has to check the path again. Otherwise root would
  // create and chown folders wherever the link points.
  ASSERT_EQ(::symlink(outside.c_str(), (home_ + "/imap").c_str()), 0);
  da::ApplyOutcome out = Apply(*set);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.err->message().find("refusing path"), std::string::npos) << out.err->message();
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(MailboxWriteTest, TwelveWritersUnderTheWriteLockLoseNothing) {
  if (!Root()) GTEST_SKIP() << "owners of mail folders need root";
  std::vector<std::thread> threads;
  std::atomic<int> failed = 0;
  for (int i = 0; i < 12; ++i) {
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is shared by reference and stays alive until the joins.
    threads.emplace_back([&, i] {
      // As planAndCommit does: plan and apply under the process-wide lock.
      da::WriteLockGuard lock;
      auto set = CreateEmailAccount(root_, account_, "a.test", fmt::format("box{}", i), "$6$h", i,
                                    std::nullopt);
      // Failures are counted in an atomic and checked after the joins, which keeps the assertions
      // on the main thread.
      if (!set || !Apply(*set).ok()) ++failed;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  auto listed = ListEmailAccounts(root_, account_, "a.test");
  ASSERT_TRUE(listed.has_value());
  // The listing includes the system mailbox, so the base is 3: alice, sales and seven. The quota
  // file starts with only two lines.
  EXPECT_EQ(listed->size(), 3u + 12u);
  std::vector<std::string> quota = Split(Read(Mail("quota")), "\n");
  EXPECT_EQ(quota.size(), 2u + 12u + 1u);  // and the final empty piece
  // The counter goes from 1 to 13, one step per writer; two writers reading the same old value
  // would leave it lower.
  EXPECT_EQ(Read(dir_.Path("da/data/users/alice/user.usage")), "nemails=13\n");
}

// Unlike creation, this writer folds the case of the domain but not of the name: "A.TEST" is
// accepted, while "Sales" is an invalid name.
TEST_F(MailboxWriteTest, PasswordChangesFieldOneOnly) {
  auto set = ChangeEmailPassword(root_, account_, "A.TEST", "seven", "$6$new");
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(set->Title, "Change password of seven@a.test");
  ASSERT_EQ(set->Files.size(), 1u);
  EXPECT_TRUE(set->Files[0].Secret);
  EXPECT_EQ(set->Files[0].Why, "new password hash");
  // The odd uid "x", the "keep" field and the missing eighth field must come back untouched, which
  // holds only if the line is edited as text fields and not parsed and rebuilt.
  EXPECT_EQ(set->Files[0].Data, system_line_ + "\n# note\n" + sales_line_ + "\n" +
                                    "seven:$6$new:x:8:keep:" + Box("seven") + ":/bin/false\n");
  struct Case {
    std::string name, want;
  } cases[] = {
      {"alice", "the system mailbox password is the account password; change it under Password"},
      {"nobody", "not found"},
      {"Sales", "invalid mailbox name"},
  };
  for (const Case& c : cases) {
    auto got = ChangeEmailPassword(root_, account_, "a.test", c.name, "$6$new");
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

TEST_F(MailboxWriteTest, QuotaKeepsTheFirstSevenFields) {
  dir_.WriteFile("virtual/a.test/limit/seven", "40\n");
  auto set = SetEmailQuota(root_, account_, "a.test", "seven", 5, std::nullopt);
  ASSERT_TRUE(set.has_value()) << set.error().message();
  ASSERT_EQ(set->Files.size(), 2u);  // an omitted send limit changes nothing
  EXPECT_TRUE(set->Files[0].Secret);
  // The seven-field line has no quota text to replace, so the text is added behind a new colon and
  // becomes the eighth field.
  EXPECT_EQ(set->Files[0].Data, system_line_ + "\n# note\n" + sales_line_ + "\n" + seven_line_ +
                                    ":" + quotaExtra(5) + "\n");
  // 5 MiB is 5 * 1048576 = 5242880 bytes, appended because seven had no entry.
  EXPECT_EQ(set->Files[1].Data, "alice:0\nsales:10485760\nseven:5242880\n");

  auto sales = SetEmailQuota(root_, account_, "a.test", "sales", 0, 7);
  ASSERT_TRUE(sales.has_value());
  // Giving a send limit adds a third file to the passwd and quota changes. A quota of 0 is a valid
  // value meaning none, not a request to leave the old one.
  ASSERT_EQ(sales->Files.size(), 3u);
  EXPECT_NE(sales->Files[0].Data.find("sales:$6$old:2001:8::" + Box("sales") +
                                      ":/bin/false:" + quotaExtra(0) + "\n"),
            std::string::npos);
  EXPECT_EQ(sales->Files[2].Path, Mail("limit/sales"));
  EXPECT_EQ(sales->Files[2].Data, "7\n");
  ASSERT_TRUE(Apply(*sales).ok());
  // Setting the limit of sales must not touch the limit file of its neighbour.
  EXPECT_EQ(Read(Mail("limit/seven")), "40\n");

  struct Case {
    std::string name;
    int64_t quota;
    std::optional<int64_t> limit;
    std::string want;
  } cases[] = {
      {"alice", 1, -1, "the system mailbox has no separate quota"},
      {"sales", 1, -2, "invalid request"},
      {"sales", -1, -1, "invalid request"},
      {"nobody", 1, -1, "not found"},
  };
  for (const Case& c : cases) {
    auto got = SetEmailQuota(root_, account_, "a.test", c.name, c.quota, c.limit);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

TEST_F(MailboxWriteTest, DeleteRemovesLinesFilesAndTheMailboxHome) {
  if (!Root()) GTEST_SKIP() << "the in-process removal of a home folder needs root";
  dir_.WriteFile("virtual/a.test/limit/sales", "5\n");
  dir_.WriteFile("virtual/a.test/usage/sales", "3\n");
  dir_.WriteFile("home/alice/imap/a.test/sales/Maildir/cur/1", "m");
  // The link inside the mailbox leads to a folder outside it. Removal must delete the link itself,
  // so the file behind it has to be there afterwards.
  const std::string outside = dir_.MkdirAll("outside");
  dir_.WriteFile("outside/keep", "k");
  ASSERT_EQ(::symlink(outside.c_str(), (Box("sales") + "/Maildir/out").c_str()), 0);

  auto set = DeleteEmailAccount(root_, account_, "a.test", "sales");
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(set->Title, "Delete mailbox sales@a.test");
  ASSERT_EQ(set->Cmds.size(), 1u);
  EXPECT_EQ(set->Cmds[0].Line(), "/bin/rm -rf --one-file-system " + Box("sales"));
  da::ApplyOutcome out = Apply(*set);
  ASSERT_TRUE(out.ok()) << out.err->message();
  EXPECT_EQ(Read(Mail("passwd")), system_line_ + "\n# note\n" + seven_line_ + "\n");
  EXPECT_EQ(Read(Mail("quota")), "alice:0\n");
  EXPECT_FALSE(fs::exists(Mail("limit/sales")));
  EXPECT_FALSE(fs::exists(Mail("usage/sales")));
  EXPECT_FALSE(fs::exists(Box("sales")));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
  EXPECT_EQ(Read(dir_.Path("da/data/users/alice/user.usage")), "nemails=0\n");

  // The counter never goes below 0.
  auto seven = DeleteEmailAccount(root_, account_, "a.test", "seven");
  // This mailbox has no home folder on disk, no quota entry and no limit or usage file, so the
  // apply must also succeed when there is nothing to remove. The counter is already 0 after the
  // first delete.
  ASSERT_TRUE(seven.has_value());
  ASSERT_TRUE(Apply(*seven).ok());
  EXPECT_EQ(Read(dir_.Path("da/data/users/alice/user.usage")), "nemails=0\n");
}

// A new mailbox through the fault table: afterwards the same creation
// plans and applies, or the mailbox exists and its delete applies.
TEST_F(MailboxWriteTest, CreateUnderFaultsLeavesOldOrNew) {
  if (!Root()) GTEST_SKIP() << "owners of mail folders need root";
  const std::string hash = auth::HashPassword("Secret-123").value();
  // Returns an empty set if planning fails, since a lambda with a result cannot stop with ASSERT;
  // the EXPECT still records the failure.
  auto plan = [&] {
    auto set = CreateEmailAccount(root_, account_, "a.test", "info", hash, 50, std::nullopt);
    EXPECT_TRUE(set.has_value()) << set.error().message();
    return set.value_or(da::ChangeSet{});
  };
  // Puts the three trees back to the starting state so that changes left by one run do not affect
  // the next. The opened root, the lookups and the backups folder are kept.
  auto reset = [&] {
    fs::remove_all(dir_.Path("virtual"));
    fs::remove_all(dir_.Path("home"));
    fs::remove_all(dir_.Path("da"));
    WriteTree();
  };
  // Accepts either outcome of a disturbed creation. If planning succeeds, the old state is still
  // usable. If it is refused, the mailbox must count as existing, so it is deleted and created
  // anew. Either way the final creation has to apply. An ASSERT here leaves only this lambda, not
  // the whole test.
  auto recover = [&](const std::string& where) {
    auto again = CreateEmailAccount(root_, account_, "a.test", "info", hash, 50, std::nullopt);
    if (!again) {
      auto del = DeleteEmailAccount(root_, account_, "a.test", "info");
      ASSERT_TRUE(del.has_value()) << where << ": " << again.error().message();
      auto out = da::Apply(root_, platform::CancelToken(), *del, dir_.Path("backups"));
      ASSERT_TRUE(out.ok()) << where << ": " << out.err->message();
      again = CreateEmailAccount(root_, account_, "a.test", "info", hash, 50, std::nullopt);
    }
    ASSERT_TRUE(again.has_value()) << where << ": " << again.error().message();
    auto out = da::Apply(root_, platform::CancelToken(), *again, dir_.Path("backups"));
    EXPECT_TRUE(out.ok()) << where << ": " << out.err->message();
  };
  da::testutil::RunFaultTable(root_, dir_.Path("backups"), reset, plan, recover);
}

TEST_F(MailboxWriteTest, DeleteChecksTheStoredHome) {
  // Three stored homes are compared with the expected path: one differs only by a trailing slash,
  // one lies outside the account's home, and one is empty.
  dir_.WriteFile("virtual/a.test/passwd", system_line_ + "\nslash:h:1:8::" + Box("slash") +
                                              "/:/bin/false:x\n" +
                                              "far:h:1:8::" + dir_.Path("elsewhere/far") +
                                              ":/bin/false:x\n" + "empty:h:1:8:::/bin/false:x\n");
  auto slash = DeleteEmailAccount(root_, account_, "a.test", "slash");
  ASSERT_TRUE(slash.has_value()) << slash.error().message();
  // The trailing slash is tolerated in the comparison, and the reason text shows the home as
  // stored.
  EXPECT_EQ(slash->Cmds[0].Why, "delete mail data " + Box("slash") + "/");
  struct Case {
    // The line with the empty home field is answered as not found, as if the mailbox did not
    // exist, and not as a home mismatch. Only far, which has a home to compare, gets the message
    // naming both paths.
    std::string name, want;
  } cases[] = {
      {"far", "refusing to delete: mailbox home \"" + dir_.Path("elsewhere/far") +
                  "\" is not the expected \"" + Box("far") + "\""},
      {"empty", "not found"},
      {"alice", "the system mailbox cannot be deleted"},
      {"nobody", "not found"},
      {"a..b", "invalid mailbox name"},
  };
  for (const Case& c : cases) {
    auto got = DeleteEmailAccount(root_, account_, "a.test", c.name);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zorvik::mail
