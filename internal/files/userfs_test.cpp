/*
 * Exercises the home sandbox against real accounts and real files: a test shapes the account's
 * home on disk, calls UserFS, then checks the answer and, for writes, the disk itself. Refusals
 * are compared by message or by Error::Is, so the error texts are part of the contract. The JSON
 * tests need no account and compare the direct encoder with the value-building one. The last test
 * runs operations against a second thread that keeps swapping a folder for a link, then inspects
 * the folder outside the home for changes.
 */
#include "internal/files/userfs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/files/account_testutil.h"
#include "internal/files/zip.h"
#include "internal/httpapi/json.h"
#include "testing/exec.h"

namespace zorvik::files {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The accounts, their homes and the helpers that create files come from the base fixture. The
// helpers here that look at the disk bypass UserFS, so a wrong answer from the sandbox cannot hide
// a wrong result on disk.
class UserFSTest : public testutil::AccountsTest {
 protected:
  // The failure is reported with EXPECT because gtest's ASSERT macros return void and do not
  // compile in a function that returns a value.
  UserFS FS() {
    auto fs = UserFS::ForUser(user_.name);
    EXPECT_TRUE(fs) << fs.error().message();
    return *fs;
  }
  static std::vector<std::string> Names(const std::vector<Entry>& list) {
    std::vector<std::string> out;
    for (const Entry& e : list) out.push_back(e.Name);
    return out;
  }
  static std::string Read(const std::string& p) { return ::zorvik::testing::ReadFileOrEmpty(p); }
  // Does not follow a final link, so a test can tell a link from its target. The struct starts
  // zeroed: for a missing path the mode reads 0 and matches no expected type or permission.
  static struct stat Lstat(const std::string& p) {
    struct stat st = {};
    lstat(p.c_str(), &st);
    return st;
  }
};

// The second half deletes the home but keeps the account, so the name is still valid and the
// refusal has to come from resolving the home. Just the prefix is compared, as the system's own
// error text follows it.
TEST_F(UserFSTest, NewRefusesBadNamesAndMissingHomes) {
  EXPECT_EQ(UserFS::ForUser("Bad..name").error().message(), "invalid username");
  std::filesystem::remove_all(user_.home);
  auto fs = UserFS::ForUser(user_.name);
  ASSERT_FALSE(fs);
  EXPECT_THAT(fs.error().message(), HasSubstr("home directory: "));
}

// The table's paths need not exist: docs is created but readme.txt is not, and Resolve accepts a
// missing tail.
TEST_F(UserFSTest, ResolveCleansAndRefuses) {
  Mkdir("docs");
  UserFS fs = FS();
  struct Case {
    std::string in;
    std::string rel;  // "" when refused
    std::string err;
  };
  // The explicit length keeps the NUL inside the string; built from the literal alone it would end
  // there and be a plain "a".
  std::string nul("a\0b", 3);
  // "a/../b" would clean to "/b" inside the home, yet it is refused, because ".." pieces are
  // rejected before cleaning. "..." is an ordinary name and passes. "/.SSH" passes since protected
  // names are compared exactly, while ".ssh" is refused at any depth.
  const std::vector<Case> cases = {
      {"docs\\readme.txt", "/docs/readme.txt", ""},
      {"/docs/readme.txt", "/docs/readme.txt", ""},
      {"docs//readme.txt/", "/docs/readme.txt", ""},
      {"", "/", ""},
      {"/", "/", ""},
      {"...", "/...", ""},
      {"//a", "/a", ""},
      {"a/../b", "", "path is outside your home directory"},
      {"..", "", "path is outside your home directory"},
      {nul, "", "path is outside your home directory"},
      {"/.ssh", "", "\".ssh\" is protected and cannot be accessed from the file manager"},
      {"/site/.ssh/keys", "", "\".ssh\" is protected and cannot be accessed from the file manager"},
      {"/.SSH", "/.SSH", ""},
  };
  for (const Case& c : cases) {
    auto r = fs.Resolve(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(r->rel, c.rel) << c.in;
      // The home itself has no trailing slash: "/" gives Home, whereas "/a" gives Home + "/a".
      // Code that joins names to abs depends on this.
      EXPECT_EQ(r->abs, c.rel == "/" ? fs.Home : fs.Home + c.rel) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.err) << c.in;
    }
  }
  // The table compares texts; this checks the identity of the error, which is what callers test
  // for.
  EXPECT_TRUE(fs.Resolve("a/../b").error().Is(ErrOutsideHome));
}

