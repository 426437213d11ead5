/*
 * Feeds MultipartReader and MultipartBoundary bodies and header values held in memory and compares
 * what comes out with exact expectations. ChoppedBody decides how the bytes are cut and how the
 * stream ends, FormPart builds the parts, and ReadAll walks NextPart and Read until the parts or
 * an error are known. The same input is run through several piece sizes, because a delimiter or
 * header may be split at any byte. Other tests check the cost of tiny pieces, streaming from an
 * endless body, errors raised by the body itself, and the cap set by LimitBody.
 */
#include "internal/httpapi/multipart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zorvik::httpapi {
namespace {

using ::testing::HasSubstr;

// Hands out its bytes at most `step` at a time (0: all at once), then an
// optional error instead of the end.
class ChoppedBody : public BodyReader {
 public:
  // Without an end_error the body ends the ordinary way, with a Read that returns 0.
  ChoppedBody(std::string data, size_t step, std::optional<Error> end_error = std::nullopt)
      : data_(std::move(data)), step_(step), end_error_(std::move(end_error)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // The error comes only after the last byte was handed out, so a reader sees all the data
    // first. Later calls return the same error again.
    if (pos_ == data_.size() && end_error_) return Fail(*end_error_);
    // At the end of the data this makes k 0, which is how a reader learns that the body is over.
    size_t k = std::min(n, data_.size() - pos_);
    if (step_ > 0) k = std::min(k, step_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  size_t consumed() const { return pos_; }

 private:
  std::string data_;
  size_t step_;
  std::optional<Error> end_error_;
  size_t pos_ = 0;
};

// The defaulted comparison covers all three strings, so whole vectors of parts can be compared in
// one expectation.
struct Part {
  std::string name, filename, data;
  bool operator==(const Part&) const = default;
};

// Every part of `body`, or the first error's text; parts are read in reads
// of `read_size` bytes.
Result<std::vector<Part>> ReadAll(BodyReader& body, size_t read_size = 7) {
  // The boundary is fixed here, so a body passed to ReadAll has to use "--XB" as its delimiter.
  MultipartReader mp(body, "XB");
  std::vector<Part> out;
  // An error leaves the function at once and the parts gathered so far are dropped, which is why
  // the error cases below list no parts.
  while (TRY(mp.NextPart())) {
    Part p{mp.FormName(), mp.FileName(), ""};
    std::vector<char> buf(read_size);
    while (size_t n = TRY(mp.Read(buf.data(), buf.size()))) p.data.append(buf.data(), n);
    out.push_back(std::move(p));
  }
  return out;
}

// `extra` lands right after the closing quote of the name, so it must bring its own "; ". The CRLF
// after the data belongs to the next delimiter and not to the content, so parts can be put one
// after another. The caller adds the closing "--XB--".
std::string FormPart(std::string_view name, std::string_view data, std::string_view extra = "") {
  return "--XB\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"" +
         std::string(extra) + "\r\n\r\n" + std::string(data) + "\r\n";
}

TEST(MultipartTest, BodiesReadTheSameInAnyPieces) {
  struct Case {
    std::string what;
    std::string body;
    std::vector<Part> parts;  // when no error
    std::string error;        // a part of the error text
  };
  // The value alone already fills the cap, so the header name and line ends push the block over
  // it.
  std::string big_headers =
      "--XB\r\nX-Pad: " + std::string(kMaxPartHeaderBytes, 'p') + "\r\n\r\nx\r\n--XB--";
  // Exactly at the cap: "X-Pad: " + value + CRLF, then the empty line.
  std::string fitting =
      "--XB\r\nX-Pad: " + std::string(kMaxPartHeaderBytes - 11, 'p') + "\r\n\r\nx\r\n--XB--";
  // The "boundary text inside content" case holds lines that start like a delimiter but go on
  // differently, and its data ends in CRLF and one dash just before the real delimiter. A reader
  // that stops at the first "--XB", or gives up a half match wrongly, loses bytes there.
  std::vector<Case> cases = {
      {"a field, then a file",
       FormPart("path", "/public_html") +
           FormPart("file", "CREATE TABLE t (a int);\r\n", "; filename=\"dump.sql\"") +
           "--XB--\r\n",
       {{"path", "", "/public_html"}, {"file", "dump.sql", "CREATE TABLE t (a int);\r\n"}},
       ""},
      {"preamble and epilogue are dropped",
       "This is a preamble\r\n" + FormPart("a", "1") + "--XB--\r\nepilogue --XB\r\n",
       {{"a", "", "1"}},
       ""},
      {"boundary text inside content",
       FormPart("a", "x\r\n--XBy\r\n--XB-z\r\n-") + "--XB--",
       {{"a", "", "x\r\n--XBy\r\n--XB-z\r\n-"}},
       ""},
      {"empty part, padding, no headers",
       FormPart("a", "") + "--XB \t\r\n\r\nraw\r\n--XB--",
       {{"a", "", ""}, {"", "", "raw"}},
       ""},
      {"file names lose their folders; quoted escapes",
       FormPart("f\\\"q", "d", "; filename=\"C:/x/dir/dump.sql.gz\"") + "--XB--",
       {{"f\"q", "dump.sql.gz", "d"}},
       ""},
      {"header block exactly at the cap", fitting, {{"", "", "x"}}, ""},
      {"no closing boundary", FormPart("a", "data"), {}, "multipart: unexpected end of body"},
      {"body cut inside a part", "--XB\r\n\r\nabc", {}, "multipart: unexpected end of body"},
      {"body cut right after a delimiter",
       "--XB\r\n\r\nabc\r\n--XB",
       {},
       "multipart: unexpected end of body"},
      {"no boundary at all", "just text", {}, "multipart: unexpected end of body"},
      {"junk after the boundary", "--XB \tx\r\n\r\n", {}, "multipart: malformed boundary line"},
      {"header without a colon",
       "--XB\r\nno colon here\r\n\r\nx\r\n--XB--",
       {},
       "multipart: malformed part header"},
      {"folded header",
       "--XB\r\nA: b\r\n c\r\n\r\nx\r\n--XB--",
       {},
       "multipart: malformed part header"},
      {"headers over the cap", big_headers, {}, "multipart: part headers too large"},
  };
  for (const Case& c : cases) {
    std::vector<Result<std::vector<Part>>> runs;
    // Both sides are varied: the whole body at once and single bytes are read through a 4096-byte
    // buffer, while three-byte pieces are read through a one-byte buffer.
    for (size_t step : {size_t{0}, size_t{1}, size_t{3}}) {
      ChoppedBody body(c.body, step);
      runs.push_back(ReadAll(body, step == 3 ? 1 : 4096));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      // The run number is the index in the list of steps: 0 is the whole body, 1 is single bytes,
      // 2 is three-byte pieces.
      SCOPED_TRACE(c.what + " (run " + std::to_string(i) + ")");
      if (c.error.empty()) {
        ASSERT_TRUE(runs[i]) << runs[i].error().message();
        EXPECT_EQ(*runs[i], c.parts);
      } else {
        ASSERT_FALSE(runs[i]);
        EXPECT_THAT(runs[i].error().message(), HasSubstr(c.error));
        // The early end is told by its sentinel, never by its text.
        EXPECT_EQ(runs[i].error().Is(kUnexpectedEnd), c.error == kUnexpectedEnd.text);
      }
    }
  }
}

// A body handed over a byte at a time costs what it holds: each piece used to
// clear 64 KiB of room and each header piece to rescan the headers so far,
// which made this body take minutes instead of a fraction of a second.
TEST(MultipartTest, OneBytePiecesCostTheirBytes) {
  // 512 << 10 is 524288 bytes of content, so with a step of 1 the body is read in more than half a
  // million calls. The 8000-character file name does the same to the header block.
  std::string data(512 << 10, 'd');
  std::string body = FormPart("file", data, "; filename=\"" + std::string(8000, 'n') + "\"") +
                     "--XB--";
  ChoppedBody body_pieces(body, 1);
  auto parts = ReadAll(body_pieces, 65536);
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].filename, std::string(8000, 'n'));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of half a megabyte.
  EXPECT_TRUE((*parts)[0].data == data);
}

TEST(MultipartTest, Boundaries) {
  struct Case {
    std::string content_type;
    // No value means that the content type must be refused with kNotMultipart.
    std::optional<std::string> boundary;
  };
  // The length limit is tested on both sides: 70 characters pass and 71 are refused. An empty
  // boundary, quoted or not, counts as none, and multipart/related is refused even though it has a
  // boundary.
  std::vector<Case> cases = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryabc", "----WebKitFormBoundaryabc"},
      {"Multipart/Mixed; charset=utf-8; boundary=\"a b:c\"", "a b:c"},
      {"multipart/form-data;boundary=x", "x"},
      {"multipart/form-data; boundary=" + std::string(70, 'b'), std::string(70, 'b')},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/related; boundary=x", std::nullopt},
      {"application/json", std::nullopt},
      {"", std::nullopt},
      {"multipart/form-data; boundary=\"unclosed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    auto b = MultipartBoundary(c.content_type);
    if (c.boundary) {
      ASSERT_TRUE(b) << b.error().message();
      EXPECT_EQ(*b, *c.boundary);
    } else {
      ASSERT_FALSE(b);
      EXPECT_TRUE(b.error().Is(kNotMultipart));
    }
  }
}

// A part is handed out while it arrives: an endless part yields its first
// megabyte after reading little more than that.
class EndlessPart : public BodyReader {
 public:
  // Fills the whole buffer on each call and reports neither an end nor an error, so a reader that
  // waits for the end of the part would not return.
  Result<size_t> Read(char* buf, size_t n) override {
    std::string_view head = "--XB\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
    size_t k = 0;
    while (k < n) {
      // sent_ runs on across calls, so the header is produced once even when it is split between
      // reads. The filler has no CR or dash and so cannot look like the start of a delimiter.
      buf[k++] = sent_ < head.size() ? head[sent_] : 'a';
      ++sent_;
    }
    return k;
  }
  // Public so that the test can compare the bytes taken from the body with the bytes handed out.
  size_t sent_ = 0;
};

TEST(MultipartTest, StreamsPartsAsTheyArrive) {
  EndlessPart body;
  MultipartReader mp(body, "XB");
  ASSERT_TRUE(mp.NextPart().value());
  EXPECT_EQ(mp.FormName(), "file");
  size_t got = 0;
  char buf[8192];
  // 1 << 20 is 1048576 bytes, so with an 8192-byte buffer this takes at least 128 reads. The last
  // one may carry `got` past the mark.
  while (got < (1 << 20)) {
    auto n = mp.Read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0);
    got += *n;
  }
  // The 200 KiB leave room for the part header and for what the reader holds in its buffer.
  // Reading much further ahead fails here.
  EXPECT_LT(body.sent_, got + 200 * 1024);
}

