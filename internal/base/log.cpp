/*
 * Turns log calls into records and hands them to a sink. Logger::Log takes the time, Format builds
 * a text or JSON record from the logger's own attributes followed by the call's, and the sink
 * writes or stores it. FdLogSink either writes a record at once or gathers records in pending_ for
 * a flusher thread; Close gets the last gathered bytes out, and the destructor calls it. The
 * default logger sits behind a mutex, and SetupLogs builds the program and audit loggers.
 */
#include "internal/base/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/files.h"
#include "internal/base/strings.h"

namespace zorvik {
namespace {

// Appends `s` as a JSON string: quotes, backslashes and control characters
// escaped, U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
void AppendJSONString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      i++;
      continue;
    }
    // Find the length of a valid sequence starting here (0 when invalid).
    size_t n = 0;
    if ((c & 0xE0) == 0xC0)
      n = 2;
    else if ((c & 0xF0) == 0xE0)
      n = 3;
    else if ((c & 0xF8) == 0xF0)
      n = 4;
    if (n == 0 || i + n > s.size() || !ValidUTF8(s.substr(i, n))) {
      // One byte is consumed at a time, so a cut-off E2 82 at the end gives two replacements.
      out += "\\ufffd";
      i++;
      continue;
    }
    std::string_view seq = s.substr(i, n);
    if (seq == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out.append(seq);
    }
    i += n;
  }
  out += '"';
}

// Tells whether a key or value of the text form has to be quoted to stay one field: empty text,
// spaces, control characters, "=", double quotes, invalid UTF-8 and characters that Quote would
// escape.
bool NeedsQuoting(std::string_view s) {
  if (s.empty() || !ValidUTF8(s)) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c <= ' ' || c == 0x7F || c == '=' || c == '"') return true;
      i++;
      continue;
    }
    // The whole text passed ValidUTF8 above, so the first byte alone gives the length and i + n
    // stays within s.
    size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    std::string seq(s.substr(i, n));
    // Quote leaves printable runes as they are and escapes the rest.
    if (Quote(seq) != "\"" + seq + "\"") return true;
    i += n;
  }
  return false;
}

void AppendTextValue(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    out += Quote(s);
  } else {
    out.append(s);
  }
}

// The value as the text form shows it before quoting.
std::string TextOf(const LogAttr::Value& v) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t n) const { return fmt::format("{}", n); }
    std::string operator()(uint64_t n) const { return fmt::format("{}", n); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const std::vector<std::string>& l) const {
      return "[" + Join(l, " ") + "]";
    }
    std::string operator()(const LogAttr::RawJson& j) const { return j.text; }
  };
  return std::visit(Visitor{}, v);
}

void AppendJSONValue(std::string& out, const LogAttr::Value& v) {
  struct Visitor {
    std::string& out;
    void operator()(const std::string& s) const { AppendJSONString(out, s); }
    void operator()(int64_t n) const { out += fmt::format("{}", n); }
    void operator()(uint64_t n) const { out += fmt::format("{}", n); }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(const std::vector<std::string>& l) const {
      out += '[';
      for (size_t i = 0; i < l.size(); i++) {
        if (i) out += ',';
        AppendJSONString(out, l[i]);
      }
      out += ']';
    }
    // Copied in unescaped, so the text has to be complete JSON already, as LogAttr::Json makes it.
    void operator()(const LogAttr::RawJson& j) const { out += j.text; }
  };
  std::visit(Visitor{out}, v);
}

// The local date and time of one second, "2024-03-05T14:03:22", and the zone
// text ("Z" or "+hh:mm").
struct LocalSecond {
  std::string datetime;
  std::string zone;
};

