/*
 * Builds a zip archive strictly front to back, so bytes handed to the sink are never revisited. An
 * entry goes out as a local header, then for files the deflated bytes and a descriptor, and leaves
 * a Record behind from which Finish writes the central directory. Output goes through State::Emit,
 * whose running byte count supplies the offsets stored in the archive. One entry at most is open,
 * and it is the last record; starting another entry ends it first. After Finish the writer accepts
 * no new entries.
 */
#include "internal/files/zip.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

namespace zorvik::files {
namespace {

// Signatures are written low byte first, so 0x04034b50 appears in the archive as "PK" followed by
// the bytes 3 and 4.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUTF8 = 0x0800;
// The high byte 3 means Unix, which makes readers take the upper 16 bits of the external
// attributes as a file mode.
constexpr uint16_t kMadeByUnix = (3 << 8) | 63;
constexpr size_t kOutChunk = 64 * 1024;

void Put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xff);
  b += static_cast<char>(v >> 8);
}
void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
}
void Put64(std::string& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
}

// MS-DOS date and time in the server's local time; before 1980 is 1980.
void DosTime(time_t t, uint16_t* date, uint16_t* tm) {
  struct tm lt = {};
  localtime_r(&t, &lt);
  // The year field counts from 1980 and cannot go negative. 14 November 2023 packs as 43 << 9 | 11
  // << 5 | 14 = 22382; seconds are halved to fit five bits, so odd seconds are lost.
  if (lt.tm_year < 80) {
    *date = (1 << 5) | 1;
    *tm = 0;
    return;
  }
  *date = static_cast<uint16_t>(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  *tm = static_cast<uint16_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
}

// What the central directory needs to know about an entry. For a file, crc, csize and usize keep
// changing until EndFile has flushed the compressor.
struct Record {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t date = 0, time = 0;
  uint32_t crc = 0;
  uint64_t csize = 0, usize = 0, offset = 0;
  uint32_t external = 0;
  bool zip64 = false;  // the local header carried zip64 sizes
};

}  // namespace

struct ZipWriter::State {
  Sink sink;
  ZipLimits limits;
  // Doubles as the offset of whatever is emitted next, so it must match what the sink accepted.
  uint64_t written = 0;
  std::vector<Record> records;
  bool in_file = false;
  bool finished = false;
  z_stream z = {};
  // The compressor is set up by the first file entry and kept for later ones; the destructor may
  // only release it if that happened.
  bool z_init = false;
  std::string out;  // compressed bytes waiting for the sink

  Result<void> Emit(std::string_view b) {
    if (b.empty()) return Ok();
    TRY(sink(b));
    // Counted only after the sink succeeded.
    written += b.size();
    return Ok();
  }
  // The limit itself counts as too big, because 0xFFFFFFFF in a classic field is the marker for
  // "look in the zip64 extra".
  bool Big(uint64_t v) const { return v >= limits.max32; }
};

ZipWriter::ZipWriter(Sink sink, ZipLimits limits) : s_(std::make_unique<State>()) {
  s_->sink = std::move(sink);
  s_->limits = limits;
}

ZipWriter::~ZipWriter() {
  if (s_->z_init) deflateEnd(&s_->z);
}

uint64_t ZipWriter::bytes_written() const { return s_->written; }

namespace {

std::string LocalHeader(const Record& r) {
  std::string b;
  Put32(b, kLocalSig);
  Put16(b, r.zip64 ? 45 : 20);
  Put16(b, r.flags);
  Put16(b, r.method);
  Put16(b, r.time);
  Put16(b, r.date);
  Put32(b, 0);  // CRC, in the descriptor (or 0 for a folder)
  Put32(b, r.zip64 ? 0xFFFFFFFFu : 0);
  Put32(b, r.zip64 ? 0xFFFFFFFFu : 0);
  Put16(b, static_cast<uint16_t>(r.name.size()));
  // 20 bytes of extra field: 2 for the id, 2 for the length and 8 for each of the two sizes. The
  // sizes are zero here, as the real ones follow in the descriptor.
  Put16(b, r.zip64 ? 20 : 0);
  b += r.name;
  if (r.zip64) {
    Put16(b, 0x0001);
    Put16(b, 16);
    Put64(b, 0);
    Put64(b, 0);
  }
  return b;
}

}  // namespace