// Links are judged by where they lead: into the home is accepted, out of it or to a protected name
// is refused.
TEST_F(UserFSTest, ResolveFollowsLinksOnlyInsideTheHome) {
  Mkdir("site/www");
  Mkdir(".ssh");
  Link("/etc", "etc");
  Link("site/www", "www");
  Link("missing-target", "dangling");
  Link(".ssh", "keys");
  UserFS fs = FS();
  // Three depths of the same escape: the link itself, an existing file behind it, and a path that
  // does not exist. The last is caught because its nearest existing ancestor resolves to the real
  // /etc, outside the home, before the missing tail is appended.
  for (const char* p : {"/etc", "/etc/passwd", "/etc/no-such-file/x"}) {
    auto r = fs.Resolve(p);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().Is(ErrOutsideHome)) << p << ": " << r.error().message();
  }
  auto www = fs.Resolve("/www");
  ASSERT_TRUE(www);
  EXPECT_EQ(www->abs, fs.Home + "/site/www");
  EXPECT_EQ(www->rel, "/www");
  // Stat works on the resolved object, so it describes the folder and not the link, but keeps the
  // requested name and path. List, further down, describes the link itself.
  auto st = fs.Stat("/www");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Name, "www");
  EXPECT_TRUE(st->IsDir);
  EXPECT_FALSE(st->IsLink);
  EXPECT_EQ(st->Path, "/www");
  // A link to a protected name is refused like the name itself.
  auto keys = fs.Resolve("/keys/authorized_keys");
  ASSERT_FALSE(keys);
  EXPECT_THAT(keys.error().message(), HasSubstr("is protected"));
  // The link exists but its target does not, so this is not treated as a missing tail to append.
  EXPECT_FALSE(fs.Resolve("/dangling"));
  auto list = fs.List("/");
  ASSERT_TRUE(list);
  for (const Entry& e : *list) {
    if (e.Name != "dangling") continue;
    EXPECT_TRUE(e.IsLink);
    EXPECT_FALSE(e.IsDir);
    EXPECT_EQ(e.Target, "missing-target");
  }
  // The missing tail of a path is appended; folders are not made on the way.
  auto deep = fs.Resolve("/new/deeper/file.txt");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->abs, fs.Home + "/new/deeper/file.txt");
  // Resolving a path with missing folders succeeds, so the write itself has to report the absent
  // parent.
  auto w = fs.WriteText("/new/deeper/file.txt", "x");
  ASSERT_FALSE(w);
  EXPECT_THAT(w.error().message(), HasSubstr("parent directory: "));
}

