/*
 * Runs Syncer's checksum lookup, downloads, disk-space check and version fetch against an
 * in-process HTTPS server and a temporary destination directory. A test scripts replies by path,
 * calls one Syncer method, then compares both the result or exact error text and what is left on
 * disk. The fake clock is installed before any request, so the pause between requests to one host
 * costs no real time. Error messages are matched word for word in most places, so rewording one in
 * the Syncer code breaks these tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/base/strings.h"
#include "internal/repo/repo_testutil.h"

namespace zorvik::repo {
namespace {

using ::testing::HasSubstr;

// Hashes in one call and prints lower-case hex, the form in which the tests expect digests back:
// 64 characters for SHA-256, 128 for SHA-512.
std::string Hex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  std::string s;
  // The width of two keeps leading zeros: byte 10 becomes "0a", not "a", so the length stays twice
  // the digest size.
  for (unsigned int i = 0; i < n; ++i) s += fmt::format("{:02x}", out[i]);
  return s;
}

std::string ToUpper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Entries of a directory (names), sorted.
std::vector<std::string> Entries(const std::string& dir) {
  // With the error_code overload a missing directory gives an empty list instead of an exception,
  // so an empty result alone does not prove that the directory exists.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets callers compare against a fixed vector.
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets its own server, Syncer, clock and empty destination, so neither stored files nor
// the per-host request state carry over from one test to the next.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TrustTestCA();
    clock_.Install(s_);
    // The predicate accepts every URL: the address rules are not the subject here, and FetchTest
    // installs a stricter one.
    s_.client = NewCurlClient(std::chrono::seconds(30), [](std::string_view) { return true; });
    s_.Dest = dest_.path();
    // One byte of headroom keeps ordinary downloads from depending on how full the test machine's
    // disk is; SpaceCheck sets its own figures.
    s_.MinFree = 1;
  }

  ScriptedServer server_;
  Syncer s_;
  FakeTime clock_;
  Context ctx_;
  testing::TempDir dest_;
};

// Feeds fetchSum one checksum file per case, always asking for x.tar.gz, to pin down which hash
// wins when several are listed.
TEST_F(DownloadTest, FetchSumForms) {
  // The strings have the lengths of real digests in hex, 64 and 128 digits. The upper-case C lets
  // the SHA-512 case show that the result is lower-cased.
  const std::string a(64, 'a'), b(64, 'b'), c(128, 'C');
  struct Case {
    std::string body;
    std::string want;
  };
  // Where b stands first for x.tar.gz.asc, that line also contains "x.tar.gz". Expecting a proves
  // that an exact name beats an earlier substring match. The substring match counts only when no
  // line names the file exactly, and two hashes for other names give an error rather than a guess.
  const Case cases[] = {
      {a + "\n", a},                                                       // hash only
      {b + "  x.tar.gz.asc\n" + a + "  x.tar.gz\n", a},                    // exact name first
      {b + " *other\n" + a + " *x.tar.gz\n", a},                           // binary-mode marker
      {"SHA256 (x.tar.gz.asc) = " + b + "\nSHA256 (x.tar.gz) = " + a, a},  // BSD form
      {"see x.tar.gz: " + b + "\n" + a + "  y\n", b},                      // substring rule
      {c + "  x.tar.gz\n", ToLower(c)},                                    // SHA-512, lower-cased
      {a + "  y\n" + b + "  z\n", "error: no checksum for x.tar.gz in {url}"},
      {"nothing here\n", "error: no checksum for x.tar.gz in {url}"},
  };
  int i = 0;
  for (const Case& cs : cases) {
    // A new path per case (/sums0, /sums1 and so on) keeps the bodies apart on the shared server.
    const std::string target = "/sums" + std::to_string(i++);
    server_.Body(target, cs.body);
    auto r = s_.fetchSum(ctx_, server_.URL(target), "x.tar.gz");
    // Success and failure are folded into one string so that a single comparison covers both; the
    // "error: " prefix keeps a message from passing as a hash.
    std::string got = r ? *r : "error: " + r.error().message();
    std::string want = cs.want;
    // The server's address is known only at run time, so the table holds a five-character
    // placeholder that is filled in here.
    if (auto p = want.find("{url}"); p != std::string::npos)
      want.replace(p, 5, server_.URL(target));
    EXPECT_EQ(got, want) << cs.body;
  }
}

// Checks that a good file is stored with its size, SHA-256, source URL and mode, and that each
// failure leaves the destination directory empty.
TEST_F(DownloadTest, VerifiesAndStoresOnlyGoodFiles) {
  const std::string data = "tarball bytes";
  // Both digests are computed here from the same bytes, independently of the download code. The
  // result is compared with the SHA-256 even when the expected value was a SHA-512.
  const std::string sha256 = Hex(EVP_sha256(), data);
  const std::string sha512 = Hex(EVP_sha512(), data);
  server_.Body("/f", data);
  server_.Status("/gone", 404);
  server_.Status("/busy", 503);
  server_.Body("/fallback", data);
  // Announces 100 bytes but sends 90, so the connection ends early; the download must report the
  // shortfall and not keep the 90 bytes.
  server_.On("/short", [&](const testing::TestRequest&) {
    return testing::TestReply{.body = std::string(90, 'x'), .length = 100};
  });
  server_.On("/nolength", [&](const testing::TestRequest&) {
    return testing::TestReply{.body = data, .length = -2};
  });
  // The used field is the path whose URL the result must report, which tells a fallback download
  // from a direct one. Failing cases leave it empty because there is no result to look at.
  struct Case {
    std::string url, fallback, expected;
    std::string want;  // "" succeeds
    std::string used;
  };
  // The two fallback cases differ on purpose: a 404 moves on to the fallback, while a 503 is
  // reported as it is even though the fallback would have worked. An upper-case expected hash must
  // match too, so the comparison ignores case.
  const Case cases[] = {
      {"/f", "", "", "", "/f"},
      {"/f", "", ToUpper(sha256), "", "/f"},
      {"/f", "", sha512, "", "/f"},
      {"/nolength", "", sha256, "", "/nolength"},
      {"/gone", "/fallback", sha256, "", "/fallback"},
      {"/gone", "", "", "{base}/gone: not found (HTTP 404)", ""},
      {"/busy", "/fallback", "", "{base}/busy: HTTP 503", ""},
      {"/f", "", std::string(64, '0'),
       "checksum mismatch: upstream says " + std::string(64, '0') + ", got " + sha256, ""},
      {"/short", "", "", "short download: 90 of 100 bytes", ""},
  };
  for (const Case& c : cases) {
    const std::string target = dest_.Path("file");
    // All cases write to the same target. Without this, a file from an earlier success would break
    // the empty-directory check of a later failure.
    std::filesystem::remove(target);
    // No fallback has to stay an empty string; passing it through URL() would turn it into the
    // server's own address.
    const std::string fallback = c.fallback.empty() ? "" : server_.URL(c.fallback);
    auto r = s_.download(ctx_, server_.URL(c.url), fallback, "1.0", target, c.expected);
    if (c.want.empty()) {
      // ASSERT rather than EXPECT, since the lines below dereference the result.
      ASSERT_TRUE(r) << c.url << ": " << r.error().message();
      EXPECT_EQ(r->bytes, static_cast<int64_t>(data.size()));
      EXPECT_EQ(r->sha256, sha256);
      EXPECT_EQ(r->url, server_.URL(c.used));
      struct stat st;
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      // The mask drops the file-type bits. TempFile::Create opens its files with 0600, so a file
      // made that way shows 0644 only after an explicit chmod.
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    } else {
      ASSERT_FALSE(r) << c.url;
      std::string want = c.want;
      // URL() without a path gives the base address, so "{base}/gone" becomes the full URL that
      // the message carries.
      if (auto p = want.find("{base}"); p != std::string::npos) want.replace(p, 6, server_.URL());
      EXPECT_EQ(r.error().message(), want);
      EXPECT_TRUE(Entries(dest_.path()).empty()) << c.url;  // no .part- file left
    }
  }
}

// Replaces the free-space probe with fixed figures to test the boundary of the check, first
// directly and then through a download.
TEST_F(DownloadTest, SpaceCheck) {
  constexpr int64_t kMiB = 1 << 20;
  // With 600 MiB free and 512 MiB held back, 88 MiB remain usable. The calls below try 100 MiB,
  // which is over, and 88 MiB, which fits exactly: 88 + 512 = 600, so equality is allowed.
  s_.MinFree = 512 * kMiB;
  s_.FreeSpace = [](const std::string&) { return std::optional<int64_t>(600 * kMiB); };
  auto refused = s_.checkSpace(dest_.path(), 100 * kMiB);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "not enough disk space: need 100 MiB plus 512 MiB headroom, 600 MiB free");
  EXPECT_TRUE(s_.checkSpace(dest_.path(), 88 * kMiB));
  // An empty optional means the free space is unknown, and the check then passes whatever the
  // size, here 1000 MiB.
  s_.FreeSpace = [](const std::string&) { return std::nullopt; };
  EXPECT_TRUE(s_.checkSpace(dest_.path(), 1000 * kMiB));

  // A download declaring more than fits is refused before a byte is written.
  s_.FreeSpace = [](const std::string&) { return std::optional<int64_t>(600 * kMiB); };
  // The body is a single byte while the declared length is 100 MiB, so only a check of the
  // declared length can refuse this download.
  server_.On("/huge", [](const testing::TestRequest&) {
    return testing::TestReply{.body = "x", .length = 100 * kMiB};
  });
  auto r = s_.download(ctx_, server_.URL("/huge"), "", "1", dest_.Path("f"), "");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("not enough disk space"));
  EXPECT_TRUE(Entries(dest_.path()).empty());
}

// Takes one component with two files through three fetches in the same directory: a wrong
// checksum, an unreadable checksum file, and success. The order matters, as the last fetch starts
// with one.tgz already stored by the second.
TEST_F(DownloadTest, FetchVersionLeavesNoTraceOfAFailedDownload) {
  const std::string one = "first", two = "second";
  server_.Body("/1.0/one.tgz", one);
  server_.Body("/1.0/two.tgz", two);
  // Well-formed as a SHA-256 line for the right name but not the hash of the content, so the
  // failure comes from the comparison and not from parsing.
  server_.Body("/two.sha256", std::string(64, 'f') + "  two.tgz\n");
  Component c;
  c.name = "comp";
  // The first file takes its name from the end of the URL, one.tgz. The second sets a name, in
  // which {v} is replaced: two-{v}.tgz becomes two-1.0.tgz for version 1.0.
  c.files = {File{.url = server_.URL("/{v}/one.tgz"), .verify = "tofu"},
             File{.url = server_.URL("/{v}/two.tgz"),
                  .name = "two-{v}.tgz",
                  .verify = "sums",
                  .sums = server_.URL("/two.sha256")}};
  auto bad_sum = s_.fetchVersion(ctx_, "1.0", "", c);
  ASSERT_FALSE(bad_sum);
  EXPECT_THAT(bad_sum.error().message(), ::testing::StartsWith("two-1.0.tgz: checksum mismatch"));
  // The whole version directory is gone, including one.tgz, which had no fault of its own.
  EXPECT_FALSE(std::filesystem::exists(dest_.Path("comp/1.0")));

  // The checksum file unreadable: the earlier file stays, nothing is indexed.
  c.files[1].sums = server_.URL("/missing.sha256");
  auto no_sum = s_.fetchVersion(ctx_, "1.0", "", c);
  ASSERT_FALSE(no_sum);
  EXPECT_EQ(no_sum.error().message(),
            "two-1.0.tgz: checksum: " + server_.URL("/missing.sha256") + ": not found (HTTP 404)");
  EXPECT_EQ(Entries(dest_.Path("comp/1.0")), std::vector<std::string>{"one.tgz"});

  // Scripts the same path again, now with the true hash of the second file, so the next fetch can
  // pass.
  server_.Body("/two.sha256", Hex(EVP_sha256(), two) + "  two.tgz\n");
  c.files[1].sums = server_.URL("/two.sha256");
  auto ok = s_.fetchVersion(ctx_, "1.0", "", c);
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->files->size(), 2u);
  // The entries come back in the order of c.files, so index 1 is the file with the upstream
  // checksum. Its path is relative to the destination directory, and the verified text names the
  // algorithm that matched.
  const IndexFile& f = (*ok->files)[1];
  EXPECT_EQ(f.name, "two-1.0.tgz");
  EXPECT_EQ(f.path, "comp/1.0/two-1.0.tgz");
  EXPECT_EQ(f.verified, "upstream-sha256");
  EXPECT_EQ(f.upstream, server_.URL("/1.0/two.tgz"));
  EXPECT_EQ((*ok->files)[0].verified, "tofu");
  EXPECT_EQ(Entries(dest_.Path("comp/1.0")), (std::vector<std::string>{"one.tgz", "two-1.0.tgz"}));
}

// Each case breaks one rule on version, file name or verify mode, and the whole set must be
// refused without any network traffic.
TEST_F(DownloadTest, FetchVersionRefusals) {
  Component c;
  c.name = "comp";
  c.files = {File{.url = server_.URL("/x?a=b"), .verify = "tofu"}};
  struct Case {
    std::string version;
    File file;
    std::string want;
  };
  // The name check covers both sources of a name: "x?a=b" is derived from the URL, while "../x" is
  // given explicitly. The messages for the verify modes start with the file name, those for odd
  // names and versions do not.
  const Case cases[] = {
      {"../1", File{.url = server_.URL("/x"), .verify = "tofu"},
       "refusing odd version string \"../1\""},
      {"1.0", File{.url = server_.URL("/x?a=b"), .verify = "tofu"},
       "refusing odd file name \"x?a=b\""},
      {"1.0", File{.url = server_.URL("/x"), .name = "../x", .verify = "tofu"},
       "refusing odd file name \"../x\""},
      {"1.0", File{.url = server_.URL("/x"), .verify = "sha256"},
       "x: no checksum published by discovery"},
      {"1.0", File{.url = server_.URL("/x"), .verify = "gpg"}, "x: unknown verify \"gpg\""},
  };
  for (const Case& cs : cases) {
    c.files = {cs.file};
    auto r = s_.fetchVersion(ctx_, cs.version, "", c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), cs.want);
  }
  // Checked once after the loop: no case reached the server, so the refusals come before the first
  // request.
  EXPECT_TRUE(server_.Targets().empty());
}

}  // namespace
}  // namespace zorvik::repo
