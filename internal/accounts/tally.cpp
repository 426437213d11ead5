/*
 * Compares the HTTP figures an account's tally runs recorded with sums taken afresh from its
 * domains' byte logs. For each account the runs are read whole from one file, then matched from
 * the newest backwards with the logs whose rotation number is 1, 2 and so on. Byte logs are
 * streamed in blocks with a cap on line length, so their size does not decide the memory used. A
 * missing file is treated as nothing recorded, while other read errors end the whole check. Sums
 * are added with wrap-around, and both sides must agree to the byte.
 */
#include "internal/accounts/tally.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "internal/base/strings.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"

namespace zorvik::accounts {
namespace {

// Closes a descriptor on every way out.
class FD {
 public:
  // Takes ownership of the descriptor. A failed open may be passed in as it is, since the
  // destructor skips negative values.
  explicit FD(int fd) : fd_(fd) {}
  ~FD() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, and by then the number could belong to another
  // open file.
  FD(const FD&) = delete;
  FD& operator=(const FD&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<std::string> ReadWhole(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into a program started while the file is open.
  FD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  std::string out;
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost, so the read is simply
      // repeated.
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool IsFieldSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Adds one byte-log line to the sums.
void CountLine(std::string_view line, ByteLogSums* sums) {
  std::string_view fields[2];
  size_t n = 0;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsFieldSpace(line[i])) i++;
    if (i == line.size()) break;
    size_t start = i;
    while (i < line.size() && !IsFieldSpace(line[i])) i++;
    // A third field settles the matter, so scanning stops. Setting n to 3 makes both parses below
    // yield nothing, and the line counts as bad.
    if (n == 2) {
      n = 3;
      break;
    }
    fields[n++] = line.substr(start, i - start);
  }
  const std::optional<int64_t> a = n == 2 ? ParseInt64(fields[0]) : std::nullopt;
  const std::optional<int64_t> b = n == 2 ? ParseInt64(fields[1]) : std::nullopt;
  // Both fields are checked before either is added, so a line such as "100 x" leaves the sums
  // untouched and only raises Bad.
  if (!a || !b || *a < 0 || *b < 0) {
    sums->Bad++;
    return;
  }
  // Sums wrap rather than trap on absurd logs.
  sums->HTTP = static_cast<int64_t>(static_cast<uint64_t>(sums->HTTP) + static_cast<uint64_t>(*a));
  sums->UL = static_cast<int64_t>(static_cast<uint64_t>(sums->UL) + static_cast<uint64_t>(*b));
}

// Signed overflow is undefined in C++, so the addition is done on unsigned values, where it wraps.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

int64_t parseFloatBytes(std::string_view s) {
  // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
  std::string text(TrimSpace(s));
  if (text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: "12abc" stops after "12" and gives 0, not 12.
  if (end != text.c_str() + text.size()) return 0;
  // ERANGE is also set when a value is too small to represent. Such a value is let through and
  // becomes 0 after the rounding below; only an overflow to infinity is refused here.
  if (errno == ERANGE && std::isinf(v)) return 0;
  v += 0.5;
  // Values a signed 64-bit integer cannot hold count as unreadable.
  if (!std::isfinite(v) || v >= 9223372036854775808.0 || v <= -9223372036854775809.0) return 0;
  return static_cast<int64_t>(v);
}

Result<std::vector<TallyRun>> TallyRuns(const std::string& path) {
  std::string data = TRY(ReadWhole(path));
  std::vector<TallyRun> runs;
  constexpr std::string_view kPrefix = "type=tally&";
  for (const std::string& line : Split(data, "\n")) {
    // Cuts at the first "=" only: "1234.5=type=tally&time=7" splits into the total "1234.5" and
    // the record "type=tally&time=7".
    Cut cut = CutString(line, "=");
    if (!cut.found || !cut.after.starts_with(kPrefix)) continue;
    auto rec = da::ParseRecord(cut.after);
    // A skipped line takes no place in the result, which matters because rotations are counted
    // from the end of that list.
    if (!rec) continue;
    TallyRun run;
    // A time that does not parse becomes the Unix epoch. The run is kept, so the runs before it do
    // not move to another rotation.
    const int64_t secs = ParseInt64(da::RecordValue(*rec, "time")).value_or(0);
    run.Time = std::chrono::system_clock::time_point(std::chrono::seconds(secs));
    run.Total = parseFloatBytes(cut.before);
    run.HTTP = parseFloatBytes(da::RecordValue(*rec, "http_bw_total"));
    run.HTTPUL = parseFloatBytes(da::RecordValue(*rec, "http_ul_total"));
    run.FTP = parseFloatBytes(da::RecordValue(*rec, "ftp_bw_total"));
    run.DA = parseFloatBytes(da::RecordValue(*rec, "da_bw_total"));
    runs.push_back(run);
  }
  return runs;
}

Result<ByteLogSums> HTTPBytes(const std::string& path, ByteLogSums* so_far) {
  ByteLogSums sums;
  // Every failure goes through here, so the caller gets the sums of the lines completed before it;
  // after a failed open they are all zero.
  auto fail = [&](Error e) -> Result<ByteLogSums> {
    if (so_far != nullptr) *so_far = sums;
    return Fail(std::move(e));
  };
  FD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(PathError("open", path, errno));

  // `line` holds the unfinished line; it never grows past kMaxByteLogLine.
  std::string line;
  line.reserve(64 * 1024);
  std::string buf(64 * 1024, '\0');
  while (true) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      // Without a line feed nl is npos, and substr then takes the rest of the chunk.
      std::string_view piece = chunk.substr(0, nl);
      // Tested before appending, whether or not the line's end is in sight. A line of 1048575
      // bytes passes and one of 1048576 fails; a carriage return counts towards the length.
      if (line.size() + piece.size() >= kMaxByteLogLine) {
        return fail(Errorf("read {}: line too long", path));
      }
      if (nl == std::string_view::npos) {
        // The line goes on in the next block, so its start is kept in the buffer and joined there.
        line.append(piece);
        break;
      }
      line.append(piece);
      std::string_view l = line;
      if (l.ends_with('\r')) l.remove_suffix(1);
      CountLine(l, &sums);
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  // A last line without a line feed still counts.
  if (!line.empty()) {
    std::string_view l = line;
    if (l.ends_with('\r')) l.remove_suffix(1);
    CountLine(l, &sums);
  }
  if (so_far != nullptr) *so_far = sums;
  return sums;
}

Result<std::vector<TallyHTTPRow>> TallyHTTPCheck(const da::Root& root,
                                                 const std::vector<std::string>& users,
                                                 int64_t runs, std::string_view byte_log_dir) {
  if (runs <= 0) runs = 1;
  std::vector<TallyHTTPRow> rows;
  for (const std::string& user : users) {
    if (!da::ValidUsername(user)) return Fail(Errorf("invalid username {}", Quote(user)));

    std::vector<TallyRun> user_runs;
    if (auto r = TallyRuns(root.User(user, "bandwidth.tally")); r) {
      user_runs = std::move(*r);
    } else if (!IsNotExist(r.error())) {
      return Fail(r.error());
    }
    // A missing domains.list reads as no domains.
    std::vector<std::string> domains = TRY(da::Domains(root, user));

    // With 5 rotations asked for and 3 runs recorded this is 3; an account without runs gives 0
    // and adds no rows.
    int64_t limit = std::min<int64_t>(runs, static_cast<int64_t>(user_runs.size()));
    for (int64_t k = 1; k <= limit; k++) {
      // The newest run is last in the file: with 3 runs, k = 1 takes index 2 and k = 3 takes index
      // 0.
      const TallyRun& run = user_runs[user_runs.size() - static_cast<size_t>(k)];
      TallyHTTPRow row;
      row.User = user;
      row.Rotation = k;
      row.RunTime = run.Time;
      row.DAHTTP = run.HTTP;
      row.DAHTTPUL = run.HTTPUL;
      for (const std::string& domain : domains) {
        // The name becomes part of a path: a line that is no domain name
        // (".." or a "/") must not lead out of the log directory.
        if (!da::ValidDomain(domain)) continue;
        std::string path = fmt::format("{}/{}.bytes.{}", byte_log_dir, domain, k);
        auto sums = HTTPBytes(path);
        if (!sums) {
          // A missing log is left out of Files too, which is what lets NoLogs below tell "no log
          // found" from "logs that add up to zero".
          if (IsNotExist(sums.error())) continue;
          return Fail(sums.error());
        }
        row.Files.push_back(path);
        // The upload column is part of the HTTP figure as well: sums of 1000 and 50 give HTTP 1050
        // and HTTPUL 50.
        row.HTTP = WrapAdd(row.HTTP, WrapAdd(sums->HTTP, sums->UL));
        row.HTTPUL = WrapAdd(row.HTTPUL, sums->UL);
        row.Bad += sums->Bad;
      }
      // An account without domains is not NoLogs: its sums stay 0, so it matches only if the run
      // recorded 0 for both figures.
      row.NoLogs = row.Files.empty() && !domains.empty();
      row.Match = row.NoLogs || (row.HTTP == row.DAHTTP && row.HTTPUL == row.DAHTTPUL);
      rows.push_back(std::move(row));
    }
  }
  // The rows were gathered in the caller's order of accounts. A stable sort keeps the rows of an
  // account listed twice in the order they were made within each rotation.
  std::stable_sort(rows.begin(), rows.end(), [](const TallyHTTPRow& a, const TallyHTTPRow& b) {
    if (a.User != b.User) return a.User < b.User;
    return a.Rotation < b.Rotation;
  });
  return rows;
}

}  // namespace zorvik::accounts
