// Structured logging: records with a time, a level, a message and ordered
// attributes, written as JSON lines or as key=value text.
//
// A Logger is a cheap, copyable value; every copy writes to the same sink.
// Loggers are safe for concurrent use: each record is formatted completely and
// then written by the sink at once, so records of concurrent callers never
// interleave. Records below INFO are dropped.
#ifndef ZORVIK_INTERNAL_BASE_LOG_H_
#define ZORVIK_INTERNAL_BASE_LOG_H_

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "internal/base/result.h"

namespace zorvik {

enum class LogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LogLevelName(LogLevel level);

// One attribute of a record. Constructible implicitly from a key and a value,
// so calls read `log.Info("starting", {{"version", v}, {"port", 2222}})`.
class LogAttr {
 public:
  // A value that is already JSON text (written as it stands in the JSON form).
  struct RawJson {
    std::string text;
  };
  using Value =
      std::variant<std::string, int64_t, uint64_t, bool, std::vector<std::string>, RawJson>;

  LogAttr(std::string key, std::string_view v) : key_(std::move(key)), value_(std::string(v)) {}
  LogAttr(std::string key, const char* v) : key_(std::move(key)), value_(std::string(v)) {}
  LogAttr(std::string key, std::string v) : key_(std::move(key)), value_(std::move(v)) {}
  LogAttr(std::string key, bool v) : key_(std::move(key)), value_(v) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) LogAttr(std::string key, T v)
      : key_(std::move(key)), value_(static_cast<int64_t>(v)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) LogAttr(std::string key, T v)
      : key_(std::move(key)), value_(static_cast<uint64_t>(v)) {}
  LogAttr(std::string key, std::vector<std::string> v)
      : key_(std::move(key)), value_(std::move(v)) {}
  // An error is written as its message text.
  LogAttr(std::string key, const Error& e) : key_(std::move(key)), value_(e.message()) {}
  // Any other value: written as its JSON encoding (invalid UTF-8 replaced).
  static LogAttr Json(std::string key, const nlohmann::json& v);

  const std::string& key() const { return key_; }
  const Value& value() const { return value_; }

 private:
  LogAttr(std::string key, Value v) : key_(std::move(key)), value_(std::move(v)) {}
  std::string key_;
  Value value_;
};

// Where formatted records go. Write receives one whole record (with its final
// line feed) and must write it at once, never mixed with another record.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view record) = 0;
};

// A sink over a file descriptor (written with write(2), retried on short
// writes). Closes the descriptor on destruction or Close when it owns it.
// Each record goes out in one write under one mutex; except into an owned
// regular file, where the kernel writes each record whole and apart from the
// others, so writers do not wait for one another.
//
// With a nonzero `flush_after` (an owned file only), records are gathered in
// memory and written together by a thread of the sink's own: at most
// `flush_after` after the first of them is gathered, sooner when many wait,
// and on Flush and Close. A crash loses at most that last interval's records;
// records are never torn, reordered or dropped, and a writer waits for the
// file only when far more than one interval's worth is waiting. The log of
// every request is written this way: a write(2) per record on a file shared
// by every thread serialises them in the kernel.
class FdLogSink : public LogSink {
 public:
  FdLogSink(int fd, bool owns, std::chrono::milliseconds flush_after = {});
  ~FdLogSink() override;
  void Write(std::string_view record) override;
  // Writes the gathered records now.
  void Flush();
  // Writes what is gathered, then closes an owned descriptor; later writes
  // are dropped.
  void Close();

 private:
  void WriteAll(std::string_view record);
  void FlushLoop();

  // Writers hold it shared when writes_apart_, else exclusive; Close holds
  // it exclusive, so the descriptor stays open during every write.
  std::shared_mutex mu_;
  int fd_;
  bool owns_;
  bool writes_apart_ = false;

