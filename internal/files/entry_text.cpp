// The text forms of a listing's entries: JSON values, and the encoder that
// writes an entry straight into a reply (declared in userfs.h; ModeText in
// userfs_internal.h).
#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/jsonstr.h"
#include "internal/files/userfs.h"
#include "internal/files/userfs_internal.h"

namespace zorvik::files {

namespace internal {

// Keeps only the nine permission bits, so setuid, setgid and sticky do not show: 04755 gives
// "0755".
std::string ModeText(mode_t m) {
  unsigned v = m & 0777;
  char buf[4] = {'0', static_cast<char>('0' + ((v >> 6) & 7)),
                 static_cast<char>('0' + ((v >> 3) & 7)), static_cast<char>('0' + (v & 7))};
  // buf has no terminating NUL, so the length must be passed.
  return std::string(buf, 4);
}

}  // namespace internal

namespace {

// RFC 3339 in the server's local time with up to nine fraction digits.
void AppendTimeText(std::string& out, const struct timespec& ts, LocalTimeCache* cache) {
  struct tm own = {};
  const struct tm* lt = &own;
  if (cache != nullptr) {
    lt = &cache->At(ts.tv_sec);
  } else {
    time_t t = ts.tv_sec;
    localtime_r(&t, &own);
  }
  int year = lt->tm_year + 1900;
  // Only a four-digit year fits the fixed 19-byte layout; other years go through strftime.
  if (year >= 1000 && year <= 9999) {
    char buf[19];
    auto two = [&](int at, int v) {
      buf[at] = static_cast<char>('0' + v / 10);
      buf[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(0, year / 100);
    two(2, year % 100);
    buf[4] = '-';
    two(5, lt->tm_mon + 1);
    buf[7] = '-';
    two(8, lt->tm_mday);
    buf[10] = 'T';
    two(11, lt->tm_hour);
    buf[13] = ':';
    two(14, lt->tm_min);
    buf[16] = ':';
    two(17, lt->tm_sec);
    out.append(buf, sizeof(buf));
  } else {
    char buf[64];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", lt);
    out += buf;
  }
  if (ts.tv_nsec >= 1000000000) {
    std::string frac = fmt::format("{:09d}", ts.tv_nsec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  } else if (ts.tv_nsec > 0) {
    char frac[10];
    long ns = ts.tv_nsec;
    // Digits are filled from the last place back, which keeps leading zeros; the cut below then
    // drops trailing ones. 5000 ns becomes "000005000" and is written as ".000005".
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + ns % 10);
      ns /= 10;
    }
    size_t n = 9;
    while (n > 0 && frac[n - 1] == '0') --n;
    out += '.';
    out.append(frac, n);
  }
  long off = lt->tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    // The sign is taken off before dividing, so hours and minutes both come from a positive count:
    // -12600 gives "-03:30".
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
  }
}

std::string TimeText(const struct timespec& ts) {
  std::string out;
  AppendTimeText(out, ts, nullptr);
  return out;
}

// AppendJSONString, with names and paths of plain printable ASCII (nothing
// to escape) copied as they are.
void AppendJSONText(std::string& out, std::string_view s) {
  // Nothing is appended until the whole string has been scanned, so falling back on the first
  // special byte leaves no half-written text in out. The cast to unsigned char keeps bytes from
  // 0x80 up from comparing as negative.
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      AppendJSONString(out, s);
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

}  // namespace

// ordered_json keeps insertion order, so the keys come out as assigned here. AppendEntryJSON
// writes the same keys in the same order by hand; a field added to one belongs in the other too.
nlohmann::ordered_json EntryJSON(const Entry& e) {
  nlohmann::ordered_json j;
  j["name"] = e.Name;
  j["path"] = e.Path;
  j["is_dir"] = e.IsDir;
  j["is_link"] = e.IsLink;
  j["size"] = e.Size;
  j["mode"] = e.Mode;
  j["owner"] = e.Owner;
  j["group"] = e.Group;
  j["mtime"] = TimeText(e.ModTime);
  if (!e.Target.empty()) j["target"] = e.Target;
  j["hidden"] = e.Hidden;
  return j;
}

// Each second maps to one slot by its remainder, and a different second landing there overwrites
// it. The returned reference therefore holds its value only until a later call reuses the slot.
const struct tm& LocalTimeCache::At(time_t t) {
  // The unsigned cast keeps the index in range for times before 1970, which are negative.
  Slot& s = slots_[static_cast<uint64_t>(t) % slots_.size()];
  if (!s.used || s.t != t) {
    s.lt = {};
    localtime_r(&t, &s.lt);
    s.t = t;
    s.used = true;
  }
  return s.lt;
}

// Writes the object without building a JSON value. Each key after the first carries its own
// leading comma, so leaving out an empty target needs no separator handling. With null times the
// conversion is done afresh.
void AppendEntryJSON(std::string& out, const Entry& e, LocalTimeCache* times) {
  auto field = [&](std::string_view key_colon) { out += key_colon; };
  auto flag = [&](bool b) { out += b ? "true" : "false"; };
  field("{\"name\":");
  AppendJSONText(out, e.Name);
  field(",\"path\":");
  AppendJSONText(out, e.Path);
  field(",\"is_dir\":");
  flag(e.IsDir);
  field(",\"is_link\":");
  flag(e.IsLink);
  field(",\"size\":");
  // A 64-bit integer takes at most 20 characters with its sign, so to_chars has room and its error
  // code is not looked at.
  char num[24];
  auto end = std::to_chars(num, num + sizeof(num), e.Size).ptr;
  out.append(num, end);
  field(",\"mode\":");
  AppendJSONText(out, e.Mode);
  field(",\"owner\":");
  AppendJSONText(out, e.Owner);
  field(",\"group\":");
  AppendJSONText(out, e.Group);
  field(",\"mtime\":");
  out += '"';
  AppendTimeText(out, e.ModTime, times);
  out += '"';
  if (!e.Target.empty()) {
    field(",\"target\":");
    AppendJSONText(out, e.Target);
  }
  field(",\"hidden\":");
  flag(e.Hidden);
  out += '}';
}

nlohmann::ordered_json EntriesJSON(const std::vector<Entry>& list) {
  // Made an array explicitly, so an empty list gives [] rather than null.
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const Entry& e : list) a.push_back(EntryJSON(e));
  return a;
}

}  // namespace zorvik::files
