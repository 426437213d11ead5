/*
 * Checks how a file is served over HTTP by running ServeFileContent against a real 20-byte
 * temporary file and inspecting the recorded reply. A table of request headers covers the
 * conditions and single ranges, while the multipart body gets its own byte-for-byte test. The
 * modification time is passed in as a constant, so results do not depend on when the file was
 * written. Date parsing and the lookup of media types by file name are tested without the fixture.
 */
#include "internal/httpapi/servefile.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/httpapi/mime.h"
#include "testing/tempdir.h"

namespace zorvik::httpapi {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr time_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// Gives each test its own temporary file and an open descriptor on it, closed again in TearDown.
class ServeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each byte differs from the others, so a body that starts or ends at the wrong offset shows
    // up in the comparison.
    path_ = dir_.WriteFile("f.txt", "0123456789abcdefghij");  // 20 bytes
    fd_ = open(path_.c_str(), O_RDONLY);
    // A fatal failure here skips the test body, but TearDown still runs; close on -1 then just
    // returns an error.
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  // Builds a request with the given headers, serves the file into a recorder and returns it.
  // Content-Type is set first, as ServeFileContent expects of its caller. The size is written out
  // as 20 and must change together with the text in SetUp.
  ResponseRecorder Serve(const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& method = "GET") {
    Request r = NewTestRequest(method, "/f.txt");
    for (const auto& [k, v] : headers) r.headers.Set(k, v);
    ResponseRecorder w;
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    ServeFileContent(w, r, fd_, 20, kMtime);
    return w;
  }

  zorvik::testing::TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

// All three spellings name the same second, so they must parse to the same value. The two-digit
// year 23 has to come out as 2023.
TEST(HTTPTimeTest, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(FormatHTTPTime(kMtime), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(ParseHTTPTime("Tue, 14 Nov 2023 22:13:20 GMT"), kMtime);
  EXPECT_EQ(ParseHTTPTime("Tuesday, 14-Nov-23 22:13:20 GMT"), kMtime);
  EXPECT_EQ(ParseHTTPTime("Tue Nov 14 22:13:20 2023"), kMtime);
  EXPECT_EQ(ParseHTTPTime("yesterday"), std::nullopt);
  // A valid date followed by more text is refused, since the parser requires the form to use up
  // the whole string.
  EXPECT_EQ(ParseHTTPTime("Tue, 14 Nov 2023 22:13:20 GMT trailing"), std::nullopt);
}

// Each row is a request and the reply it must get. Rows with two headers check precedence:
// If-None-Match beats If-Modified-Since, and If-Match beats If-Unmodified-Since.
TEST_F(ServeFileTest, RangesAndConditions) {
  const std::string kLast = "Tue, 14 Nov 2023 22:13:20 GMT";
  // One second before the file's time, the smallest difference an HTTP date can show, so the
  // comparisons are tested right at their edge.
  const std::string kEarlier = "Tue, 14 Nov 2023 22:13:19 GMT";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    int code;
    std::string body;          // exact, or "" to skip
    std::string content_range;  // exact, or "" when absent
    std::string method = "GET";
  };
  const std::vector<Case> cases = {
      {"whole file", {}, 200, "0123456789abcdefghij", ""},
      {"first bytes", {{"Range", "bytes=0-3"}}, 206, "0123", "bytes 0-3/20"},
      {"open end", {{"Range", "bytes=15-"}}, 206, "fghij", "bytes 15-19/20"},
      {"suffix", {{"Range", "bytes=-4"}}, 206, "ghij", "bytes 16-19/20"},
      {"end past the size", {{"Range", "bytes=18-99"}}, 206, "ij", "bytes 18-19/20"},
      {"suffix longer than the file", {{"Range", "bytes=-50"}}, 206, "0123456789abcdefghij",
       "bytes 0-19/20"},
      {"not satisfiable", {{"Range", "bytes=20-"}}, 416, "", "bytes */20"},
      {"malformed", {{"Range", "bytes=x-2"}}, 416, "", "bytes */20"},
      {"reversed", {{"Range", "bytes=5-2"}}, 416, "", "bytes */20"},
      {"other unit ignored", {{"Range", "items=0-1"}}, 200, "0123456789abcdefghij", ""},
      {"one satisfiable among others", {{"Range", "bytes=30-40, 2-3"}}, 206, "23", "bytes 2-3/20"},
      {"more than the file ignored", {{"Range", "bytes=0-19,0-19"}}, 200, "0123456789abcdefghij",
       ""},
      {"if-range matches", {{"Range", "bytes=0-1"}, {"If-Range", kLast}}, 206, "01",
       "bytes 0-1/20"},
      {"if-range older", {{"Range", "bytes=0-1"}, {"If-Range", kEarlier}}, 200,
       "0123456789abcdefghij", ""},
      {"if-range etag", {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}}, 200,
       "0123456789abcdefghij", ""},
      {"not modified", {{"If-Modified-Since", kLast}}, 304, "", ""},
      {"modified since", {{"If-Modified-Since", kEarlier}}, 200, "0123456789abcdefghij", ""},
      {"ims with a bad date", {{"If-Modified-Since", "soon"}}, 200, "0123456789abcdefghij", ""},
      {"inm star", {{"If-None-Match", "*"}}, 304, "", ""},
      {"inm star on a POST", {{"If-None-Match", "*"}}, 412, "", "", "POST"},
      {"inm other tag beats ims", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kLast}}, 200,
       "0123456789abcdefghij", ""},
      {"unmodified since later", {{"If-Unmodified-Since", kLast}}, 200, "0123456789abcdefghij", ""},
      {"unmodified since earlier", {{"If-Unmodified-Since", kEarlier}}, 412, "", ""},
      {"if-match tag", {{"If-Match", "\"abc\""}}, 412, "", ""},
      {"if-match star", {{"If-Match", "*"}, {"If-Unmodified-Since", kEarlier}}, 200,
       "0123456789abcdefghij", ""},
      {"head", {{"Range", "bytes=0-3"}}, 206, "", "bytes 0-3/20", "HEAD"},
  };
  for (const Case& c : cases) {
    ResponseRecorder w = Serve(c.headers, c.method);
    EXPECT_EQ(w.code(), c.code) << c.name;
    // Rows with an empty body skip this check, so the texts of the 412 and 416 replies are not
    // pinned here.
    if (!c.body.empty()) {
      EXPECT_EQ(w.body(), c.body) << c.name;
    }
    // Checked for every row: an empty expectation asserts that a whole-file or not-modified reply
    // does not claim to be a part.
    EXPECT_EQ(w.headers().Get("Content-Range"), c.content_range) << c.name;
    if (c.code == 200 || c.code == 206) {
      EXPECT_EQ(w.headers().Get("Accept-Ranges"), "bytes") << c.name;
      EXPECT_EQ(w.headers().Get("Last-Modified"), kLast) << c.name;
      // A HEAD reply announces the length a GET would have had, 4 for bytes 0-3, while its
      // recorded body is empty, so the two cannot be compared.
      if (c.method != "HEAD") {
        EXPECT_EQ(w.headers().Get("Content-Length"), std::to_string(w.body().size())) << c.name;
      }
    }
    // A 304 must drop the Content-Type that Serve had set, yet keep Last-Modified.
    if (c.code == 304) {
      EXPECT_EQ(w.body(), "") << c.name;
      EXPECT_FALSE(w.headers().Has("Content-Type")) << c.name;
      EXPECT_EQ(w.headers().Get("Last-Modified"), kLast) << c.name;
    }
  }
}

