/*
 * Splits a multipart body into parts while it arrives, keeping a window of it in buf_. Fill alone
 * reads the body; it may drop consumed bytes and move pos_, so offsets held across it are relative
 * to pos_. NextPart skips to the next delimiter, then AfterDelimiter tells the closing boundary
 * from another part and ReadHeaders collects the header lines. ScanContent counts the bytes that
 * are surely content, and both Read and NextPart use up that count before scanning on. Failed
 * stores an error, which later calls repeat.
 */
#include "internal/httpapi/multipart.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "internal/base/strings.h"

namespace zorvik::httpapi {

namespace {

// One read from the body: at most kFillSize, at least kMinRoom.
constexpr size_t kFillSize = 64 * 1024;
// Fill enlarges the buffer when less room than this is left, so that a read is not squeezed into a
// few bytes.
constexpr size_t kMinRoom = 4 * 1024;
// Blanks allowed after a boundary before its CRLF (transport padding).
constexpr size_t kMaxPadding = 1024;

bool TokenChar(char c) {
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, the second one catches them.
  if (c <= ' ' || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

// The parameters after the first ";" of a Content-Type or Content-Disposition
// value: name=token or name="quoted \" text", names lower-cased. An error for
// a malformed list.
Result<std::vector<std::pair<std::string, std::string>>> ParseParams(std::string_view v) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t semi = v.find(';');
  if (semi == std::string_view::npos) return out;
  size_t i = semi + 1;
  auto skip_blanks = [&] {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  while (true) {
    skip_blanks();
    if (i >= v.size()) return out;
    if (v[i] == ';') {  // an empty parameter
      ++i;
      continue;
    }
    size_t start = i;
    while (i < v.size() && TokenChar(v[i])) ++i;
    // The "=" must follow the name at once: a=1 passes, a =1 does not.
    if (i == start || i >= v.size() || v[i] != '=') return Fail(Error("malformed parameter"));
    std::string name = ToLower(v.substr(start, i - start));
    ++i;
    std::string value;
    if (i < v.size() && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < v.size()) {
        char c = v[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash gives the next character as it stands, so an escaped quote does not close
        // the value.
        if (c == '\\' && i < v.size()) c = v[i++];
        value.push_back(c);
      }
      if (!closed) return Fail(Error("malformed parameter"));
    } else {
      size_t vs = i;
      while (i < v.size() && TokenChar(v[i])) ++i;
      // An empty value is accepted only in quotes.
      if (i == vs) return Fail(Error("malformed parameter"));
      value = std::string(v.substr(vs, i - vs));
    }
    out.emplace_back(std::move(name), std::move(value));
    skip_blanks();
    if (i >= v.size()) return out;
    if (v[i] != ';') return Fail(Error("malformed parameter"));
    ++i;
  }
}

// A malformed list counts as having no such parameter. The name must be passed in lower case,
// since ParseParams lower-cases the names it is compared with. Of repeated names the first wins.
std::optional<std::string> Param(std::string_view value, std::string_view name) {
  auto params = ParseParams(value);
  if (!params) return std::nullopt;
  for (auto& p : *params) {
    if (p.first == name) return std::move(p.second);
  }
  return std::nullopt;
}

// The request body as a BodyReader.
class RequestBody : public BodyReader {
 public:
  explicit RequestBody(Request& r) : r_(r) {}
  Result<size_t> Read(char* buf, size_t n) override { return r_.ReadBody(buf, n); }

 private:
  Request& r_;
};

}  // namespace

Result<std::string> MultipartBoundary(std::string_view content_type) {
  std::string_view type = TrimSpace(content_type.substr(0, content_type.find(';')));
  std::string lower = ToLower(type);
  if (lower != "multipart/form-data" && lower != "multipart/mixed") return Fail(kNotMultipart);
  auto boundary = Param(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70) return Fail(kNotMultipart);
  // The cast keeps bytes above 0x7f from looking negative and being refused as control characters.
  for (char c : *boundary) {
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return Fail(kNotMultipart);
  }
  return std::move(*boundary);
}

MultipartReader::MultipartReader(BodyReader& body, std::string boundary)
    : body_(body), delim_("\r\n--" + boundary), buf_("\r\n") {
  // The leading CRLF makes a boundary at the very start of the body a
  // delimiter like every later one.
}

MultipartReader::~MultipartReader() = default;

Result<std::unique_ptr<MultipartReader>> MultipartReader::ForRequest(Request& r) {
  std::string boundary = TRY(MultipartBoundary(r.headers.Get("Content-Type")));
  auto adapter = std::make_unique<RequestBody>(r);
  std::unique_ptr<MultipartReader> mp(new MultipartReader(*adapter, std::move(boundary)));
  // Moving the pointer leaves the adapter at its address, so the reader's body_ reference stays
  // valid.
  mp->owned_ = std::move(adapter);
  return mp;
}

Fail MultipartReader::Failed(Error e) {
  state_ = State::kFailed;
  // Copied before e is moved from below.
  err_ = e;
  return Fail(std::move(e));
}

Result<bool> MultipartReader::Fill() {
  if (eof_) return false;
  // Consumed bytes are dropped only when they reach kFillSize or half the buffer, so that small
  // steps do not shift the rest each time. With 100 bytes held, pos_ at 50 drops them and 49 does
  // not.
  if (pos_ > 0 && (pos_ >= kFillSize || pos_ * 2 >= buf_.size())) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  // The read goes into room that is not cleared first (reserve never
  // clears; resize_and_overwrite within the capacity does not either): a
  // body that arrives in small pieces then costs what it holds, not
  // kFillSize per piece.
  size_t old = buf_.size();
  // With only the 2 starting bytes held, this reserves at least 65538, which leaves a full
  // kFillSize for the read.
  if (buf_.capacity() - old < kMinRoom) {
    buf_.reserve(std::max(2 * buf_.capacity(), old + kFillSize));
  }
  size_t room = std::min(kFillSize, buf_.capacity() - old);
  Result<size_t> n = size_t{0};
  buf_.resize_and_overwrite(old + room, [&](char* p, size_t) {
    n = body_.Read(p + old, room);
    // A failed read keeps the old length, so none of the uncleared room becomes content.
    return old + (n ? *n : 0);
  });
  if (!n) return Failed(n.error());
  if (*n == 0) eof_ = true;
  return *n > 0;
}

Result<void> MultipartReader::ScanContent() {
  // An earlier result that is not used up yet still holds.
  if (content_ > 0 || at_delim_) return Ok();
  size_t from = pos_;
  while (true) {
    size_t f = buf_.find(delim_, from);
    if (f != std::string::npos) {
      size_t after = f + delim_.size();
      size_t have = buf_.size() - after;
      // The two bytes after the boundary text decide whether it is a delimiter. Content in front
      // of it is released before waiting for them.
      if (have < 2 && !eof_) {
        if (f > pos_) {  // the bytes before a possible delimiter are content
          content_ = f - pos_;
          return Ok();
        }
        size_t rel = from - pos_;
        TRY(Fill());
        from = pos_ + rel;
        continue;
      }
      // At the end of the body a missing byte counts as a dash, so a boundary text cut off there
      // still ends the part, and AfterDelimiter then answers kUnexpectedEnd.
      char c1 = have > 0 ? buf_[after] : '-';
      char c2 = have > 1 ? buf_[after + 1] : '-';
      // With boundary X, both --Xt and --X-y are content.
      bool delim = (c1 == '-' && c2 == '-') || c1 == ' ' || c1 == '\t' || c1 == '\r';
      if (delim) {
        content_ = f - pos_;
        at_delim_ = true;
        return Ok();
      }
      // The boundary text inside the content: everything up to it and its
      // first byte is content.
      content_ = f + 1 - pos_;
      return Ok();
    }
    // The last bytes may begin a delimiter that the next read completes, so they are held back.
    // With boundary X, delim_ has 5 bytes, and of 100 available bytes 96 are released.
    size_t keep = delim_.size() - 1;
    size_t avail = buf_.size() - pos_;
    if (avail > keep) {
      content_ = avail - keep;
      return Ok();
    }
    if (eof_) return Failed(kUnexpectedEnd);
    size_t rel = from - pos_;
    TRY(Fill());
    from = pos_ + std::min(rel, buf_.size() - pos_);
  }
}

Result<size_t> MultipartReader::Read(char* buf, size_t n) {
  if (state_ == State::kFailed) return Fail(*err_);
  if (state_ != State::kBody || n == 0) return size_t{0};
  TRY(ScanContent());
  if (content_ == 0) {
    state_ = State::kBetween;  // at_delim_: the part ends here
    return size_t{0};
  }
  size_t k = std::min(n, content_);
  std::memcpy(buf, buf_.data() + pos_, k);
  pos_ += k;
  content_ -= k;
  return k;
}

Result<bool> MultipartReader::AfterDelimiter() {
  while (buf_.size() - pos_ < 2) {
    if (!TRY(Fill())) return Failed(kUnexpectedEnd);
  }
  if (buf_[pos_] == '-' && buf_[pos_ + 1] == '-') return true;
  size_t padding = 0;
  while (true) {
    while (pos_ >= buf_.size()) {
      if (!TRY(Fill())) return Failed(kUnexpectedEnd);
    }
    char c = buf_[pos_];
    if (c != ' ' && c != '\t') break;
    // Bounds the blanks of one boundary line: the 1025th fails.
    if (++padding > kMaxPadding) return Failed(Error("multipart: malformed boundary line"));
    ++pos_;
  }
  while (buf_.size() - pos_ < 2) {
    if (!TRY(Fill())) return Failed(kUnexpectedEnd);
  }
  // ScanContent takes a single CR or blank as enough to end the part; the full line end is checked
  // here.
  if (buf_[pos_] != '\r' || buf_[pos_ + 1] != '\n') {
    return Failed(Error("multipart: malformed boundary line"));
  }
  pos_ += 2;
  return false;
}

Result<void> MultipartReader::ReadHeaders() {
  headers_ = Headers();
  size_t total = 0;
  size_t scanned = 0;  // bytes from pos_ known to hold no line end
  while (true) {
    size_t e = buf_.find("\r\n", pos_ + scanned);
    if (e == std::string::npos) {
      // Counts the unfinished line too, so a header line that never ends cannot grow the buffer
      // without limit.
      if (total + (buf_.size() - pos_) > kMaxPartHeaderBytes) {
        return Failed(Error("multipart: part headers too large"));
      }
      // A CR last in the buffer may begin the line end; Fill may move pos_.
      scanned = buf_.size() - pos_;
      if (scanned > 0 && buf_.back() == '\r') --scanned;
      if (!TRY(Fill())) return Failed(kUnexpectedEnd);
      continue;
    }
    scanned = 0;
    // A view into buf_, valid because Fill is not called again until the line has been copied into
    // headers_.
    std::string_view line(buf_.data() + pos_, e - pos_);
    total += line.size() + 2;
    if (total > kMaxPartHeaderBytes) return Failed(Error("multipart: part headers too large"));
    pos_ = e + 2;
    if (line.empty()) return Ok();
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Failed(Error("multipart: malformed part header"));
    }
    std::string_view name = line.substr(0, colon);
    // A blank is no token character, so "Name : x" is refused, and so is a line continued with a
    // leading blank.
    for (char c : name) {
      if (!TokenChar(c)) return Failed(Error("multipart: malformed part header"));
    }
    headers_.Add(std::string(name), std::string(TrimSpace(line.substr(colon + 1))));
  }
}

Result<bool> MultipartReader::NextPart() {
  switch (state_) {
    case State::kFailed:
      return Fail(*err_);
    case State::kDone:
      return false;
    case State::kStart:
    case State::kBody:
      // Skips the preamble or the rest of the current part.
      while (true) {
        TRY(ScanContent());
        pos_ += content_;
        content_ = 0;
        if (at_delim_) break;
      }
      break;
    case State::kBetween:
    case State::kHeaders:
      break;
  }
  // Here pos_ is on the first byte of a delimiter whose text is complete in buf_, whether Read or
  // the loop above stopped at it.
  pos_ += delim_.size();
  at_delim_ = false;
  // Cleared before the closing boundary is looked for, so that after the end FormName no longer
  // answers for the last part.
  headers_ = Headers();
  if (TRY(AfterDelimiter())) {
    state_ = State::kDone;
    return false;
  }
  state_ = State::kHeaders;
  TRY(ReadHeaders());
  state_ = State::kBody;
  return true;
}

std::string MultipartReader::FormName() const {
  return Param(headers_.Get("Content-Disposition"), "name").value_or("");
}

// Trailing slashes go first, so dir/a.txt/ gives a.txt, and slashes alone give an empty string. A
// backslash is not a separator.
std::string MultipartReader::FileName() const {
  std::string name = Param(headers_.Get("Content-Disposition"), "filename").value_or("");
  while (!name.empty() && name.back() == '/') name.pop_back();
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

}  // namespace zorvik::httpapi
