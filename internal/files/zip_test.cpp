/*
 * Drives ZipWriter with sinks that collect into strings and lets outside tools judge the result.
 * Build makes an archive both in memory and on disk, and Check runs unzip, zipinfo and, if
 * present, Python over the file. The last two tests use the writer directly, because they expect
 * it to fail.
 */
#include "internal/files/zip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/exec.h"
#include "testing/tempdir.h"

namespace zorvik::files {
namespace {

using ::testing::HasSubstr;

struct Built {
  std::string path;
  std::string bytes;
};

// Writes an archive through `fill` into a file of `dir`.
template <typename Fill>
Built Build(const zorvik::testing::TempDir& dir, const std::string& name, ZipLimits limits,
            Fill fill) {
  Built b;
  ZipWriter zw(
      [&](std::string_view bytes) -> Result<void> {
        b.bytes.append(bytes);
        return Ok();
      },
      limits);
  // `fill` may leave its last entry open, since Finish ends it.
  fill(zw);
  EXPECT_TRUE(zw.Finish());
  // Entry offsets come from this count, so it has to agree with what the sink received.
  EXPECT_EQ(zw.bytes_written(), b.bytes.size());
  b.path = dir.WriteFile(name, b.bytes);
  return b;
}

zorvik::testing::ExecResult Exec(const std::vector<std::string>& args) {
  return zorvik::testing::Exec(args);
}

// A pseudo-random, incompressible payload.
std::string Noise(size_t n) {
  std::string s(n, '\0');
  // Fixed, so each run sees the same bytes. It must not be zero: shifts and xors would then yield
  // zeros forever.
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

bool HasPython() { return Exec({"/usr/bin/python3", "-c", "import zipfile"}).exit_code == 0; }

// Checks the archive with unzip -t and, when present, Python's zipfile
// (which also checks every CRC), and answers zipinfo's listing.
std::string Check(const Built& b) {
  auto t = Exec({"/usr/bin/unzip", "-t", b.path});
  EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
  EXPECT_THAT(t.out, HasSubstr("No errors detected"));
  if (HasPython()) {
    // testzip answers the name of the first bad entry, or None, which the script turns into the
    // exit code.
    auto py = Exec({"/usr/bin/python3", "-c",
                   "import sys, zipfile\n"
                   "z = zipfile.ZipFile(sys.argv[1])\n"
                   "bad = z.testzip()\n"
                   "print(len(z.infolist()))\n"
                   "sys.exit(1 if bad else 0)\n",
                   b.path});
    EXPECT_EQ(py.exit_code, 0) << py.out << py.err;
  }
  auto info = Exec({"/usr/bin/zipinfo", b.path});
  EXPECT_EQ(info.exit_code, 0) << info.out << info.err;
  return info.out;
}

TEST(ZipWriterTest, FilesAndFoldersWithModes) {
  zorvik::testing::TempDir dir;
  time_t when = 1700000000;
  Built b = Build(dir, "a.zip", {}, [&](ZipWriter& zw) {
    ASSERT_TRUE(zw.AddDir("site/", when, 0755));
    ASSERT_TRUE(zw.BeginFile("site/index.html", when, 0640, 12));
    ASSERT_TRUE(zw.Write("<h1>hi</h1>\n"));
    // Never written to, so it covers a deflate stream with no input.
    ASSERT_TRUE(zw.BeginFile("site/empty", when, 0600, 0));  // ends the one before
    ASSERT_TRUE(zw.BeginFile("site/big.bin", when, 0644, 300000));
    std::string noise = Noise(300000);
    // Two uneven writes check that the CRC and the compressor carry on from one call to the next.
    ASSERT_TRUE(zw.Write(std::string_view(noise).substr(0, 1000)));
    ASSERT_TRUE(zw.Write(std::string_view(noise).substr(1000)));
    ASSERT_TRUE(zw.EndFile());
  });
  std::string info = Check(b);
  EXPECT_THAT(info, HasSubstr("drwxr-xr-x"));
  // The 0640 given to index.html, read back from the external attributes.
  EXPECT_THAT(info, HasSubstr("-rw-r-----"));
  EXPECT_THAT(info, HasSubstr("site/index.html"));
  // zipinfo counts the folder too: one folder and three files.
  EXPECT_THAT(info, HasSubstr("4 files"));
  auto out = Exec({"/usr/bin/unzip", "-p", b.path, "site/index.html"});
  EXPECT_EQ(out.out, "<h1>hi</h1>\n");
}

TEST(ZipWriterTest, EmptyArchive) {
  zorvik::testing::TempDir dir;
  Built b = Build(dir, "empty.zip", {}, [](ZipWriter&) {});
  // The end record alone: 4 for the signature, four 2-byte fields, two 4-byte fields and 2 for the
  // comment length.
  EXPECT_EQ(b.bytes.size(), 22u);
  auto t = Exec({"/usr/bin/unzip", "-t", b.path});
  // unzip reports an empty archive with its own warning status.
  EXPECT_TRUE(t.exit_code == 0 || t.exit_code == 1) << t.out << t.err;
}

// Zip64 with lowered thresholds: entries past the count limit, entries whose
// offsets and sizes pass the size limit, and an archive whose central
// directory starts past it; readers see a valid archive all the same.
TEST(ZipWriterTest, Zip64RecordsWhenTheClassicFieldsAreExceeded) {
  zorvik::testing::TempDir dir;
  // The big files are planned as zip64, 254930 against 100000. The small ones are planned at 1032
  // and stay classic, but they start behind the first big file, so their offsets need the zip64
  // extra.
  ZipLimits low{.max32 = 100000, .max16 = 1000};
  // Has to resist compression, or the first entry would not push later offsets past the limit.
  std::string noise = Noise(250000);
  Built b = Build(dir, "z64.zip", low, [&](ZipWriter& zw) {
    ASSERT_TRUE(zw.BeginFile("big-first.bin", 0, 0644, noise.size()));
    ASSERT_TRUE(zw.Write(noise));
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(zw.BeginFile("many/f" + std::to_string(i), 0, 0644, 8));
      ASSERT_TRUE(zw.Write("content" + std::to_string(i % 10)));
    }
    ASSERT_TRUE(zw.AddDir("late-dir/", 0, 0755));
    ASSERT_TRUE(zw.BeginFile("big-last.bin", 0, 0644, noise.size()));
    ASSERT_TRUE(zw.Write(noise));
  });
  // The zip64 end record and its locator are there.
  EXPECT_NE(b.bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
  // The locator's signature 0x07064b50, low byte first.
  EXPECT_NE(b.bytes.find(std::string("PK\x06\x07", 4)), std::string::npos);
  std::string info = Check(b);
  // 3000 small files, two big ones and the folder.
  EXPECT_THAT(info, HasSubstr("3003 files"));
  auto last = Exec({"/usr/bin/unzip", "-p", b.path, "big-last.bin"});
  // Compared to a bool so that a mismatch does not print 250000 bytes of noise.
  EXPECT_EQ(last.out == noise, true);
  auto small = Exec({"/usr/bin/unzip", "-p", b.path, "many/f2999"});
  // 2999 % 10 is 9.
  EXPECT_EQ(small.out, "content9");
}

TEST(ZipWriterTest, AnEntryThatOutgrowsItsPlanFails) {
  zorvik::testing::TempDir dir;
  // The hint of 10 is planned as 10 + 0 + 1024 = 1034, below 5000, so the entry starts without
  // zip64; the 20000 bytes written then exceed the limit.
  ZipLimits low{.max32 = 5000, .max16 = 1000};
  std::string out;
  ZipWriter zw(
      [&](std::string_view b) -> Result<void> {
        out.append(b);
        return Ok();
      },
      low);
  ASSERT_TRUE(zw.BeginFile("grew", 0, 0644, 10));
  // Write still succeeds, as sizes are checked only when the entry ends.
  ASSERT_TRUE(zw.Write(Noise(20000)));
  auto end = zw.EndFile();
  ASSERT_FALSE(end);
  EXPECT_THAT(end.error().message(), HasSubstr("grew past its planned size"));
}

TEST(ZipWriterTest, SinkErrorsStopTheWriter) {
  int calls = 0;
  ZipWriter zw([&](std::string_view) -> Result<void> {
    // A folder makes a single sink call, its header, so "a/" passes and "b/" meets the error.
    if (++calls > 1) return Fail(Errorf("client gone"));
    return Ok();
  });
  ASSERT_TRUE(zw.AddDir("a/", 0, 0755));
  auto r = zw.AddDir("b/", 0, 0755);
  ASSERT_FALSE(r);
  // The sink's own error reaches the caller unchanged.
  EXPECT_EQ(r.error().message(), "client gone");
}

}  // namespace
}  // namespace zorvik::files