// The conversion of the second that holds `t`, and the nanoseconds past it.
// localtime_r takes the C library's process-wide time-zone lock, and log
// records come many a second from every thread; so each thread keeps the
// conversion of the last second it saw (under the TZ it saw).
const LocalSecond& Local(std::chrono::system_clock::time_point t, long* nanos_out) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  long nanos = static_cast<long>(ns % 1000000000);
  // Division rounds toward zero, so half a second before 1970 gives 0 s and -500000000 ns; this
  // turns it into -1 s and 500000000 ns.
  if (nanos < 0) {
    nanos += 1000000000;
    secs--;
  }
  *nanos_out = nanos;
  thread_local int64_t cached_secs = INT64_MIN;
  thread_local LocalSecond cached;
  thread_local std::optional<std::string> cached_tz;
  const char* tz = std::getenv("TZ");
  bool same_tz = tz ? cached_tz && *cached_tz == tz : !cached_tz;
  // The reference is to this thread's cache, which the thread's next call with another second or
  // TZ overwrites, so callers copy from it right away.
  if (secs == cached_secs && same_tz) return cached;
  if (!same_tz && tz) cached_tz.emplace(tz);
  if (!same_tz && !tz) cached_tz.reset();
  std::tm tm{};
  time_t tt = static_cast<time_t>(secs);
  localtime_r(&tt, &tm);
  cached.datetime = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  long off = tm.tm_gmtoff;
  if (off == 0) {
    cached.zone = "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is kept apart so that neither part is formatted as a negative number: -12600 s
    // becomes "-", 3 and 30, giving "-03:30".
    if (off < 0) off = -off;
    cached.zone = fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
  }
  cached_secs = secs;
  return cached;
}

std::mutex& DefaultMu() {
  static std::mutex mu;
  return mu;
}

Logger& DefaultSlot() {
  // Never deleted, so the logger still exists while static objects are destroyed at exit. Callers
  // hold DefaultMu() around each use.
  static Logger* logger =
      new Logger(std::make_shared<FdLogSink>(STDERR_FILENO, false), LogFormat::kText);
  return *logger;
}

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

LogAttr LogAttr::Json(std::string key, const nlohmann::json& v) {
  // Indent -1 keeps the dump on one line, and the replace handler substitutes U+FFFD for invalid
  // UTF-8 where dump would otherwise throw.
  return LogAttr(std::move(key),
                 Value(RawJson{v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}));
}

// Gathered bytes past which the flusher writes before its interval ends, and
// past which a writer writes them itself (so memory stays bounded when the
// file is slower than the writers).
constexpr size_t kFlushSoonBytes = 64 * 1024;
constexpr size_t kWriteNowBytes = 1024 * 1024;