  // Gathering (flush_after_ nonzero).
  std::chrono::milliseconds flush_after_{0};
  std::mutex gather_mu_;             // pending_, closed_, stop_
  std::condition_variable gathered_;
  std::string pending_;              // whole records, in the order written
  bool closed_ = false;
  bool stop_ = false;
  std::mutex flush_mu_;              // one flush at a time, so order is kept
  std::string spare_;                // the flushed buffer, reused (flush_mu_)
  std::thread flusher_;
};

// A sink that keeps every record in memory (for tests).
class MemoryLogSink : public LogSink {
 public:
  void Write(std::string_view record) override;
  // Everything written so far.
  std::string Contents() const;
  // The records written so far, without their line feeds.
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

enum class LogFormat {
  kJSON,  // {"time":...,"level":...,"msg":...,attributes...}
  kText,  // time=... level=... msg=... key=value ...
};

class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // A logger that drops every record.
  Logger();
  // `clock` is the time source of the records (null: the system clock).
  Logger(std::shared_ptr<LogSink> sink, LogFormat format, Clock clock = nullptr);

  // A logger writing to the same sink that adds `attrs` to every record,
  // after the record's own time, level and message and before its attributes.
  Logger With(std::vector<LogAttr> attrs) const;

  void Info(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    Log(LogLevel::kInfo, msg, std::span<const LogAttr>(attrs.begin(), attrs.size()));
  }
  void Warn(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    Log(LogLevel::kWarn, msg, std::span<const LogAttr>(attrs.begin(), attrs.size()));
  }
  void Error(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    Log(LogLevel::kError, msg, std::span<const LogAttr>(attrs.begin(), attrs.size()));
  }
  // Records below INFO are dropped.
  void Log(LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) const;
  void Log(LogLevel level, std::string_view msg, const std::vector<LogAttr>& attrs) const {
    Log(level, msg, std::span<const LogAttr>(attrs.data(), attrs.size()));
  }

  // The record as it would be written (with the final line feed); exposed for
  // tests and for callers that need the text without a sink.
  std::string Format(std::chrono::system_clock::time_point t, LogLevel level, std::string_view msg,
                     std::span<const LogAttr> attrs) const;

  bool discards() const { return sink_ == nullptr; }

 private:
  std::shared_ptr<LogSink> sink_;
  LogFormat format_ = LogFormat::kText;
  std::shared_ptr<const std::vector<LogAttr>> base_;
  Clock clock_;
};

// The process-wide default logger. Until SetDefaultLogger is called it writes
// the text form to the standard error stream.
void SetDefaultLogger(Logger logger);
Logger DefaultLogger();

// Time texts of the two record forms, in the local time zone ("Z" for UTC):
// RFC 3339 with up to nine fractional digits (trailing zeros and a zero
// fraction dropped) and RFC 3339 with exactly three fractional digits.
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);
std::string FormatRFC3339Milli(std::chrono::system_clock::time_point t);
// RFC 3339 in UTC ("Z") with up to nine fractional digits, trailing zeros
// and a zero fraction dropped: the time form of the panel's state files.
std::string FormatRFC3339NanoUTC(std::chrono::system_clock::time_point t);

// A text value as the text form writes it: bare unless it is empty or holds a
// blank, "=", a double quote or a non-printable character; then quoted with
// Go-style escapes.
std::string LogTextValue(std::string_view s);

// The program logger and the audit logger of the server.
struct Logs {
  Logger program;  // record stream zorvik.log
  Logger audit;    // record stream audit.log
  // Closes the log files (program log first); does nothing for "-".
  std::function<void()> close;
};

// Opens the two logs. `dir` "-": both write the text form to the standard
// error stream through one shared writer, the audit logger adding audit=true
// to each record. Any other directory is created (mode 0700, with missing
// parents; existing ones keep their mode) and "zorvik.log" and "audit.log" in
// it are opened for appending (created 0600); each logger writes the JSON form
// to its file, the program log gathering its records for a few milliseconds
// (see FdLogSink), the audit log writing each record at once. On failure no file stays open and the error is returned.
Result<Logs> SetupLogs(const std::string& dir);

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_LOG_H_