TEST_F(UserFSTest, ListKeepsTheFirstNamesAndSortsFoldersFirst) {
  std::string big = Mkdir("big");
  // More than twice the 5000 kept: the first ones are picked while reading.
  for (int i = 0; i < 12000; ++i) {
    // Zero padding makes the text order equal the numeric order, so the 5000 first names are
    // f00000 to f04999. The folder may be read in any order, so keeping the first 5000 entries
    // read would not give this result.
    char name[16];
    snprintf(name, sizeof(name), "f%05d", i);
    int fd = open((big + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    close(fd);
  }
  UserFS fs = FS();
  auto list = fs.List("/big");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 5000u);
  EXPECT_EQ(list->front().Name, "f00000");
  EXPECT_EQ(list->back().Name, "f04999");

  Mkdir("mix/Zeta");
  Put("mix/alpha", "");
  Put("mix/Beta", "");
  Mkdir("mix/beta-dir");
  Mkdir("site/.ssh");
  Mkdir(".ssh");
  Put(".bash_history", "secret");
  auto mix = fs.List("mix");
  ASSERT_TRUE(mix);
  // Folders come before files, and each group is ordered without case. Plain byte order would put
  // "Zeta" before "beta-dir" and "Beta" before "alpha".
  EXPECT_THAT(Names(*mix), ElementsAre("beta-dir", "Zeta", "alpha", "Beta"));
  auto top = fs.List("/");
  ASSERT_TRUE(top);
  for (const Entry& e : *top) {
    EXPECT_FALSE(IsProtectedName(e.Name)) << e.Name;
  }
  auto site = fs.List("/site");
  ASSERT_TRUE(site);
  // Below the top of the home a protected name is still listed, marked hidden, but cannot be
  // entered. At the top it is left out of the listing altogether.
  EXPECT_THAT(Names(*site), ElementsAre(".ssh"));
  EXPECT_TRUE(site->front().Hidden);
  EXPECT_FALSE(fs.List("/site/.ssh"));
}

// Names that sort differently by bytes and without case, of several owners,
// in a folder below the top (paths joined to it).
TEST_F(UserFSTest, ListOrdersTrickyNamesAndShowsEachOwner) {
  Mkdir("a/b/alpha-dir");
  Mkdir("a/b/Zeta");
  // A link to a folder counts as a folder when sorting, so "to-dir" belongs between "alpha-dir"
  // and "Zeta".
  Link("alpha-dir", "a/b/to-dir");
  const std::vector<std::string> files = {"zz",  "Zebra", "apple2",  "Apple",        "a<b&c",
                                          "a.b", "a-b",   "a b",     "_under",       "[bracket",
                                          "9",   "10",    ".hidden", "\xc3\xa4rger", "\xce\xa9"};
  for (const std::string& f : files) Put("a/b/" + f, "x");
  std::string dir = user_.home + "/a/b/";
  struct Owned {
    std::string name;
    uid_t uid;
    gid_t gid;
  };
  // Mixes owner and group independently, including root, so that an id looked up once and reused
  // for the wrong entry would show.
  const std::vector<Owned> owners = {{"Apple", other_.uid, other_.gid},
                                     {"zz", 0, 0},
                                     {"Zeta", other_.uid, 0},
                                     {"9", 0, user_.gid}};
  for (const Owned& o : owners)
    ASSERT_EQ(lchown((dir + o.name).c_str(), o.uid, o.gid), 0) << o.name;

  auto list = FS().List("/a/b");
  ASSERT_TRUE(list) << list.error().message();
  // The order fixes how case is folded: "[" (0x5b) and "_" (0x5f) come before "a" (0x61), which
  // holds when letters are lowered; raised to capitals (0x41 to 0x5a) they would come after. Next,
  // space, "-", "." and "<" follow their byte values, "Apple" precedes "apple2" as its prefix, and
  // the UTF-8 names come last, 0xc3 before 0xce.
  EXPECT_THAT(Names(*list), ElementsAre("alpha-dir", "to-dir", "Zeta", ".hidden", "10", "9",
                                        "[bracket", "_under", "a b", "a-b", "a.b", "a<b&c", "Apple",
                                        "apple2", "Zebra", "zz", "\xc3\xa4rger", "\xce\xa9"));
  for (const Entry& e : *list) {
    SCOPED_TRACE(e.Name);
    EXPECT_EQ(e.Path, "/a/b/" + e.Name);
    uid_t uid = user_.uid;
    gid_t gid = user_.gid;
    for (const Owned& o : owners) {
      if (o.name == e.Name) uid = o.uid, gid = o.gid;
    }
    // Owners are expected as decimal ids, not as account names, even for root, which is "0".
    EXPECT_EQ(e.Owner, std::to_string(uid));
    EXPECT_EQ(e.Group, std::to_string(gid));
  }
  auto top = FS().List("/");
  ASSERT_TRUE(top);
  ASSERT_FALSE(top->empty());
  // An entry at the top must not get a doubled slash from joining its name to "/".
  EXPECT_EQ(top->front().Path, "/a");
}

// "mtime" in the server's zone, through the listing's cache of converted
// seconds (seconds 64 apart share its slot) and without it.
TEST(EntryJSONTest, ModificationTimeText) {
  const char* saved = getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards saved serves just
  // to tell whether TZ was set.
  std::string old_tz = saved ? saved : "";
  struct Case {
    const char* tz;
    struct timespec ts;
    const char* want;
  };
  // POSIX zone texts count westwards, so "-5:30" means 5:30 ahead of UTC: 22:13:20 becomes
  // 03:43:20 on the next day. Trailing zeros of the fraction are dropped: 120000000 ns gives
  // ".12", 500 ns gives ".0000005", and 0 gives no fraction.
  const std::vector<Case> cases = {
      {"UTC0", {0, 0}, "1970-01-01T00:00:00Z"},
      {"UTC0", {1700000000, 120000000}, "2023-11-14T22:13:20.12Z"},
      {"UTC0", {1700000064, 1}, "2023-11-14T22:14:24.000000001Z"},
      {"UTC0", {1700000000, 999999999}, "2023-11-14T22:13:20.999999999Z"},
      {"<+0530>-5:30", {1700000000, 0}, "2023-11-15T03:43:20+05:30"},
      {"<-03>3", {1700000064, 500}, "2023-11-14T19:14:24.0000005-03:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    setenv("TZ", c.tz, 1);
    // localtime_r is not required to reread TZ by itself, so a changed zone takes effect through
    // tzset.
    tzset();
    Entry e;
    e.Name = "f";
    e.Path = "/f";
    e.ModTime = c.ts;
    EXPECT_EQ(EntryJSON(e)["mtime"], c.want);
    // A new cache for each case: a slot is keyed by the second alone, and 1700000000 recurs under
    // another zone, where an old slot would give the wrong time.
    LocalTimeCache times;
    Entry other = e;
    other.ModTime.tv_sec += 64;
    std::string got;
    // The sequence e, other, e makes the second entry evict the first from the shared slot, so the
    // third call must notice that the slot holds a different second and convert again.
    AppendEntryJSON(got, e, &times);
    AppendEntryJSON(got, other, &times);
    AppendEntryJSON(got, e, &times);
    std::string want;
    AppendEntryJSON(want, e);
    AppendEntryJSON(want, other);
    AppendEntryJSON(want, e);
    EXPECT_EQ(got, want);
    EXPECT_THAT(got, HasSubstr(std::string("\"mtime\":\"") + c.want + "\""));
  }
  if (saved) {
    setenv("TZ", old_tz.c_str(), 1);
  } else {
    // A TZ that was not set before is removed again, so later tests in this process see the
    // system's default zone.
    unsetenv("TZ");
  }
  tzset();
}

// Key order is part of the reply format and survives because ordered_json keeps insertion order.
// The plain file has no "target" key at all; the link has one.
TEST_F(UserFSTest, EntryJSONHasTheListedKeysInOrder) {
  Put("a.txt", "hello", 0640);
  Link("a.txt", "l");
  UserFS fs = FS();
  auto list = fs.List("/");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  nlohmann::ordered_json file = EntryJSON((*list)[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : file.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("name", "path", "is_dir", "is_link", "size", "mode", "owner",
                                "group", "mtime", "hidden"));
  EXPECT_EQ(file["mode"], "0640");
  EXPECT_EQ(file["size"], 5);
  EXPECT_EQ(file["owner"], std::to_string(user_.uid));
  EXPECT_EQ(file["path"], "/a.txt");
  nlohmann::ordered_json link = EntryJSON((*list)[1]);
  EXPECT_EQ(link["target"], "a.txt");
  EXPECT_EQ(link["is_link"], true);
}

// The listing writes its entries without building JSON values: the bytes
// must be those the reply encoder makes of EntryJSON.
TEST(EntryJSONTest, AppendedTextIsTheEncodedValue) {
  // A negative size marks the entry as a folder, a non-empty target makes it a link, and a leading
  // dot makes it hidden, so a case can be written with four values.
  auto entry = [](std::string name, std::string target, int64_t size, long nsec) {
    Entry e;
    e.Name = name;
    e.Path = "/d/" + name;
    e.IsDir = size < 0;
    e.IsLink = !target.empty();
    e.Size = size;
    e.Mode = "0755";
    e.Owner = "1001";
    e.Group = "1002";
    e.ModTime = {1700000000, nsec};
    e.Target = std::move(target);
    e.Hidden = !name.empty() && name[0] == '.';
    return e;
  };
  // Chosen for the places where two encoders tend to differ: HTML characters, quotes, backslashes
  // and control characters, bytes that are not UTF-8, U+2028, the largest and a negative size, and
  // fractions of differing length.
  std::vector<Entry> cases = {
      entry("a.txt", "", 5, 0),
      entry(".hidden", "../x", 0, 120000000),
      entry("<b>&\"q\"\\\n\t\x01", "t\xff\xfe", INT64_MAX, 999999999),
      entry("dir", "", -1, 1),
      entry("\xe2\x80\xa8 line sep \xc3\xa9", "", 4096, 0),
  };
  for (const Entry& e : cases) {
    SCOPED_TRACE(e.Name);
    // The leading "x" proves that the text is appended and earlier content is kept. It is cut off
    // before comparing, and a line feed is added because EncodeJSON ends its text with one.
    std::string got = "x";
    AppendEntryJSON(got, e);
    EXPECT_EQ(got.substr(1) + "\n", httpapi::EncodeJSON(EntryJSON(e)));
  }
}

// The cap is 2 * 1024 * 1024 = 2097152 bytes: a file of exactly that size is read, one byte more
// is refused.
TEST_F(UserFSTest, ReadTextLimitsAndEncoding) {
  UserFS fs = FS();
  Put("exact", std::string(2097152, 'a'));
  Put("over", std::string(2097153, 'a'));
  std::string late_nul(9001, 'b');
  // A NUL at offset 9000 is accepted while one at offset 3 is refused, so the NUL test covers just
  // the beginning of a file.
  late_nul[9000] = '\0';
  Put("late-nul", late_nul);
  std::string early_nul = "abc";
  early_nul += '\0';
  Put("early-nul", early_nul);
  // A lone 0xe9 is the first byte of a three-byte UTF-8 sequence with nothing after it, hence
  // invalid; the next file holds the same letter in proper UTF-8.
  Put("latin1", "caf\xe9");
  Put("utf8", "caf\xc3\xa9");
  Mkdir("dir");
  EXPECT_TRUE(fs.ReadText("exact"));
  EXPECT_EQ(fs.ReadText("over").error().message(), "file is larger than 2 MB; download it instead");
  EXPECT_TRUE(fs.ReadText("late-nul"));
  EXPECT_EQ(fs.ReadText("early-nul").error().message(), "file is not UTF-8 text");
  EXPECT_EQ(fs.ReadText("latin1").error().message(), "file is not UTF-8 text");
  EXPECT_EQ(*fs.ReadText("utf8"), "caf\xc3\xa9");
  EXPECT_EQ(fs.ReadText("dir").error().message(), "not a regular file");
  EXPECT_EQ(fs.Open("/").error().message(), "not a regular file");
}

TEST_F(UserFSTest, WriteTextKeepsModesAndGivesFilesToTheAccount) {
  UserFS fs = FS();
  std::string secret = Put("secret.txt", "old", 0600);
  // Rewriting must not widen access: a 0600 file stays 0600, while a new file gets 0644.
  ASSERT_TRUE(fs.WriteText("secret.txt", "new"));
  EXPECT_EQ(Read(secret), "new");
  EXPECT_EQ(Lstat(secret).st_mode & 07777, 0600u);
  ASSERT_TRUE(fs.WriteText("fresh.txt", "x"));
  struct stat st = Lstat(user_.home + "/fresh.txt");
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, user_.uid);
  EXPECT_EQ(st.st_gid, user_.gid);
  // The write limit equals the read limit of ReadText, so text that can be saved is not too large
  // to be opened again.
  EXPECT_EQ(fs.WriteText("x", std::string(2097153, 'a')).error().message(), "content too large");
  EXPECT_TRUE(fs.WriteText("x", std::string(2097152, 'a')));
  Put("target", "t");
  Link("/etc/hostname", "out");
  Link("target", "in");
  EXPECT_TRUE(fs.WriteText("out", "x").error().Is(ErrOutsideHome));
  // A link inside the home is resolved: the write lands on the target.
  ASSERT_TRUE(fs.WriteText("in", "via link"));
  EXPECT_EQ(Read(user_.home + "/target"), "via link");
  EXPECT_TRUE(S_ISLNK(Lstat(user_.home + "/in").st_mode));
  Put("file", "");
  EXPECT_EQ(fs.WriteText("file/below", "x").error().message(), "parent is not a directory");
  // The writes above, refused ones included, must leave no temporary file beside their targets.
  for (const auto& e : std::filesystem::directory_iterator(user_.home)) {
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(".tmp-")));
  }
}

