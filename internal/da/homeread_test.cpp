/*
 * Checks, with a real system account, that reads in a home succeed only where the account itself
 * could read. The fixture puts a root-only file outside the home and brings it in by a hard link
 * and a symbolic link, next to a file the account owns and one that root owns. The tests compare
 * errors and their classification, and look at the thread's filesystem uid to see the identity
 * taken and given back.
 */
#include "internal/da/homeread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "testing/exec.h"
#include "testing/sysuser.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using zorvik::testing::TempDir;

// Content of the files the account must not read.
constexpr const char* kMarker = "ROOT-ONLY-MARKER";

// A throwaway system account whose home lies below a temporary home root,
// and a root-only 0600 file outside the home.
class HomeReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a throwaway system account";
    ResetPathSettingsForTesting();
    // The account reaches its home through the temporary directories.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    // At most six digits follow the prefix, which keeps the name short: pid 1234567 gives
    // zhr234567.
    user_ = "zhr" + std::to_string(::getpid() % 1000000);
    home_ = dir_.MkdirAll("home/" + user_);
    SetPathSetting("home_root", dir_.Path("home"));
    // Create returns an error text, so an empty string means success. The account must exist
    // before the chown calls below use its ids.
    ASSERT_EQ(account_.Create(user_, home_), "");
    secret_ = dir_.WriteFile("root-only", kMarker, 0600);
    mine_ = dir_.WriteFile("home/" + user_ + "/mine", "the account's own", 0600);
    // Files are written as root, so the account's own file has to be handed over; root-owned below
    // is left out of this on purpose, to stay unreadable at 0600.
    ASSERT_EQ(::chown(mine_.c_str(), account_.uid(), account_.gid()), 0);
    ASSERT_EQ(::chown(home_.c_str(), account_.uid(), account_.gid()), 0);
    // Root may link to a file it owns whatever fs.protected_hardlinks says.
    ASSERT_EQ(::link(secret_.c_str(), (home_ + "/hard").c_str()), 0);
    ASSERT_EQ(::symlink(secret_.c_str(), (home_ + "/soft").c_str()), 0);
    dir_.WriteFile("home/" + user_ + "/root-owned", kMarker, 0600);
    dir_.MkdirAll("home/" + user_ + "/sub");
  }
  void TearDown() override {
    account_.Remove();
    ResetPathSettingsForTesting();
  }

  TempDir dir_;
  testing::ThrowawayUser account_;
  std::string user_, home_, secret_, mine_;
};

TEST_F(HomeReadTest, ReadsOnlyWhatTheAccountCould) {
  struct Case {
    std::string name;
    std::string rel;
    std::string want;   // content on success
    std::string error;  // a part of the error otherwise
    bool permission = false;
    bool refusal = false;
  } cases[] = {
      {"own file", "mine", "the account's own", "", false, false},
      {"hard link to a root-only file", "hard", "", "permission denied", true, false},
      {"root-owned file in the home", "root-owned", "", "permission denied", true, false},
      {"symbolic link", "soft", "", "open " + home_ + "/soft", false, true},
      {"missing", "none", "", "no such file or directory", false, false},
      {"leaving the home", "../../root-only", "", "open", false, true},
      {"a folder", "sub", "", "not a regular file", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For "../../root-only" the text still begins with the home, so it passes the inside check and
    // climbs from home/<user> to the root-only file; the refusal has to come from the open beneath
    // the home.
    const std::string path = home_ + "/" + c.rel;
    auto got = ReadInHome(user_, path, 1 << 20);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
      EXPECT_EQ(IsPermissionDenied(got.error()), c.permission) << got.error().message();
      EXPECT_EQ(platform::IsBeneathRefusal(got.error()), c.refusal) << got.error().message();
    }
    auto fd = OpenInHome(user_, path, O_RDONLY);
    // A folder can be opened with O_RDONLY; it is only ReadInHome that insists on a regular file,
    // hence the exception.
    EXPECT_EQ(fd.has_value(), c.error.empty() || c.error == "not a regular file");
    // The thread is back to root's rights after every call.
    EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0);
  }
  EXPECT_EQ(zorvik::testing::ReadFileOrEmpty(secret_), kMarker);
}

TEST_F(HomeReadTest, OpeningWithoutReadingNeedsNoReadRight) {
  // The entry of its own folder is there for the account to see and remove.
  EXPECT_TRUE(OpenInHome(user_, home_ + "/hard", O_PATH));
  // The hard link shares the inode of the root-only file, so its owner and 0600 mode decide here,
  // though the account owns the folder. O_PATH above asks for no access to the content.
  auto fd = OpenInHome(user_, home_ + "/hard", O_RDONLY);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().message(), "open " + home_ + "/hard: permission denied");
}

TEST_F(HomeReadTest, RefusesBeforeAnyRead) {
  struct Case {
    std::string name, user, path, error;
  } cases[] = {
      {"another home", user_, dir_.Path("root-only"),
       "path " + Quote(dir_.Path("root-only")) + " is not inside the home of " + Quote(user_)},
      {"relative path", user_, "mine", "path \"mine\" is not inside the home of " + Quote(user_)},
      {"home prefix only", user_, home_ + "x/mine",
       "path " + Quote(home_ + "x/mine") + " is not inside the home of " + Quote(user_)},
      {"invalid name", "Bad/Name", home_ + "/mine", "invalid username \"Bad/Name\""},
  };
  // Messages are compared whole. The prefix case appends "x" to the home's name, which must not
  // count as being inside it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadInHome(c.user, c.path, 1 << 20);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
  // An account the system does not know is never read for as root.
  IdLookup saved = LookupUID;
  // The file asked for exists and root could read it, so getting the lookup's error shows that no
  // read took place without an identity.
  LookupUID = [](std::string_view) -> Result<int64_t> { return Fail(Error("user: unknown")); };
  auto got = ReadInHome(user_, home_ + "/root-owned", 1 << 20);
  // Put back before the assertions, since a failing ASSERT returns at once and would leave the
  // replacement in force for later tests.
  LookupUID = saved;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "user: unknown");
}

TEST_F(HomeReadTest, IdentityForAWalkIsTheAccounts) {
  {
    auto id = TakeAccountIdentity(user_);
    ASSERT_TRUE(id) << id.error().message();
    // An id of -1 is invalid, so setfsuid changes nothing and returns the current value, which
    // makes it a way to ask for it.
    EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), static_cast<int>(account_.uid()));
    // A plain open, without the helpers, shows that the kernel itself applies the account's rights
    // while `id` lives.
    EXPECT_EQ(::open((home_ + "/hard").c_str(), O_RDONLY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EACCES);
    // Reads inside the walk nest under the same account.
    EXPECT_TRUE(ReadInHome(user_, mine_, 1 << 20));
  }
  // Leaving the block destroyed `id`, which must restore root's filesystem uid even after the
  // nested read took and released its own.
  EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0);
}

}  // namespace
}  // namespace zorvik::da