Result<void> ZipWriter::AddDir(std::string_view name, time_t mtime, mode_t mode) {
  if (s_->finished) return Fail(Errorf("zip: archive finished"));
  // The previous entry's descriptor has to go out before this entry's offset is read below.
  if (s_->in_file) TRY(EndFile());
  Record r;
  r.name = std::string(name);
  r.flags = kFlagUTF8;
  r.method = 0;
  DosTime(mtime, &r.date, &r.time);
  r.offset = s_->written;
  // The mode sits in the upper half and 0x10 is the DOS folder attribute: 0755 gives 0x41ED0010.
  r.external = (static_cast<uint32_t>(S_IFDIR | (mode & 07777)) << 16) | 0x10;
  TRY(s_->Emit(LocalHeader(r)));
  s_->records.push_back(std::move(r));
  return Ok();
}

// Zip64 has to be decided here, since the local header leaves before any data. A hint of 8 is
// judged as 8 + 0 + 1024 = 1032, a hint of 250000 as 250000 + 3906 + 1024 = 254930.
Result<void> ZipWriter::BeginFile(std::string_view name, time_t mtime, mode_t mode,
                                  uint64_t size_hint) {
  if (s_->finished) return Fail(Errorf("zip: archive finished"));
  if (s_->in_file) TRY(EndFile());
  Record r;
  r.name = std::string(name);
  r.flags = kFlagUTF8 | kFlagDescriptor;
  r.method = Z_DEFLATED;
  DosTime(mtime, &r.date, &r.time);
  r.offset = s_->written;
  r.external = static_cast<uint32_t>(S_IFREG | (mode & 07777)) << 16;
  // Deflate may grow incompressible data a little; plan zip64 with room.
  r.zip64 = s_->Big(size_hint + size_hint / 64 + 1024);
  if (s_->z_init) {
    deflateReset(&s_->z);
  } else {
    // Negative window bits select raw deflate; zip entries carry no zlib header or trailer.
    if (deflateInit2(&s_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return Fail(Errorf("zip: deflate init failed"));
    }
    s_->z_init = true;
  }
  r.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  TRY(s_->Emit(LocalHeader(r)));
  // Recorded only once its header is out, so a header the sink refused gets no line in the central
  // directory.
  s_->records.push_back(std::move(r));
  s_->in_file = true;
  return Ok();
}

namespace {

// Runs deflate until it leaves room in the buffer, which means the input is used up, and with
// Z_FINISH until the stream has ended. Each full or partial buffer goes to the sink at once.
Result<void> Pump(z_stream& z, int flush, std::string& out,
                  const std::function<Result<void>(std::string_view)>& emit, uint64_t* csize) {
  char buf[kOutChunk];
  int ret;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof(buf);
    ret = deflate(&z, flush);
    // Z_BUF_ERROR is not a failure: it comes back when the previous round filled the buffer
    // exactly and nothing was left to do.
    if (ret == Z_STREAM_ERROR) return Fail(Errorf("zip: deflate failed"));
    size_t have = sizeof(buf) - z.avail_out;
    if (have > 0) {
      *csize += have;
      out.assign(buf, have);
      TRY(emit(out));
    }
  } while (z.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
  return Ok();
}

}  // namespace

Result<void> ZipWriter::Write(std::string_view data) {
  if (!s_->in_file) return Fail(Errorf("zip: no open entry"));
  Record& r = s_->records.back();
  auto emit = [this](std::string_view b) { return s_->Emit(b); };
  while (!data.empty()) {
    // zlib counts input in a uInt, so larger data is fed in pieces of at most 1 GiB; 2.5 GiB takes
    // three rounds.
    size_t n = std::min<size_t>(data.size(), 1 << 30);
    r.crc = static_cast<uint32_t>(
        crc32(r.crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n)));
    r.usize += n;
    // zlib's field is not const, but deflate only reads from it.
    s_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s_->z.avail_in = static_cast<uInt>(n);
    TRY(Pump(s_->z, Z_NO_FLUSH, s_->out, emit, &r.csize));
    data.remove_prefix(n);
  }
  return Ok();
}

Result<void> ZipWriter::EndFile() {
  if (!s_->in_file) return Ok();
  s_->in_file = false;
  Record& r = s_->records.back();
  auto emit = [this](std::string_view b) { return s_->Emit(b); };
  s_->z.next_in = nullptr;
  s_->z.avail_in = 0;
  TRY(Pump(s_->z, Z_FINISH, s_->out, emit, &r.csize));
  // The compressed size is final only after the flush above. Failing here keeps the 4-byte fields
  // below from cutting a size short.
  if (!r.zip64 && (s_->Big(r.usize) || s_->Big(r.csize))) {
    return Fail(Errorf("zip: {} grew past its planned size", r.name));
  }
  std::string d;
  Put32(d, kDescriptorSig);
  Put32(d, r.crc);
  // The width must agree with the local header, as readers use its zip64 extra to tell which
  // descriptor form follows.
  if (r.zip64) {
    Put64(d, r.csize);
    Put64(d, r.usize);
  } else {
    Put32(d, static_cast<uint32_t>(r.csize));
    Put32(d, static_cast<uint32_t>(r.usize));
  }
  return s_->Emit(d);
}

