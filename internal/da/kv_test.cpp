/*
 * Exercises the key=value, list, record-list, number and atomic-write helpers against real files
 * in a temporary directory and against literal text. The parsing tests are mostly tables of cases:
 * each case goes through the parser, and the result is compared as a value or as its text form, so
 * order and content are checked together. The writing tests read the target back after a success
 * or a refusal and look for leftover dot files. Tests that pass a `so_far` argument pin what a
 * caller still receives when a read or a decode fails part way.
 */
#include "internal/da/kv.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "internal/base/strings.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using testing::ReadFileOrEmpty;
using testing::TempDir;

// Uses lstat, so a symbolic link would report its own mode and not that of its target. The mask
// keeps the permission, set-id and sticky bits and drops the file type. EXPECT is used because
// ASSERT needs a void function; after a failed lstat the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Names in `dir` that start with "." (temporary files of WriteFileAtomic).
std::vector<std::string> DotFiles(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // Only "." and ".." are excluded, so a leftover named like ".f.tmp-<n>" is reported whatever
    // its number is.
    if (n != "." && n != ".." && n.front() == '.') out.push_back(n);
  }
  ::closedir(d);
  return out;
}

// Bytes writes in stored order and ends each pair with a line feed, so one string comparison
// covers key order, values and the skipping of lines. That is why "a=1\nb=2" is expected back with
// a final line feed.
TEST(KvParse, Lines) {
  struct Case {
    std::string name, text, want_bytes;
  };
  // In the first case "a" takes position one with "1", "b" follows, and the second "a" only
  // replaces the value: "a=3\nb=2\n". A leading space makes " #c=1" an ordinary pair, because only
  // the first byte of the line decides whether it is a comment.
  const Case cases[] = {
      {"repeated key keeps first position, last value", "a=1\nb=2\na=3\n", "a=3\nb=2\n"},
      {"further = belong to the value", "x=y=z\n", "x=y=z\n"},
      {"line without = is a key with empty value", "flag\n", "flag=\n"},
      {"space then # is a key", " #c=1\n", " #c=1\n"},
      {"comments and empty lines skipped", "#c=1\n\n\na=1\n#\n", "a=1\n"},
      {"CRLF reads like LF", "a=1\r\nb=2\r\n", "a=1\nb=2\n"},
      {"every trailing CR removed", "a=1\r\r\n", "a=1\n"},
      {"last line without line feed counts", "a=1\nb=2", "a=1\nb=2\n"},
      {"keys and values not trimmed", " a = 1 \n", " a = 1 \n"},
      {"empty key", "=v\n", "=v\n"},
      {"empty text", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kv = ParseKV(c.text);
    ASSERT_TRUE(kv.has_value()) << kv.error().message();
    EXPECT_EQ(kv->Bytes(), c.want_bytes);
  }
}

// Only carriage returns at the end of a line are stripped; the one in "1\r2" stays in the value.
// Reading is lenient and writing is strict, so text that parses may still be refused by Bytes.
TEST(KvParse, InnerCarriageReturnIsReadButNotWrittenBack) {
  KV kv = ParseKV("a=1\r2\n").value();
  EXPECT_EQ(kv.Get("a"), "1\r2");
  ASSERT_FALSE(kv.Bytes().has_value());
  EXPECT_EQ(kv.Bytes().error().message(), "value of \"a\" holds a carriage return");
}

TEST(KvParse, RepeatedKeyOrder) {
  KV kv = ParseKV("a=1\nb=2\na=3\n").value();
  EXPECT_EQ(kv.Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(kv.Get("a"), "3");
  EXPECT_EQ(kv.Len(), 2u);
}

TEST(KvAccess, GetLookupDefault) {
  KV kv = ParseKV("webserver=\nport=2222\n").value();
  EXPECT_EQ(kv.GetDefault("webserver", "apache"), "");
  EXPECT_EQ(kv.GetDefault("missing", "apache"), "apache");
  EXPECT_EQ(kv.Get("missing"), "");
  EXPECT_EQ(kv.Lookup("webserver"), std::optional<std::string>(""));
  EXPECT_EQ(kv.Lookup("missing"), std::nullopt);
  EXPECT_TRUE(kv.Has("webserver"));
  EXPECT_FALSE(kv.Has("Port"));  // case-sensitive
  // The map is ordered by key, so "port" comes first here although "webserver" comes first in the
  // text.
  EXPECT_EQ(kv.Map(), (std::map<std::string, std::string>{{"port", "2222"}, {"webserver", ""}}));
}

TEST(KvAccess, SetDeleteKeepOrder) {
  KV kv = NewKV();
  EXPECT_EQ(kv.Len(), 0u);
  kv.Set("c", "1");
  kv.Set("a", "2");
  kv.Set("b", "3");
  kv.Set("c", "4");  // existing key keeps its place
  EXPECT_EQ(kv.Bytes(), "c=4\na=2\nb=3\n");
  kv.Delete("a");
  kv.Delete("absent");
  EXPECT_EQ(kv.Keys(), (std::vector<std::string>{"c", "b"}));
  EXPECT_FALSE(kv.Has("a"));
  kv.Set("a", "5");  // re-added at the end
  EXPECT_EQ(kv.Bytes(), "c=4\nb=3\na=5\n");
}

// Bytes compare as unsigned values: "B" (0x42) sorts before "a" (0x61), and the UTF-8 key starting
// with 0xC3 sorts after "z" (0x7A). A signed comparison would move that key to the front. Bytes,
// by contrast, keeps the order of the text.
TEST(KvAccess, BytesSortedByteOrder) {
  KV kv = ParseKV("b=1\na=2\nB=3\n\xc3\xa9=4\nz=5\n").value();
  EXPECT_EQ(kv.BytesSorted(), "B=3\na=2\nb=1\nz=5\n\xc3\xa9=4\n");
  EXPECT_EQ(kv.Bytes(), "b=1\na=2\nB=3\n\xc3\xa9=4\nz=5\n");
  EXPECT_EQ(NewKV().BytesSorted(), "");
  EXPECT_EQ(NewKV().Bytes(), "");
}

TEST(KvIsTrue, Values) {
  struct Case {
    std::string in;
    bool want;
  };
  // The trimmed, lower-cased text has to match a whole word: "TRUE\n" passes, while "y" and "yes
  // please" do not, so neither an abbreviation nor a matching prefix is enough.
  const Case cases[] = {
      {" YES ", true},  {"On", true},  {"enabled", true},     {"1", true},   {"true", true},
      {"TRUE\n", true}, {"y", false},  {"2", false},          {"ok", false}, {"", false},
      {"off", false},   {"no", false}, {"yes please", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTrue(c.in), c.want) << Quote(c.in);
  KV kv = ParseKV("a=on\nb=off\n").value();
  EXPECT_TRUE(kv.Bool("a"));
  EXPECT_FALSE(kv.Bool("b"));
  EXPECT_FALSE(kv.Bool("missing"));
}

TEST(KvFiles, ReadAndWrite) {
  TempDir dir;
  // The text mixes a CRLF line, a comment and a last line without a line feed. The comment is not
  // kept in the KV, so a read followed by a write drops it from the file.
  std::string p = dir.WriteFile("user.conf", "name=bob\r\nusertype=user\n# c\nbandwidth=5");
  KV kv = ReadKV(p).value();
  EXPECT_EQ(kv.Bytes(), "name=bob\nusertype=user\nbandwidth=5\n");

  // Appended last but written first: WriteKV sorts by byte value and "Z" (0x5A) precedes the
  // lower-case letters.
  kv.Set("Zeta", "1");
  ASSERT_TRUE(WriteKV(p, kv, 0640).has_value());
  EXPECT_EQ(ReadFileOrEmpty(p), "Zeta=1\nbandwidth=5\nname=bob\nusertype=user\n");
  EXPECT_EQ(ModeOf(p), 0640u);

  std::string empty = dir.Path("empty.conf");
  // An empty KV still creates its file, with zero bytes and no lone line feed.
  ASSERT_TRUE(WriteKV(empty, NewKV(), 0644).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(empty.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// Nothing stored through the key=value writers can add a line or a key: what
// the format cannot carry fails every text form and WriteKV leaves the file
// byte for byte as it was.
TEST(KvWrite, RefusesWhatTheFormatCannotCarry) {
  using namespace std::string_literals;
  struct Case {
    std::string key, value, want;
  };
  const Case cases[] = {
      {"ips", "127.0.0.1\0"s, "value of \"ips\" holds a NUL byte"},
      {"ips", "1.2.3.4\nadmin=yes", "value of \"ips\" holds a line feed"},
      {"ips", "1.2.3.4\r", "value of \"ips\" holds a carriage return"},
      {"a\nb", "1", "key \"a\\nb\" holds a line feed"},
      {"a\rb", "1", "key \"a\\rb\" holds a carriage return"},
      {"a\0b"s, "1", "key \"a\\x00b\" holds a NUL byte"},
      {"usertype=admin", "1", "key \"usertype=admin\" holds \"=\""},
      {"#hidden", "1", "key \"#hidden\" starts with \"#\""},
  };
  TempDir dir;
  const std::string before = "name=bob\nzeta=1\n";
  const std::string p = dir.WriteFile("user.conf", before, 0600);
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.key) + " " + Quote(c.value));
    // Read afresh for each case, so the key refused in one round is not still present in the next
    // one and reported in its place.
    KV kv = ReadKV(p).value();
    kv.Set(c.key, c.value);
    // With a single unacceptable pair in the KV, both orders meet the same one first, so both text
    // forms must give the same message.
    for (const Result<std::string>& text : {kv.Bytes(), kv.BytesSorted()}) {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error().message(), c.want);
    }
    auto wrote = WriteKV(p, kv, 0600);
    ASSERT_FALSE(wrote.has_value());
    EXPECT_EQ(wrote.error().message(), c.want);
    // The text is built before the writer is called, so a refusal must leave the target's bytes
    // alone and create no temporary file.
    EXPECT_EQ(ReadFileOrEmpty(p), before);
    EXPECT_TRUE(DotFiles(dir.path()).empty()) << "no temporary file left";
  }

  // What the format carries: "=" and "#" inside values, an empty key, a
  // "#" after the first byte of a key.
  KV fine;
  // Reading cuts at the first "=", so "a=x=y#z" splits into "a" and "x=y#z" again. This is why "="
  // is refused in keys but allowed in values.
  fine.Set("a", "x=y#z");
  fine.Set("", "v");
  fine.Set("b#", "");
  EXPECT_EQ(fine.BytesSorted().value(), "=v\na=x=y#z\nb#=\n");
  // Compares maps, not text, so the round trip is judged on pairs alone and not on their order.
  EXPECT_EQ(ParseKV(fine.Bytes().value()).value().Map(), fine.Map());
}

TEST(KvFiles, OpenErrors) {
  TempDir dir;
  std::string missing = dir.Path("missing.conf");

  KV partial;
  // A leftover key shows that `so_far` is reset even when the file cannot be opened; otherwise a
  // caller could take old keys for keys read from this file.
  partial.Set("stale", "1");
  auto kv = ReadKV(missing, &partial);
  ASSERT_FALSE(kv.has_value());
  EXPECT_TRUE(IsNotExist(kv.error()));
  EXPECT_EQ(kv.error().message(), "open " + missing + ": no such file or directory");
  EXPECT_EQ(partial.Len(), 0u);

  auto opt = ReadKVOptional(missing);
  ASSERT_TRUE(opt.has_value());
  EXPECT_EQ(opt->Len(), 0u);

  // A directory opens but does not read: not a missing file.
  std::string d = dir.MkdirAll("sub");
  // ReadKVOptional forgives a missing file and nothing else. Opening the directory succeeds and
  // the read fails, so the error must reach the caller and not turn into an empty KV.
  auto bad = ReadKVOptional(d);
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(IsNotExist(bad.error()));
  EXPECT_EQ(bad.error().message(), "read " + d + ": is a directory");
}

// Line limits, checked with generated data: a line just under the limit reads,
// a line at the limit ends the read and keeps what came before.
TEST(KvLimits, KeyValueLineLimit) {
  // "big=" takes 4 bytes, so a value of kMaxKVLine - 5 bytes makes a line of 16777215 bytes, one
  // under the limit of 16777216. The line feed is not counted.
  const std::string ok_line = "big=" + std::string(kMaxKVLine - 5, 'x');    // kMaxKVLine-1 bytes
  const std::string long_line = "big=" + std::string(kMaxKVLine - 4, 'x');  // kMaxKVLine bytes

  auto ok = ParseKV("a=1\n" + ok_line + "\nb=2\n");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->Len(), 3u);
  EXPECT_EQ(ok->Get("big").size(), kMaxKVLine - 5);

  KV so_far;
  // Parsing stops at the long line and does not skip it: "b=2" after it is not read, and `so_far`
  // holds "a" alone.
  auto bad = ParseKV("a=1\n" + long_line + "\nb=2\n", &so_far);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(so_far.Keys(), std::vector<std::string>{"a"});
  EXPECT_EQ(ParseKV("a=1\n" + long_line).has_value(), false);  // last line without LF too

  TempDir dir;
  // The same limit is checked again through a file, because ReadKV streams its input line by line
  // while ParseKV has the whole text in memory.
  std::string p = dir.WriteFile("big.conf", "a=1\n" + ok_line + "\n");
  auto file_ok = ReadKV(p);
  ASSERT_TRUE(file_ok.has_value()) << file_ok.error().message();
  EXPECT_EQ(file_ok->Get("big").size(), kMaxKVLine - 5);

  std::string q = dir.WriteFile("toobig.conf", "a=1\nb=2\n" + long_line + "\nc=3\n");
  KV file_so_far;
  auto file_bad = ReadKVOptional(q, &file_so_far);
  ASSERT_FALSE(file_bad.has_value());
  EXPECT_EQ(file_bad.error().message(), "read " + q + ": line too long");
  EXPECT_EQ(file_so_far.Keys(), (std::vector<std::string>{"a", "b"}));
}

TEST(KvLimits, ListLineLimit) {
  TempDir dir;
  // An entry of 65535 bytes, one below kMaxListLine, is accepted. The `bad` list below has one of
  // 65536 bytes, which ends the read, so "c" after it is lost while "a" and "b" are kept.
  std::string ok = dir.WriteFile("ok.list", "a\n" + std::string(kMaxListLine - 1, 'd') + "\n");
  auto entries = ReadList(ok);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].size(), kMaxListLine - 1);

  std::string bad = dir.WriteFile("bad.list", "a\nb\n" + std::string(kMaxListLine, 'd') + "\nc\n");
  std::vector<std::string> so_far;
  auto res = ReadList(bad, &so_far);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(so_far, (std::vector<std::string>{"a", "b"}));
}

