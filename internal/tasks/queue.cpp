/*
 * Keeps the task queue as plain files in one directory: waiting lines, claimed batches, a log of
 * outcomes and a list of failed ones. Append adds lines to task.queue, Claim renames that file
 * into a batch, Rewrite shrinks the batch as tasks finish and Done deletes it. Record stores each
 * outcome as one JSON line, and RetryOrDiscard takes entries off the failed list, putting them
 * back in the queue on request. A lock file orders appends, claims and changes to the failed list,
 * between processes too.
 */
#include "internal/tasks/queue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/httpapi/json.h"

namespace zorvik::tasks {
namespace {

constexpr std::string_view kQueueFile = "task.queue";
// A file of its own, because task.queue is renamed and task.failed replaced: a lock on either
// would stay with the old file while others locked the new one.
constexpr std::string_view kLockFile = "task.queue.lock";
constexpr std::string_view kLogFile = "task.log";
constexpr std::string_view kFailedFile = "task.failed";
// Claim spells this name out as the queue file plus .processing., so the two must be changed
// together or leftovers will miss the batches.
constexpr std::string_view kBatchPrefix = "task.queue.processing.";
constexpr size_t kMaxLine = 4 << 20;

// The open lock file holding flock(LOCK_EX); released and closed on
// destruction.
class FileLock {
 public:
  // Waits without a time limit until the lock is free. The directory is created first, so the
  // first use of a new queue works as well.
  static Result<FileLock> Take(const Queue& q) {
    TRY(MkdirAll(q.Dir, 0700));
    std::string p = q.path(kLockFile);
    // Close-on-exec matters here: a child process that inherited the descriptor would keep the
    // lock held after this process closed its own.
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(PathError("open", p, errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return Fail(PathError("flock", p, e));
    }
    return FileLock(fd);
  }
  // The source is left with -1, so only one of the two destructors unlocks and closes.
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Appends `data` with one write to `path` (created 0600, write only).
Result<void> AppendFile(const std::string& path, std::string_view data) {
  // With O_APPEND the kernel puts each write at the current end of the file, even when another
  // process has written in between.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(PathError("open", path, errno));
  ssize_t n = ::write(fd, data.data(), data.size());
  int e = errno;
  ::close(fd);
  if (n < 0) return Fail(PathError("write", path, e));
  // A short write is not continued, as a second write could land behind another writer's line; it
  // is reported as an I/O error.
  if (static_cast<size_t>(n) != data.size()) return Fail(PathError("write", path, EIO));
  return Ok();
}

// The queue lines of `tasks`; a task without an action refuses them all.
Result<std::string> QueueLines(const std::vector<da::Task>& tasks) {
  // All lines are built before anything is written, so one bad task keeps the whole list out of
  // the queue.
  std::string out;
  for (const da::Task& t : tasks) {
    auto it = t.Values.find("action");
    if (it == t.Values.end() || it->second.empty()) {
      return Fail(Errorf("task without action: {}", da::FormatTask(t)));
    }
    out += TRY(t.QueueLine());
  }
  return out;
}

// Calls `fn` with each line of `path` (a carriage return before the line feed
// dropped); ENOENT gives no lines. A line over 4 MiB stops with an error.
template <typename Fn>
Result<void> EachLine(const std::string& path, Fn fn) {
  // The e asks for close-on-exec, an extension of the C library.
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    if (errno == ENOENT) return Ok();
    return Fail(PathError("open", path, errno));
  }
  std::string line;
  std::vector<char> buf(64 << 10);
  Result<void> res = Ok();
  bool more = true;
  while (more) {
    line.clear();
    // Tells a last line without a line feed, which still counts, from the end of the file, where
    // nothing was read.
    bool got = false;
    while (true) {
      if (std::fgets(buf.data(), static_cast<int>(buf.size()), f) == nullptr) {
        if (std::ferror(f)) res = Fail(PathError("read", path, errno));
        more = false;
        break;
      }
      got = true;
      // The buffer holds 64 KiB, so a longer line is put together from several reads.
      line += buf.data();
      // The extra byte leaves room for the line feed; the exact limit is checked again once the
      // line ending is gone.
      if (line.size() > kMaxLine + 1) {
        res = Fail(Errorf("line longer than 4 MiB in {}", path));
        more = false;
        got = false;
        break;
      }
      if (!line.empty() && line.back() == '\n') break;
    }
    if (!res) break;
    if (!got) break;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) {
      res = Fail(Errorf("line longer than 4 MiB in {}", path));
      break;
    }
    fn(line);
  }
  std::fclose(f);
  return res;
}

// A missing key or a value of another type gives an empty list, and elements that are not strings
// are skipped.
std::vector<std::string> Strings(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::string String(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

// Prints the time in UTC with as many fraction digits as it needs: 1.5 seconds after the epoch
// gives 1970-01-01T00:00:01.5Z, and a whole second has no fraction at all.
std::string FormatUTC(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  // Division rounds towards zero, so times before 1970 leave a negative rest. Half a second before
  // the epoch becomes second -1 with a fraction of 500000000.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  struct tm tm;
  gmtime_r(&secs, &tm);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = head;
  if (frac != 0) {
    char digits[16];
    // Nine padded digits keep the leading zeros: 5000000 ns is written as .005000000 and then cut
    // to .005.
    std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(frac));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

// Fields that are empty are left out, but id, task, ok and both times are written in any case.
// JSON escapes line feeds inside strings, so one outcome stays on one line.
std::string Outcome::JSONLine() const {
  nlohmann::ordered_json j;
  j["id"] = ID;
  j["task"] = Task;
  j["ok"] = OK;
  if (!Error.empty()) j["error"] = Error;
  if (!Note.empty()) j["note"] = Note;
  j["started"] = Started.empty() ? std::string(kZeroTime) : Started;
  j["finished"] = Finished.empty() ? std::string(kZeroTime) : Finished;
  if (!Written.empty()) j["written"] = Written;
  if (!Deleted.empty()) j["deleted"] = Deleted;
  if (!Commands.empty()) j["commands"] = Commands;
  if (!Backup.empty()) j["backup_dir"] = Backup;
  std::string line = httpapi::EncodeJSON(j);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Lenient about fields but not about the form: a missing or mistyped field gets its empty value,
// while text that is not a JSON object is refused.
Result<Outcome> Outcome::Parse(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return Fail(Errorf("not an outcome"));
  Outcome o;
  o.ID = String(j, "id");
  o.Task = String(j, "task");
  auto ok = j.find("ok");
  // Anything other than a literal true counts as a failure.
  o.OK = ok != j.end() && ok->is_boolean() && ok->get<bool>();
  o.Error = String(j, "error");
  o.Note = String(j, "note");
  o.Started = String(j, "started");
  o.Finished = String(j, "finished");
  if (o.Started.empty()) o.Started = kZeroTime;
  if (o.Finished.empty()) o.Finished = kZeroTime;
  o.Written = Strings(j, "written");
  o.Deleted = Strings(j, "deleted");
  o.Commands = Strings(j, "commands");
  o.Backup = String(j, "backup_dir");
  return o;
}

// A missing file means no tasks. Blank lines, lines starting with # and lines that do not parse
// are skipped, so they do not hold up the tasks around them.
Result<std::vector<da::Task>> readTasks(const std::string& path) {
  auto data = da::ReadWholeFile(path);
  if (!data) {
    if (IsNotExist(data.error())) return std::vector<da::Task>{};
    return Fail(data.error());
  }
  std::vector<da::Task> out;
  std::string_view rest = *data;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = TrimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    auto rec = da::ParseRecord(line);
    if (!rec) continue;
    out.push_back(da::Task{std::move(*rec)});
  }
  return out;
}

namespace {

// The last `n` decodable outcomes of `path`, newest first, read backwards in
// blocks so that a long log costs only its tail. Nothing (and false) when a
// line over 4 MiB is met: the caller then reads forwards, whose rule for
// such a line is the reply's.
Result<bool> TailOutcomes(const std::string& path, size_t n, std::vector<Outcome>& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return Fail(PathError("open", path, errno));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(PathError("stat", path, e));
  }
  constexpr size_t kBlock = 64 << 10;
  // The size is taken once, so lines appended during the read are not seen.
  off_t pos = st.st_size;
  std::string carry;  // the start of the line that ends the text read so far
  std::string block;
  bool ok = true;
  auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto o = Outcome::Parse(line)) out.push_back(std::move(*o));
  };
  // The last line counts without a line feed; a final line feed ends none.
  bool first = true;
  while (pos > 0 && out.size() < n) {
    size_t len = static_cast<size_t>(std::min<off_t>(pos, kBlock));
    pos -= static_cast<off_t>(len);
    block.resize(len);
    ssize_t got = ::pread(fd, block.data(), len, pos);
    if (got != static_cast<ssize_t>(len)) {
      int e = got < 0 ? errno : EIO;
      ::close(fd);
      return Fail(PathError("read", path, e));
    }
    // Puts the earlier block in front of the unfinished line. A line cut by a block border is thus
    // whole before it is parsed.
    carry.insert(0, block);
    if (first && !carry.empty() && carry.back() == '\n') carry.pop_back();
    first = false;
    size_t nl;
    // Takes lines off the end: from a, b, c it parses c, then b, and keeps a, because only the
    // block before can show where that line starts.
    while (out.size() < n && (nl = carry.rfind('\n')) != std::string::npos) {
      if (carry.size() - nl - 1 > kMaxLine) {
        ok = false;
        break;
      }
      take(std::string_view(carry).substr(nl + 1));
      carry.resize(nl);
    }
    if (!ok || carry.size() > kMaxLine) {
      ok = false;
      break;
    }
  }
  // The first line of the file has no line feed in front of it, so the loop above cannot finish
  // it.
  if (ok && pos == 0 && out.size() < n && !carry.empty()) take(carry);
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

}  // namespace

Result<std::vector<Outcome>> readOutcomes(const std::string& path, size_t n,
                                          std::vector<Outcome>* read) {
  std::vector<Outcome> out;
  if (n > 0) {
    auto tail = TailOutcomes(path, n, out);
    // An error and an overlong line both lead on to the forward read below, which starts afresh
    // and settles the result.
    if (tail && *tail) return out;
    out.clear();
  }
  auto res = EachLine(path, [&](const std::string& line) {
    if (auto o = Outcome::Parse(line)) out.push_back(std::move(*o));
  });
  // The file runs from oldest to newest. Turning it round before the cut keeps the newest: with
  // five outcomes and n of 2, the fifth and fourth remain.
  std::reverse(out.begin(), out.end());
  if (n > 0 && n < out.size()) out.resize(n);
  if (!res) {
    // Gives the caller what was read before the error; Recent and Failed return that part.
    if (read) *read = std::move(out);
    return Fail(res.error());
  }
  return out;
}

std::string Queue::path(std::string_view name) const { return Dir + "/" + std::string(name); }

Result<void> Queue::Append(const std::vector<da::Task>& tasks) const {
  if (tasks.empty()) return Ok();
  std::string lines = TRY(QueueLines(tasks));
  // Held until the append is done, so Claim cannot rename the file between its opening and the
  // write.
  auto lock = TRY(FileLock::Take(*this));
  return AppendFile(path(kQueueFile), lines);
}

Result<std::vector<da::Task>> Queue::Pending() const { return readTasks(path(kQueueFile)); }

std::vector<std::string> Queue::leftovers() const {
  std::vector<std::string> out;
  DIR* d = ::opendir(Dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.starts_with(kBatchPrefix)) out.push_back(path(name));
  }
  ::closedir(d);
  // The names end in the claim time in nanoseconds, so sorting puts the oldest batch first.
  std::sort(out.begin(), out.end());
  return out;
}

Result<Queue::Batch> Queue::Claim() const {
  auto lock = TRY(FileLock::Take(*this));
  Batch batch;
  // Unfinished batches go first, which keeps the order of tasks across a restart. If this one
  // cannot be read it stays in place, and the next claim meets it again.
  if (auto left = leftovers(); !left.empty()) {
    batch.path = left.front();
    batch.tasks = TRY(readTasks(batch.path));
    return batch;
  }
  std::string q = path(kQueueFile);
  struct stat st;
  if (::stat(q.c_str(), &st) != 0) {
    if (errno == ENOENT) return batch;
    return Fail(PathError("stat", q, errno));
  }
  if (st.st_size == 0) return batch;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string claimed = q + ".processing." + std::to_string(ns);
  // The rename takes all waiting lines in one step, and the next Append starts a new task.queue.
  if (::rename(q.c_str(), claimed.c_str()) != 0) return Fail(PathError("rename", q, errno));
  batch.path = claimed;
  batch.tasks = TRY(readTasks(claimed));
  return batch;
}

Result<void> Queue::Rewrite(const std::string& batch, const std::vector<da::Task>& rest) const {
  std::string lines;
  for (const da::Task& t : rest) {
    auto line = t.QueueLine();
    if (line) lines += *line;
  }
  // Replaced as a whole, so a crash leaves either the earlier list or the shorter one, not half a
  // line.
  return da::WriteFileAtomic(batch, lines, 0600);
}

Result<void> Queue::Done(const std::string& batch) const {
  if (::unlink(batch.c_str()) != 0) return Fail(PathError("remove", batch, errno));
  return Ok();
}

Result<void> Queue::Record(const Outcome& outcome) const {
  std::string line = outcome.JSONLine() + "\n";
  TRY(MkdirAll(Dir, 0700));
  TRY(AppendFile(path(kLogFile), line));
  if (outcome.OK) return Ok();
  // The log is only appended to and needs no lock. This list is also read and replaced by
  // RetryOrDiscard, and an append between those two steps would be lost.
  auto lock = TRY(FileLock::Take(*this));
  return AppendFile(path(kFailedFile), line);
}

std::vector<Outcome> Queue::Recent(size_t n) const {
  std::vector<Outcome> read;
  auto r = readOutcomes(path(kLogFile), n, &read);
  return r ? std::move(*r) : std::move(read);
}

std::vector<Outcome> Queue::Failed() const {
  std::vector<Outcome> read;
  auto r = readOutcomes(path(kFailedFile), 0, &read);
  return r ? std::move(*r) : std::move(read);
}

// Goes through the failed list once and sorts each line into kept or removed. Ids that are not in
// the list are ignored, and the result counts the lines removed.
Result<size_t> Queue::RetryOrDiscard(const std::vector<std::string>& ids, bool retry) const {
  std::set<std::string, std::less<>> wanted(ids.begin(), ids.end());
  auto lock = TRY(FileLock::Take(*this));
  std::string kept;
  std::vector<da::Task> requeue;
  size_t removed = 0;
  TRY(EachLine(path(kFailedFile), [&](const std::string& line) {
    auto o = Outcome::Parse(line);
    if (!o) {
      // Lines that cannot be decoded are kept as they are, since no id can select them.
      if (!TrimSpace(line).empty()) kept += line + "\n";
      return;
    }
    if (wanted.contains(o->ID)) {
      ++removed;
      if (retry) {
        if (auto rec = da::ParseRecord(o->Task)) requeue.push_back(da::Task{std::move(*rec)});
      }
      return;
    }
    kept += o->JSONLine() + "\n";
  }));
  if (!requeue.empty()) {
    // Still under this lock hold: flock belongs to the open file, so the
    // append must not take it again.
    std::string lines = TRY(QueueLines(requeue));
    TRY(AppendFile(path(kQueueFile), lines));
  }
  // Comes after the append on purpose: if it fails, the tasks are queued and still listed as
  // failed, whereas the other order could lose them.
  TRY(da::WriteFileAtomic(path(kFailedFile), kept, 0600));
  return removed;
}

}  // namespace zorvik::tasks