TEST_F(UserFSTest, SaveUploadLimitsNamesAndCleansUp) {
  UserFS fs = FS();
  auto source = [](std::string data) {
    // The position is held by a shared pointer because the lambda's captures are const when it is
    // called, and copies of the std::function must continue from the same place.
    auto pos = std::make_shared<size_t>(0);
    return ByteSource([data = std::move(data), pos](char* buf, size_t n) -> Result<size_t> {
      // Once the data is used up this gives 0, which ByteSource defines as the end of the stream.
      size_t k = std::min(n, data.size() - *pos);
      memcpy(buf, data.data() + *pos, k);
      *pos += k;
      return k;
    });
  };
  const int64_t limit = 10485760;
  auto saved = fs.SaveUpload("", "exact.bin", source(std::string(limit, 'x')), limit);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, "/exact.bin");
  struct stat st = Lstat(user_.home + "/exact.bin");
  EXPECT_EQ(st.st_size, limit);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, user_.uid);
  // One byte over the limit of 10 * 1024 * 1024. The excess shows up only while streaming, so the
  // partial file must be removed and the final name must never appear.
  auto over = fs.SaveUpload("/", "over.bin", source(std::string(limit + 1, 'x')), limit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "file exceeds the upload limit of 10 MB");
  for (const auto& e : std::filesystem::directory_iterator(user_.home)) {
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(".upload-")));
  }
  EXPECT_FALSE(std::filesystem::exists(user_.home + "/over.bin"));

  for (std::string bad : {std::string("a/b"), std::string(".."), std::string(256, 'n'),
                          std::string(".bash_history"), std::string("")}) {
    auto r = fs.SaveUpload("", bad, source("x"), limit);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().message(), HasSubstr("invalid file name")) << bad;
  }
  // 255 bytes is the longest name Linux accepts, so a temporary name made by adding to the
  // upload's own name would fail here.
  EXPECT_TRUE(fs.SaveUpload("", std::string(255, 'n'), source("x"), limit));
  Mkdir("adir");
  // Replacing is allowed for regular files, as the end of this test shows, but not for a folder.
  EXPECT_EQ(fs.SaveUpload("", "adir", source("x"), limit).error().message(),
            "target exists and is a directory or symlink");
  // An existing regular file is replaced.
  Put("replace.txt", "old");
  ASSERT_TRUE(fs.SaveUpload("", "replace.txt", source("new"), limit));
  EXPECT_EQ(Read(user_.home + "/replace.txt"), "new");
}