Result<void> ZipWriter::Finish() {
  if (s_->finished) return Ok();
  if (s_->in_file) {
    auto ended = EndFile();
    if (!ended) {
      // Ends the archive without a directory; AddDir and BeginFile refuse from here on.
      s_->finished = true;
      return ended;
    }
  }
  s_->finished = true;
  uint64_t cd_offset = s_->written;
  std::string cd;
  for (const Record& r : s_->records) {
    // An entry announced as zip64 stays so even if it ended up small. The offset is judged by
    // itself: a small entry late in a large archive gets an 8-byte body holding just the offset.
    bool big_u = r.zip64 || s_->Big(r.usize);
    bool big_c = r.zip64 || s_->Big(r.csize);
    bool big_o = s_->Big(r.offset);
    std::string extra;
    if (big_u || big_c || big_o) {
      std::string body;
      // The format fixes this order, uncompressed size first, unlike the header fields and the
      // descriptor. Only values whose classic field holds the marker may be present.
      if (big_u) Put64(body, r.usize);
      if (big_c) Put64(body, r.csize);
      if (big_o) Put64(body, r.offset);
      Put16(extra, 0x0001);
      Put16(extra, static_cast<uint16_t>(body.size()));
      extra += body;
    }
    Put32(cd, kCentralSig);
    Put16(cd, kMadeByUnix);
    Put16(cd, extra.empty() ? 20 : 45);
    Put16(cd, r.flags);
    Put16(cd, r.method);
    Put16(cd, r.time);
    Put16(cd, r.date);
    Put32(cd, r.crc);
    Put32(cd, big_c ? 0xFFFFFFFFu : static_cast<uint32_t>(r.csize));
    Put32(cd, big_u ? 0xFFFFFFFFu : static_cast<uint32_t>(r.usize));
    Put16(cd, static_cast<uint16_t>(r.name.size()));
    Put16(cd, static_cast<uint16_t>(extra.size()));
    Put16(cd, 0);  // comment
    Put16(cd, 0);  // disk
    Put16(cd, 0);  // internal attributes
    Put32(cd, r.external);
    Put32(cd, big_o ? 0xFFFFFFFFu : static_cast<uint32_t>(r.offset));
    cd += r.name;
    cd += extra;
    // Sent in pieces, so a directory of many entries is not built up whole in memory.
    if (cd.size() >= kOutChunk) {
      TRY(s_->Emit(cd));
      cd.clear();
    }
  }
  TRY(s_->Emit(cd));
  uint64_t cd_size = s_->written - cd_offset;
  uint64_t count = s_->records.size();
  // Zip64 entries alone do not call for the zip64 end record; only the count, size or offset of
  // the directory does.
  bool zip64 = count >= s_->limits.max16 || s_->Big(cd_size) || s_->Big(cd_offset);
  std::string end;
  if (zip64) {
    uint64_t end64_offset = s_->written;
    Put32(end, kEnd64Sig);
    // Length of the rest of this record, without the signature and this field: 2 + 2 + 4 + 4 + 4 *
    // 8 = 44.
    Put64(end, 44);
    Put16(end, kMadeByUnix);
    Put16(end, 45);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, count);
    Put64(end, count);
    Put64(end, cd_size);
    Put64(end, cd_offset);
    Put32(end, kLocator64Sig);
    Put32(end, 0);
    // The locator lets a reader that found the classic end record step back to the zip64 one,
    // whose offset was taken before `end` was emitted.
    Put64(end, end64_offset);
    Put32(end, 1);
  }
  Put32(end, kEndSig);
  Put16(end, 0);
  Put16(end, 0);
  // With zip64 all four values become markers, even those that would have fitted.
  Put16(end, zip64 ? 0xFFFF : static_cast<uint16_t>(count));
  Put16(end, zip64 ? 0xFFFF : static_cast<uint16_t>(count));
  Put32(end, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(cd_size));
  Put32(end, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(cd_offset));
  Put16(end, 0);
  return s_->Emit(end);
}

}  // namespace zorvik::files