// The two ranges total 5 bytes, below the file's 20, so they are honoured and not replaced by the
// whole file.
TEST_F(ServeFileTest, SeveralRangesAsMultipartByteranges) {
  ResponseRecorder w = Serve({{"Range", "bytes=0-1, 10-12"}});
  ASSERT_EQ(w.code(), 206);
  std::string type = w.headers().Get("Content-Type");
  ASSERT_THAT(type, StartsWith("multipart/byteranges; boundary="));
  // The boundary differs from run to run, so it is taken from the header and used to build the
  // expected body.
  std::string boundary = type.substr(type.find('=') + 1);
  // The exact text fixes the line breaks: none before the first delimiter, one before each later
  // one, and a closing delimiter with two extra dashes. Bytes 10-12 of the file are "abc".
  EXPECT_EQ(w.body(), "--" + boundary +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes "
                          "0-1/20\r\n\r\n01\r\n--" +
                          boundary +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes "
                          "10-12/20\r\n\r\nabc\r\n--" +
                          boundary + "--\r\n");
  // The announced length has to count the part headers and delimiters as well as the 5 data bytes.
  EXPECT_EQ(w.headers().Get("Content-Length"), std::to_string(w.body().size()));
}

// The lookup by extension returns an empty string for an unknown one, while the lookup by name
// falls back to application/octet-stream.
TEST(MimeTest, TableMatchesWithoutCaseAndFallsBack) {
  EXPECT_EQ(MimeTypeByExtension(".PDF"), "application/pdf");
  EXPECT_EQ(MimeTypeByExtension(".nope"), "");
  EXPECT_EQ(MimeTypeOfName("Report.Final.PNG"), "image/png");
  // The last extension decides, so the ".tar" part has no effect.
  EXPECT_EQ(MimeTypeOfName("a.tar.gz"), "application/gzip");
  EXPECT_EQ(MimeTypeOfName("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(MimeTypeOfName("Makefile"), "application/octet-stream");
  // A dot in a directory name is not an extension; the part after the last slash has none.
  EXPECT_EQ(MimeTypeOfName("dir.v2/README"), "application/octet-stream");
  EXPECT_EQ(MimeTypeOfName("x.unknownext"), "application/octet-stream");
}

}  // namespace
}  // namespace zorvik::httpapi