TEST_F(UserFSTest, MkdirAndRename) {
  UserFS fs = FS();
  EXPECT_EQ(fs.Mkdir("/").error().message(), "name required");
  auto made = fs.Mkdir("/made//");
  ASSERT_TRUE(made);
  // The answer is the cleaned path, without the doubled slash that was asked for.
  EXPECT_EQ(*made, "/made");
  struct stat st = Lstat(user_.home + "/made");
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, user_.uid);
  EXPECT_THAT(fs.Mkdir("made").error().message(), HasSubstr("mkdir "));
  EXPECT_THAT(fs.Mkdir("made").error().message(), HasSubstr("exists"))
      << fs.Mkdir("made").error().message();

  Put("a.txt", "a");
  Put("b.txt", "b");
  // An existing destination is refused and named by its cleaned path, even though plain rename(2)
  // would silently replace it.
  EXPECT_EQ(fs.Rename("a.txt", "b.txt").error().message(), "/b.txt already exists");
  EXPECT_EQ(fs.Rename("/", "x").error().message(), "cannot move the home directory");
  EXPECT_EQ(fs.Rename("a.txt", "/").error().message(), "cannot move the home directory");
  ASSERT_TRUE(fs.Rename("a.txt", "made/c.txt"));
  EXPECT_EQ(Read(user_.home + "/made/c.txt"), "a");
  // A link named last is renamed itself; its target stays.
  Link("made", "dirlink");
  ASSERT_TRUE(fs.Rename("dirlink", "renamed-link"));
  EXPECT_TRUE(S_ISLNK(Lstat(user_.home + "/renamed-link").st_mode));
  EXPECT_TRUE(S_ISDIR(Lstat(user_.home + "/made").st_mode));
}