TEST(MultipartTest, BodyErrorsPassThroughAndStick) {
  // The connection fails inside the part.
  ChoppedBody broken("--XB\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\npartial", 0,
                     Error("http: connection closed"));
  MultipartReader mp(broken, "XB");
  // The header block is complete before the failure, so the part opens normally and the error can
  // only show while its content is read.
  ASSERT_TRUE(mp.NextPart().value());
  std::string data;
  Result<size_t> n;
  char buf[4];
  while ((n = mp.Read(buf, sizeof buf)) && *n > 0) data.append(buf, *n);
  // The loop also stops on a read of 0 bytes. This tells the two apart: a broken connection must
  // not pass for the end of the part.
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "http: connection closed");
  // After the failure NextPart must give the same error, not search for another part or report a
  // normal end.
  auto again = mp.NextPart();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "http: connection closed");

  // The request's cap: kBodyTooLarge reaches the reader's caller.
  Request r = NewTestRequest("POST", "/", FormPart("file", std::string(5000, 'z')) + "--XB--");
  r.headers.Set("Content-Type", "multipart/form-data; boundary=XB");
  // The part header is far shorter than 1000 bytes and the content is 5000, so NextPart succeeds
  // and the cap is hit in the middle of the content.
  r.LimitBody(1000);
  auto reader = MultipartReader::ForRequest(r);
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->NextPart().value());
  Result<size_t> m;
  while ((m = (*reader)->Read(buf, sizeof buf)) && *m > 0) {
  }
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Is(kBodyTooLarge));

  // A request of another content type is refused before there is a reader at all.
  Request json = NewTestRequest("POST", "/", "{}");
  json.headers.Set("Content-Type", "application/json");
  auto none = MultipartReader::ForRequest(json);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kNotMultipart));
}

TEST(LimitBodyTest, ExactCapPassesOneMoreByteFails) {
  for (size_t size : {size_t{0}, size_t{9}, size_t{10}, size_t{11}}) {
    SCOPED_TRACE(size);
    Request r = NewTestRequest("POST", "/", std::string(size, 'b'));
    r.LimitBody(10);
    // 100 is well above every size tried, so only the cap of 10 from LimitBody can refuse the
    // body. 10 bytes pass and 11 fail.
    auto body = r.ReadBodyUpTo(100);
    if (size <= 10) {
      ASSERT_TRUE(body);
      EXPECT_EQ(body->size(), size);
    } else {
      ASSERT_FALSE(body);
      EXPECT_TRUE(body.error().Is(kBodyTooLarge));
    }
  }
}

}  // namespace
}  // namespace zorvik::httpapi