TEST(KvLimits, RecordListLineLimit) {
  TempDir dir;
  // "big=v=" is 6 bytes, which brings the line to exactly kMaxKVLine. The name counts towards the
  // limit as well as the encoded record.
  std::string long_line = "big=v=" + std::string(kMaxKVLine - 6, 'x');
  std::string p = dir.WriteFile("r.list", "a=x=1\n" + long_line + "\nb=x=2\n");
  RecordList so_far;
  auto res = ReadRecordList(p, &so_far);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "read " + p + ": line too long");
  EXPECT_EQ(so_far.Names, std::vector<std::string>{"a"});
}

TEST(KvList, Read) {
  TempDir dir;
  // "  b \r" is trimmed to "b", and the line with only a tab becomes empty and is dropped. "#c"
  // stays, since list files have no comments.
  std::string p = dir.WriteFile("domains.list", "a\n\n  b \r\n#c\n\t\n");
  EXPECT_EQ(ReadList(p).value(), (std::vector<std::string>{"a", "b", "#c"}));
  EXPECT_EQ(ReadList(dir.Path("missing.list")).value(), std::vector<std::string>{});
  auto bad = ReadList(dir.MkdirAll("d"));
  EXPECT_FALSE(bad.has_value());
}

TEST(KvList, JoinLines) {
  using namespace std::string_literals;
  EXPECT_EQ(joinLines({}), "");
  EXPECT_EQ(joinLines({"a"}), "a\n");
  EXPECT_EQ(joinLines({"a", "b"}), "a\nb\n");

  struct Case {
    std::string entry, want;
  };
  const Case bad[] = {
      {"10.0.0.1\n10.0.0.2", "entry \"10.0.0.1\\n10.0.0.2\" holds a line feed"},
      {"a\rb", "entry \"a\\rb\" holds a carriage return"},
      {"a\0"s, "entry \"a\\x00\" holds a NUL byte"},
  };
  for (const Case& c : bad) {
    // The valid entry in front shows that one bad entry fails the whole join and no partial text
    // is returned.
    auto got = joinLines({"ok", c.entry});
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(KvRecord, Parse) {
  struct Case {
    std::string name, text;
    Record want;
    std::string want_err;  // "" for success
  };
  // Pairs are split at "&" only. In "a=1;b=2&c=3" the first pair is therefore "a=1;b=2", which is
  // dropped as a whole and leaves just "c". In the last case both pairs fail, and the error
  // reported is that of the first.
  const Case cases[] = {
      {"plus and %20 are spaces",
       "name=Bob+Smith&ip=10.0.0.1&x=a%20b",
       {{"ip", {"10.0.0.1"}}, {"name", {"Bob Smith"}}, {"x", {"a b"}}},
       ""},
      {"repeated key keeps value order", "a=2&a=1", {{"a", {"2", "1"}}}, ""},
      {"pair without = is an empty value", "flag&b=", {{"b", {""}}, {"flag", {""}}}, ""},
      {"empty pairs skipped", "&&a=1&", {{"a", {"1"}}}, ""},
      {"escapes in keys, either hex case", "%41=%4a%4A", {{"A", {"JJ"}}}, ""},
      {"further = in value", "a=b=c", {{"a", {"b=c"}}}, ""},
      {"empty", "", {}, ""},
      {"bad escape skips the pair, goes on",
       "a=%zz&b=1",
       {{"b", {"1"}}},
       "invalid URL escape \"%zz\""},
      {"short escape", "b=1&a=%2", {{"b", {"1"}}}, "invalid URL escape \"%2\""},
      {"bad escape in key", "%g1=1", {}, "invalid URL escape \"%g1\""},
      {"semicolon", "a=1;b=2&c=3", {{"c", {"3"}}}, "invalid semicolon separator in query"},
      {"first error wins", "a=%zz&b=1;c", {}, "invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record so_far;
    auto rec = ParseRecord(c.text, &so_far);
    if (c.want_err.empty()) {
      ASSERT_TRUE(rec.has_value()) << rec.error().message();
      EXPECT_EQ(*rec, c.want);
    } else {
      ASSERT_FALSE(rec.has_value());
      EXPECT_EQ(rec.error().message(), c.want_err);
    }
    // Checked after success and failure alike: `so_far` receives the decoded pairs in both
    // outcomes, so `want` describes it even when an error is expected.
    EXPECT_EQ(so_far, c.want);
  }
}

TEST(KvRecord, Encode) {
  struct Case {
    Record rec;
    std::string want;
  };
  const Case cases[] = {
      {{{"name", {"Bob Smith"}}, {"ip", {"10.0.0.1"}}}, "ip=10.0.0.1&name=Bob+Smith"},
      {{{"a", {"2", "1"}}}, "a=2&a=1"},
      {{{"k y", {"a&b=c/\xc3\xa9~-_.%+"}}}, "k+y=a%26b%3Dc%2F%C3%A9~-_.%25%2B"},
      {{{"B", {"1"}}, {"a", {""}}}, "B=1&a="},
      {{{"none", {}}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeRecord(c.rec), c.want);
    // A key with no values encodes to "" and would decode to an empty record, losing the key. The
    // round trip is therefore checked only where there is text.
    if (!c.want.empty()) {
      auto back = ParseRecord(c.want);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, c.rec) << c.want;
    }
  }
  EXPECT_EQ(RecordValue({{"a", {"1", "2"}}}, "a"), "1");
  EXPECT_EQ(RecordValue({{"a", {}}}, "a"), "");
  EXPECT_EQ(RecordValue({}, "a"), "");
}

TEST(KvRecordList, ReadAndWrite) {
  TempDir dir;
  // The second "bob" line replaces the whole record and does not merge into it: "name" is gone and
  // only the new "ip" remains, still in first position. " sp =x=1" is cut at its first "=", giving
  // the untrimmed name " sp " and the record "x=1".
  std::string p = dir.WriteFile("show_all_users.cache",
                                "bob=name=Bob+Smith&ip=10.0.0.1\r\n"
                                "# comment=x\n"
                                "no equals sign\n"
                                "\n"
                                "amy=a=1\n"
                                "bob=ip=10.0.0.2\n"
                                " sp =x=1\n");
  RecordList list = ReadRecordList(p).value();
  EXPECT_EQ(list.Names, (std::vector<std::string>{"bob", "amy", " sp "}));
  ASSERT_NE(list.Get("bob"), nullptr);
  EXPECT_EQ(*list.Get("bob"), (Record{{"ip", {"10.0.0.2"}}}));
  EXPECT_EQ(list.Get("nobody"), nullptr);
  EXPECT_EQ(list.Bytes(), "bob=ip=10.0.0.2\namy=a=1\n sp =x=1\n");

  RecordList first =
      ReadRecordList(dir.WriteFile("one", "bob=name=Bob+Smith&ip=10.0.0.1\n")).value();
  EXPECT_EQ(RecordValue(*first.Get("bob"), "name"), "Bob Smith");
  // Encoding sorts the keys of a record, so "ip" now precedes "name" although the file had them
  // the other way round.
  EXPECT_EQ(first.Bytes(), "bob=ip=10.0.0.1&name=Bob+Smith\n");

  EXPECT_TRUE(ReadRecordList(dir.Path("missing")).value().Names.empty());
}

TEST(KvRecordList, BadRecordFailsWholeFile) {
  TempDir dir;
  std::string p = dir.WriteFile("tickets.list", "a=x=1\nbo\"b=x=%zz\nc=x=2\n");
  // Unlike a line that is too long, a record that does not decode leaves `so_far` empty, even
  // though "a" before it was valid. The quote inside the second name checks that the message
  // escapes it.
  RecordList so_far;
  auto res = ReadRecordList(p, &so_far);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), p + ": bad record \"bo\\\"b\": invalid URL escape \"%zz\"");
  EXPECT_TRUE(so_far.Names.empty());
}

// Record names are written as they stand; the records themselves are
// URL-encoded and carry any byte.
TEST(KvRecordList, RefusesNamesTheFormatCannotCarry) {
  using namespace std::string_literals;
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"bob\nadmin", "name \"bob\\nadmin\" holds a line feed"},
      {"bob\r", "name \"bob\\r\" holds a carriage return"},
      {"bob\0"s, "name \"bob\\x00\" holds a NUL byte"},
      {"bob=x", "name \"bob=x\" holds \"=\""},
      {"#bob", "name \"#bob\" starts with \"#\""},
  };
  for (const Case& c : cases) {
    RecordList list;
    list.Set("amy", {{"k", {"1"}}});
    list.Set(c.name, {{"k", {"2"}}});
    auto text = list.Bytes();
    ASSERT_FALSE(text.has_value()) << c.want;
    EXPECT_EQ(text.error().message(), c.want);
  }

  TempDir dir;
  RecordList list;
  // Everything the line format refuses in a name is allowed in a record, because escaping removes
  // it: the line feed becomes %0A and the NUL byte %00. The two values give two pairs with the
  // same key, and reading restores both in order.
  const Record odd = {{"k\n\0"s, {"a\r\nb\0"s, "&=;%#"}}};
  list.Set("bob", odd);
  const std::string text = list.Bytes().value();
  EXPECT_EQ(text, "bob=k%0A%00=a%0D%0Ab%00&k%0A%00=%26%3D%3B%25%23\n");
  RecordList back = ReadRecordList(dir.WriteFile("r.list", text)).value();
  EXPECT_EQ(*back.Get("bob"), odd);
}