TEST_F(UserFSTest, SearchAndDiskUsage) {
  UserFS fs = FS();
  for (int i = 0; i < 300; ++i) Put("s/match" + std::to_string(i), "");
  Put(".ssh/match-key", "");
  Put("site/.ssh/match-deep", "");
  Put("site/Match.TXT", "12345");
  Link("site", "match-link");
  // A limit of 0 or of 1000 falls back to 200, whereas 500 is honoured. The 302 hits are the 300
  // files in s, "Match.TXT" and the link "match-link"; nothing under either .ssh counts.
  auto hits = fs.Search("/", "MATCH", 0);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 200u);
  EXPECT_EQ(fs.Search("/", "match", 1000)->size(), 200u);
  EXPECT_EQ(fs.Search("/", "match", 500)->size(), 302u);
  EXPECT_TRUE(fs.Search("/", "", 10)->empty());
  auto site = fs.Search("/site", "match", 10);
  ASSERT_TRUE(site);
  ASSERT_EQ(site->size(), 1u);
  EXPECT_EQ((*site)[0].Path, "/site/Match.TXT");
  auto all = fs.Search("/", "match", 500);
  ASSERT_TRUE(all);
  for (const Entry& e : *all) {
    EXPECT_THAT(e.Path, ::testing::Not(HasSubstr(".ssh"))) << e.Path;
  }
  auto file = fs.Search("/site/Match.TXT", "match", 10);
  ASSERT_TRUE(file);
  // Searching in a file is not an error; it has nothing below it, so the result is empty.
  EXPECT_TRUE(file->empty());
  auto one = fs.DiskUsage("/site/Match.TXT");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->bytes, 5);
  EXPECT_EQ(one->entries, 1);
  auto tree = fs.DiskUsage("/site");
  ASSERT_TRUE(tree);
  // Folders add to the entry count but not to the bytes: 5 is the file's size alone.
  EXPECT_EQ(tree->bytes, 5);
  EXPECT_EQ(tree->entries, 2);  // the folder and the file; .ssh is left out
}