FdLogSink::FdLogSink(int fd, bool owns, std::chrono::milliseconds flush_after)
    : fd_(fd), owns_(owns) {
  // Only a descriptor of our own: one we merely borrow (standard error) may
  // be replaced by a pipe or a socket at any time.
  struct stat st;
  // When set, threads may write at the same time under a shared lock. Otherwise a writer takes the
  // lock alone, since a pipe or socket may accept part of a record and another thread's bytes
  // could get in between.
  writes_apart_ = owns && fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (writes_apart_ && flush_after.count() > 0) {
    flush_after_ = flush_after;
    // The flusher takes no signals: they stay with the threads that wait for
    // them (the server takes SIGTERM through a signalfd).
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the signal mask of its creator, so signals are blocked around the
    // creation and the old mask is then put back.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    flusher_ = std::thread([this] { FlushLoop(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
}

FdLogSink::~FdLogSink() { Close(); }

void FdLogSink::Write(std::string_view record) {
  if (flush_after_.count() > 0) {
    bool wake = false;
    bool now = false;
    {
      std::lock_guard lock(gather_mu_);
      // Read under the same lock that Close sets it with, so no record is added after Close's
      // final Flush.
      if (closed_) return;
      wake = pending_.empty();
      pending_.append(record);
      now = pending_.size() >= kWriteNowBytes;
      // This test is true only for the record that crosses the mark: with 65000 bytes waiting,
      // 1000 more give 66000, past 65536, and wake the flusher. Records after that do not wake it
      // again until the buffer is swapped out.
      wake |= pending_.size() >= kFlushSoonBytes && pending_.size() - record.size() < kFlushSoonBytes;
    }
    if (wake) gathered_.notify_one();
    if (now) Flush();
    return;
  }
  if (writes_apart_) {
    std::shared_lock lock(mu_);
    WriteAll(record);
  } else {
    std::unique_lock lock(mu_);
    WriteAll(record);
  }
}

// Swaps the gathered bytes out under gather_mu_ and writes them without it, so other threads can
// go on adding records during a slow write.
void FdLogSink::Flush() {
  if (flush_after_.count() == 0) return;
  // Held from the swap to the end of the write: it keeps batches in order when the flusher, a
  // writer and Close flush at once, and leaves spare_ to one of them at a time.
  std::lock_guard order(flush_mu_);
  {
    std::lock_guard lock(gather_mu_);
    if (pending_.empty()) return;
    spare_.swap(pending_);
  }
  {
    std::shared_lock lock(mu_);
    WriteAll(spare_);
  }
  spare_.clear();
  if (spare_.capacity() > kWriteNowBytes) spare_ = std::string();  // after a burst
}

void FdLogSink::FlushLoop() {
  std::unique_lock lock(gather_mu_);
  while (!stop_) {
    // Sleeps with no time limit while nothing is pending. Once something is, the second wait lets
    // more records gather for up to flush_after_, ending early at 64 KiB or on stop.
    gathered_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    if (stop_) break;
    gathered_.wait_for(lock, flush_after_, [&] { return stop_ || pending_.size() >= kFlushSoonBytes; });
    // Flush takes gather_mu_ itself, so holding it here would deadlock.
    lock.unlock();
    Flush();
    lock.lock();
  }
}

// Called with mu_ held, shared or alone, so that Close cannot close fd_ midway. A short write goes
// on from where it stopped.
void FdLogSink::WriteAll(std::string_view record) {
  if (fd_ < 0) return;
  const char* p = record.data();
  size_t left = record.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // A log that cannot be written has nowhere to report to.
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The order matters: refuse new records, stop and join the flusher, write what is left, then
// close. A later call finds no thread to join, nothing pending and fd_ at -1.
void FdLogSink::Close() {
  if (flush_after_.count() > 0) {
    {
      std::lock_guard lock(gather_mu_);
      closed_ = true;  // what was gathered before this is still written
      stop_ = true;
    }
    gathered_.notify_one();
    if (flusher_.joinable()) flusher_.join();
    Flush();
  }
  std::unique_lock lock(mu_);
  if (owns_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void MemoryLogSink::Write(std::string_view record) {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.append(record);
}

std::string MemoryLogSink::Contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buf_;
}

std::vector<std::string> MemoryLogSink::Lines() const {
  std::string all = Contents();
  std::vector<std::string> out;
  if (all.empty()) return out;
  if (all.back() == '\n') all.pop_back();
  return Split(all, "\n");
}

Logger::Logger() = default;

Logger::Logger(std::shared_ptr<LogSink> sink, LogFormat format, Clock clock)
    : sink_(std::move(sink)), format_(format), clock_(std::move(clock)) {}

// The merged list is a new vector, so this logger and others sharing base_ are unchanged. Older
// attributes come first, and a repeated key is kept twice.
Logger Logger::With(std::vector<LogAttr> attrs) const {
  Logger l = *this;
  auto merged = std::make_shared<std::vector<LogAttr>>();
  if (base_) *merged = *base_;
  for (auto& a : attrs) merged->push_back(std::move(a));
  l.base_ = std::move(merged);
  return l;
}

void Logger::Log(LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) const {
  if (!sink_ || level < LogLevel::kInfo) return;
  auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  sink_->Write(Format(now, level, msg, attrs));
}

std::string Logger::Format(std::chrono::system_clock::time_point t, LogLevel level,
                           std::string_view msg, std::span<const LogAttr> attrs) const {
  std::string out;
  out.reserve(128);
  auto each = [&](auto&& fn) {
    if (base_) {
      for (const auto& a : *base_) fn(a);
    }
    for (const auto& a : attrs) fn(a);
  };
  if (format_ == LogFormat::kJSON) {
    out += "{\"time\":";
    AppendJSONString(out, FormatRFC3339Nano(t));
    out += ",\"level\":";
    AppendJSONString(out, LogLevelName(level));
    out += ",\"msg\":";
    AppendJSONString(out, msg);
    each([&](const LogAttr& a) {
      out += ',';
      AppendJSONString(out, a.key());
      out += ':';
      AppendJSONValue(out, a.value());
    });
    out += "}\n";
  } else {
    out += "time=";
    out += FormatRFC3339Milli(t);
    out += " level=";
    out += LogLevelName(level);
    out += " msg=";
    AppendTextValue(out, msg);
    each([&](const LogAttr& a) {
      out += ' ';
      AppendTextValue(out, a.key());
      out += '=';
      AppendTextValue(out, TextOf(a.value()));
    });
    out += '\n';
  }
  return out;
}

void SetDefaultLogger(Logger logger) {
  std::lock_guard<std::mutex> lock(DefaultMu());
  DefaultSlot() = std::move(logger);
}

// Returns a copy, so the caller logs without holding the lock and a later SetDefaultLogger does
// not change the logger it has.
Logger DefaultLogger() {
  std::lock_guard<std::mutex> lock(DefaultMu());
  return DefaultSlot();
}

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) {
  long nanos = 0;
  const LocalSecond& lt = Local(t, &nanos);
  std::string out = lt.datetime;
  if (nanos != 0) {
    // Padded to nine digits before the trailing zeros are cut: 5000000 ns is "005000000", then
    // "005".
    std::string frac = fmt::format("{:09}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += lt.zone;
  return out;
}

std::string FormatRFC3339NanoUTC(std::chrono::system_clock::time_point t) {
  // Rounding down keeps the remainder at zero or above for times before 1970: -0.5 s becomes -1 s
  // and 500000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

std::string FormatRFC3339Milli(std::chrono::system_clock::time_point t) {
  long nanos = 0;
  const LocalSecond& lt = Local(t, &nanos);
  std::string out;
  out.reserve(lt.datetime.size() + 4 + lt.zone.size());
  out += lt.datetime;
  // Cut off, not rounded: 45678901 ns gives 45, written as the digits 0, 4 and 5.
  long ms = nanos / 1000000;
  out += '.';
  out += static_cast<char>('0' + ms / 100);
  out += static_cast<char>('0' + ms / 10 % 10);
  out += static_cast<char>('0' + ms % 10);
  out += lt.zone;
  return out;
}

std::string LogTextValue(std::string_view s) {
  std::string out;
  AppendTextValue(out, s);
  return out;
}

namespace {

Result<int> OpenAppend(const std::string& path) {
  // O_APPEND puts each write at the current end of the file, which matters when FdLogSink lets
  // several threads write at once. Mode 0600 applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return fd;
}

}  // namespace

Result<Logs> SetupLogs(const std::string& dir) {
  if (dir == "-") {
    // Both loggers share one sink, so its lock keeps their records apart. The close function does
    // nothing, as standard error is not owned.
    auto sink = std::make_shared<FdLogSink>(STDERR_FILENO, false);
    Logger program(sink, LogFormat::kText);
    Logger audit = Logger(sink, LogFormat::kText).With({{"audit", true}});
    return Logs{program, audit, [] {}};
  }
  std::string clean = dir;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  TRY(MkdirAll(clean, 0700));
  int pfd = TRY(OpenAppend(clean + "/zorvik.log"));
  // Not wrapped in TRY, since its early return would leave pfd open.
  auto afd = OpenAppend(clean + "/audit.log");
  if (!afd) {
    ::close(pfd);
    return Fail(afd.error());
  }
  // The program log holds a record of every request: gathered, at most 5 ms.
  auto psink = std::make_shared<FdLogSink>(pfd, true, std::chrono::milliseconds(5));
  auto asink = std::make_shared<FdLogSink>(*afd, true);
  // The close function holds both sinks, so they live at least as long as it does. Closing psink
  // also writes the records still gathered.
  return Logs{Logger(psink, LogFormat::kJSON), Logger(asink, LogFormat::kJSON), [psink, asink] {
                psink->Close();
                asink->Close();
              }};
}

}  // namespace zorvik