TEST(KvRecordList, SetDelete) {
  RecordList list;
  list.Set("b", {{"k", {"1"}}});
  list.Set("a", {{"k", {"2"}}});
  // Setting "b" again keeps its place ahead of "a". The empty record of "c" still writes its line,
  // "c=", so the name is not lost.
  list.Set("b", {{"k", {"3"}}});
  list.Set("c", {});
  EXPECT_EQ(list.Bytes(), "b=k=3\na=k=2\nc=\n");
  list.Delete("b");
  list.Delete("absent");
  EXPECT_EQ(list.Names, (std::vector<std::string>{"a", "c"}));
  // Names and Records have to change together; Bytes and Get would disagree if Delete removed the
  // name from only one of them.
  EXPECT_EQ(list.Records.size(), 2u);
  EXPECT_EQ(list.Get("b"), nullptr);
}

TEST(KvNumbers, ReadNumber) {
  struct Case {
    std::string content;
    std::optional<int64_t> want;  // nullopt: error
  };
  // Digits at the start are enough, so "42abc" gives 42, but a lone sign or no digits is an error.
  // One above INT64_MAX is an error too. parseInt differs on both points: it gives 0 for trailing
  // text and clamps when out of range.
  const Case cases[] = {
      {"  42\n", 42},
      {"42abc", 42},
      {"-7", -7},
      {"+3\n", 3},
      {"9223372036854775807", INT64_MAX},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"x42", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.content));
    std::string p = dir.WriteFile("n.number", c.content);
    auto n = ReadNumber(p);
    if (c.want) {
      ASSERT_TRUE(n.has_value()) << n.error().message();
      EXPECT_EQ(*n, *c.want);
    } else {
      EXPECT_FALSE(n.has_value());
    }
  }
  auto missing = ReadNumber(dir.Path("none.number"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST(KvNumbers, ReadTrimmed) {
  TempDir dir;
  EXPECT_EQ(ReadTrimmed(dir.WriteFile("t", "  hello world \r\n")).value(), "hello world");
  // An empty file is a valid empty value; only a missing file is an error, so a caller can tell
  // the two apart.
  EXPECT_EQ(ReadTrimmed(dir.WriteFile("e", "")).value(), "");
  auto missing = ReadTrimmed(dir.Path("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST(KvNumbers, ParseInt) {
  struct Case {
    std::string in;
    int64_t want;
  };
  // The whole trimmed text must be a number, so "12abc" and "1.5" give 0 and not a leading part.
  // "007" is read as decimal. One step past either end of the 64-bit range gives that end, as
  // 9223372036854775808 gives INT64_MAX.
  const Case cases[] = {
      {"42", 42},
      {" -5 \n", -5},
      {"+7", 7},
      {"007", 7},
      {"word", 0},
      {"", 0},
      {"12abc", 0},
      {"1.5", 0},
      {"+", 0},
      {"--1", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(parseInt(c.in), c.want) << Quote(c.in);
}

TEST(KvNumbers, ParseFloat) {
  struct Case {
    std::string in;
    double want;
  };
  // Values too large for a double become infinity with their sign, not 0. Hexadecimal and NaN
  // spellings count as "not a number", and a second sign, as in "+-1", is refused.
  const Case cases[] = {
      {"", 0},
      {"2.5", 2.5},
      {" -1e3 ", -1000},
      {"+1.5", 1.5},
      {".5", 0.5},
      {"7", 7},
      {"word", 0},
      {"1.5x", 0},
      {"+-1", 0},
      {"1e999", HUGE_VAL},
      {"-1e999", -HUGE_VAL},
      {"nan(1)", 0},
      {"0x10", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFloat(c.in), c.want) << Quote(c.in);
}

TEST(KvWriteFileAtomic, CreatesWithExactMode) {
  TempDir dir;
  std::string p = dir.Path("new.conf");
  // Under this umask a file created with 0664 would end up as 0640, so the exact mode can only
  // come from a later chmod. The umask belongs to the whole process, so it is restored before the
  // first ASSERT, which could leave the test early.
  mode_t old = ::umask(027);
  auto res = WriteFileAtomic(p, "hello\n", 0664);
  ::umask(old);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(ReadFileOrEmpty(p), "hello\n");
  EXPECT_EQ(ModeOf(p), 0664u);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(DotFiles(dir.path()).empty());
}

TEST(KvWriteFileAtomic, ReplacesContentAndMode) {
  TempDir dir;
  // The old content is longer than the new, so writing in place without truncating would leave a
  // tail behind. The mode also changes, showing that it comes from the argument and not from the
  // file replaced.
  std::string p = dir.WriteFile("f", "old content that is longer\n", 0644);
  ASSERT_TRUE(WriteFileAtomic(p, "new\n", 0600).has_value());
  EXPECT_EQ(ReadFileOrEmpty(p), "new\n");
  EXPECT_EQ(ModeOf(p), 0600u);
  ASSERT_TRUE(WriteFileAtomic(p, "", 0640).has_value());
  EXPECT_EQ(ReadFileOrEmpty(p), "");
  EXPECT_EQ(ModeOf(p), 0640u);
  EXPECT_TRUE(DotFiles(dir.path()).empty());
}

TEST(KvWriteFileAtomic, MissingDirectory) {
  TempDir dir;
  std::string p = dir.Path("nodir/f");
  auto res = WriteFileAtomic(p, "x", 0644);
  ASSERT_FALSE(res.has_value());
  // The parent directory is not created, so the first step, opening the temporary file, fails.
  // Only the start and the end of the message are compared, because the number in the temporary
  // name varies.
  EXPECT_TRUE(res.error().message().starts_with("create temp for " + p + ": open " +
                                                dir.Path("nodir/.f.tmp-")))
      << res.error().message();
  EXPECT_TRUE(res.error().message().ends_with(": no such file or directory"));
  EXPECT_TRUE(IsNotExist(res.error()));
  struct stat st {};
  EXPECT_NE(::stat(dir.Path("nodir").c_str(), &st), 0);
}

TEST(KvWriteFileAtomic, ReplacesSymlinkNotItsTarget) {
  TempDir dir;
  std::string target = dir.WriteFile("elsewhere", "keep\n", 0644);
  std::string link = dir.Path("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(link, "new\n", 0600).has_value());
  struct stat st {};
  // lstat looks at the path itself; stat would follow a surviving link and report a regular file
  // either way.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFileOrEmpty(link), "new\n");
  EXPECT_EQ(ReadFileOrEmpty(target), "keep\n");
  EXPECT_EQ(ModeOf(target), 0644u);
}

TEST(KvWriteFileAtomic, RenameFailureLeavesTargetAndNoTemp) {
  TempDir dir;
  // A regular file cannot be renamed over a directory, so the write gets as far as its rename and
  // fails there. By then the temporary file is complete, which makes this the case that checks its
  // removal.
  std::string p = dir.MkdirAll("target");
  dir.WriteFile("target/inside", "x");
  auto res = WriteFileAtomic(p, "data", 0644);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(
      res.error().message().starts_with("rename " + p + ": rename " + dir.Path(".target.tmp-")))
      << res.error().message();
  EXPECT_EQ(ReadFileOrEmpty(dir.Path("target/inside")), "x");
  EXPECT_TRUE(DotFiles(dir.path()).empty());
}

TEST(KvWriteFileAtomic, ConcurrentWritersLeaveOneWholeFile) {
  TempDir dir;
  std::string p = dir.Path("shared");
  std::vector<std::string> contents;
  // Four contents of 100000 equal letters each, so a mix of two writers or a short file matches
  // none of them. The vector is filled before the threads start and not changed afterwards,
  // because they hold references to its strings.
  for (char c = 'a'; c < 'e'; ++c) contents.push_back(std::string(100000, c));
  std::vector<std::thread> writers;
  for (const std::string& content : contents) {
    writers.emplace_back([&p, &content] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(WriteFileAtomic(p, content, 0644).has_value());
    });
  }
  for (int i = 0; i < 50; ++i) {
    std::string now = ReadFileOrEmpty(p);
    if (now.empty()) continue;  // not created yet
    // EXPECT and not ASSERT: returning from here would destroy threads that are not yet joined,
    // which ends the whole process.
    EXPECT_NE(std::find(contents.begin(), contents.end(), now), contents.end());
  }
  for (auto& t : writers) t.join();
  EXPECT_NE(std::find(contents.begin(), contents.end(), ReadFileOrEmpty(p)), contents.end());
  EXPECT_TRUE(DotFiles(dir.path()).empty());
}

}  // namespace
}  // namespace zorvik::da