// Runs `args` and answers its standard output; fails the test on a non-zero
// exit.
std::string Tool(const std::vector<std::string>& args) {
  auto r = ::zorvik::testing::Exec(args);
  EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.out << r.err;
  return r.out;
}

TEST_F(UserFSTest, ZipOfTheHomeLeavesOutProtectedNamesAndLinks) {
  Put("site/index.html", "<h1>hi</h1>");
  Put("top.txt", std::string(100000, 'z'));
  Put(".ssh/id_rsa", "KEY");
  Put(".bash_history", "h");
  Put("site/.ssh/deep", "KEY");
  Link("/etc", "etc-link");
  UserFS fs = FS();
  std::string zip_path = dir_.Path("out.zip");
  std::string bytes;
  ASSERT_TRUE(fs.ZipTo(
      [&](std::string_view b) -> Result<void> {
        bytes.append(b);
        return Ok();
      },
      {"/"}));
  dir_.WriteFile("out.zip", bytes);
  // unzip -t unpacks every member and checks its CRC, so an outside tool confirms that the archive
  // is well formed.
  Tool({"/usr/bin/unzip", "-t", "-q", zip_path});
  std::string listing = Tool({"/usr/bin/zipinfo", "-1", zip_path});
  // The home has no name of its own as "/", so its entries are stored under the last component of
  // its real path, the account's name.
  EXPECT_THAT(listing, HasSubstr(user_.name + "/site/index.html\n"));
  EXPECT_THAT(listing, HasSubstr(user_.name + "/top.txt\n"));
  EXPECT_THAT(listing, ::testing::Not(HasSubstr(".ssh")));
  EXPECT_THAT(listing, ::testing::Not(HasSubstr(".bash_history")));
  EXPECT_THAT(listing, ::testing::Not(HasSubstr("etc-link")));
  std::string verbose = Tool({"/usr/bin/zipinfo", zip_path, user_.name + "/top.txt"});
  EXPECT_THAT(verbose, HasSubstr("-rw-r--r--"));
}

// The kernel applies the account's permissions: a root-owned 0600 file and a
// hard link to another account's 0600 file cannot be read or zipped.
TEST_F(UserFSTest, TheAccountsOwnPermissionsApply) {
  std::string rootfile = user_.home + "/root-only";
  ASSERT_TRUE(::zorvik::testing::ReadFileOrEmpty(rootfile).empty());
  {
    FILE* f = fopen(rootfile.c_str(), "w");
    fputs("root secret", f);
    fclose(f);
    chmod(rootfile.c_str(), 0600);
  }
  std::string other = other_.home + "/private";
  {
    FILE* f = fopen(other.c_str(), "w");
    fputs("other secret", f);
    fclose(f);
    chmod(other.c_str(), 0600);
    ASSERT_EQ(chown(other.c_str(), other_.uid, other_.gid), 0);
  }
  // A hard link is an ordinary entry of the home with no link to resolve, so the path checks
  // accept it. What stops the read is the kernel, because the operation runs with the account's
  // identity and not as root.
  ASSERT_EQ(link(other.c_str(), (user_.home + "/hardlink").c_str()), 0);
  UserFS fs = FS();
  for (const char* p : {"root-only", "hardlink"}) {
    auto read = fs.ReadText(p);
    ASSERT_FALSE(read) << p;
    EXPECT_THAT(read.error().message(), HasSubstr("permission denied"))
        << p << ": " << read.error().message();
    EXPECT_FALSE(fs.Open(p)) << p;
    // An unreadable file that is named directly fails during preparation, before any byte is sent;
    // one met while walking a folder does not stop the archive.
    EXPECT_FALSE(fs.PrepareZip({p})) << p;
  }
  // Replacing the entry of its own folder is the account's right; the other
  // account's file stays as it was.
  EXPECT_TRUE(fs.WriteText("hardlink", "replaced"));
  EXPECT_EQ(::zorvik::testing::ReadFileOrEmpty(other), "other secret");
  // Inside a zip of the whole home they stay empty entries.
  std::string bytes;
  ASSERT_TRUE(fs.ZipTo(
      [&](std::string_view b) -> Result<void> {
        bytes.append(b);
        return Ok();
      },
      {"/"}));
  EXPECT_EQ(bytes.find("secret"), std::string::npos);
}

// A folder of the path flips between a real folder and a link to a folder
// outside the home (holding a canary) while every operation runs again and
// again: nothing outside is ever read, listed, written or given away.
TEST_F(UserFSTest, LinksPlantedAfterResolveAreNeverFollowed) {
  std::string outside = dir_.MkdirAll("outside");
  // Folder and canary are open to everyone, so file permissions would not stop an escape and the
  // confinement alone is tested.
  chmod(outside.c_str(), 0777);
  std::string canary = dir_.WriteFile("outside/canary.txt", "CANARY-CONTENT-123", 0666);
  std::string flip = Mkdir("flip");
  // The inner file holds 2 bytes and the canary 18, so size alone tells which one an operation
  // reached.
  Put("flip/canary.txt", "in");
  Mkdir("keep");
  std::string real = user_.home + "/flip.real";
  std::string link = user_.home + "/flip.link";
  ASSERT_EQ(rename(flip.c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  ASSERT_EQ(rename(real.c_str(), flip.c_str()), 0);
  std::atomic<bool> stop{false};
  // Between its two renames flip does not exist at all, so operations also meet a missing folder.
  // They may fail at any time, which is why their errors are ignored below and just leaks are
  // counted.
  std::thread flipper([&] {
    bool is_link = false;
    while (!stop) {
      // Swap flip between the folder and the link; each step is one rename.
      if (!is_link) {
        rename(flip.c_str(), real.c_str());
        rename(link.c_str(), flip.c_str());
      } else {
        rename(flip.c_str(), link.c_str());
        rename(real.c_str(), flip.c_str());
      }
      is_link = !is_link;
    }
  });
  UserFS fs = FS();
  auto sink = [](std::string* into) {
    return ByteSink([into](std::string_view b) -> Result<void> {
      into->append(b);
      return Ok();
    });
  };
  // Ends at once, so the upload goes through its open and rename steps with an empty file.
  const auto no_source = ByteSource([](char*, size_t) -> Result<size_t> { return 0; });
  struct stat before;
  ASSERT_EQ(stat(canary.c_str(), &before), 0);
  int leaks = 0;
  for (int i = 0; i < 3000; ++i) {
    if (auto t = fs.ReadText("flip/canary.txt"); t && t->starts_with("CANARY")) ++leaks;
    if (auto l = fs.List("flip")) {
      for (const Entry& e : *l) leaks += e.Size == 18 ? 1 : 0;
    }
    if (auto s = fs.Stat("flip/canary.txt"); s && s->Size == 18) ++leaks;
    if (auto o = fs.Open("flip/canary.txt")) {
      char buf[8] = {};
      if (read(o->fd.get(), buf, 6) == 6 && std::string(buf) == "CANARY") ++leaks;
    }
    (void)fs.WriteText("flip/canary.txt", "in");
    (void)fs.WriteText("flip/new.txt", "x");
    (void)fs.SaveUpload("flip", "up.txt", no_source, 10);
    (void)fs.Mkdir("flip/sub");
    (void)fs.Rename("flip/new.txt", "keep/new.txt");
    (void)fs.Rename("keep/new.txt", "flip/back.txt");
    if (auto h = fs.Search("flip", "canary", 10)) {
      for (const Entry& e : *h) leaks += e.Size == 18 ? 1 : 0;
    }
    // The files left inside flip add up to a few bytes (2 for canary.txt, 1 each for new.txt and
    // back.txt), so 18 or more means the canary was counted.
    if (auto u = fs.DiskUsage("flip"); u && u->bytes >= 18) ++leaks;
    std::string zip;
    (void)fs.ZipTo(sink(&zip), {"flip"});
    if (zip.find("CANARY") != std::string::npos) ++leaks;
    (void)fs.Tree("flip", 1);
  }
  // The flipper must have ended before the outside folder is examined, and the thread has to be
  // joined before it is destroyed.
  stop = true;
  flipper.join();
  EXPECT_EQ(leaks, 0);
  EXPECT_EQ(::zorvik::testing::ReadFileOrEmpty(canary), "CANARY-CONTENT-123");
  struct stat after;
  ASSERT_EQ(stat(canary.c_str(), &after), 0);
  // Owner and modification time reveal what the content cannot: a change of ownership through the
  // link, or a rewrite with the same bytes.
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::vector<std::string> outside_names;
  for (const auto& e : std::filesystem::directory_iterator(outside)) {
    outside_names.push_back(e.path().filename().string());
  }
  // No new.txt, back.txt, up.txt, sub or temporary file may have landed outside.
  EXPECT_THAT(outside_names, ElementsAre("canary.txt"));
}

}  // namespace
}  // namespace zorvik::files
