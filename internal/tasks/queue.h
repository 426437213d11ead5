// The panel's own task queue: a directory of plain files. task.queue holds
// pending DirectAdmin task entries, one encoded line each (the format of
// DirectAdmin's data/task.queue); task.queue.lock carries the advisory lock;
// a claim renames the queue to task.queue.processing.<nanoseconds>; task.log
// and task.failed hold one JSON outcome per line (every run, failed runs).
//
// Thread and process safety: Append, Claim, the task.failed append of Record
// and RetryOrDiscard hold flock(2) on task.queue.lock, opened afresh by each,
// so they also exclude one another inside one process. The readers take no
// lock and see each file as it stands; every line goes out in one write.
#ifndef ZORVIK_INTERNAL_TASKS_QUEUE_H_
#define ZORVIK_INTERNAL_TASKS_QUEUE_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/tasks.h"

namespace zorvik::tasks {

// One task run. Times are kept as their stored text (UTC, RFC 3339 with
// nanoseconds, trailing zeros dropped, "Z"); a missing time reads as the zero
// time "0001-01-01T00:00:00Z".
struct Outcome {
  std::string ID;    // 12 lower-case hexadecimal digits
  std::string Task;  // the encoded task
  bool OK = false;
  std::string Error;
  std::string Note;
  std::string Started;
  std::string Finished;
  std::vector<std::string> Written;
  std::vector<std::string> Deleted;
  std::vector<std::string> Commands;
  std::string Backup;

  // The stored line without its line feed: keys id, task, ok, error, note,
  // started, finished, written, deleted, commands, backup_dir in that order,
  // the empty optional ones left out; "<", ">" and "&" escaped as \u003c,
  // \u003e and \u0026.
  std::string JSONLine() const;
  // Decodes one stored line; unknown keys are ignored, missing ones empty.
  // An error for a line that is not a JSON object (a blank line included).
  static Result<Outcome> Parse(std::string_view line);
};

// The zero time text and the UTC form of `t` used by outcomes and the status.
inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";
std::string FormatUTC(std::chrono::system_clock::time_point t);

// Reads the lines of a queue or batch file as tasks in file order: each line
// trimmed; blank lines, "#" lines and lines ParseRecord refuses skipped. A
// missing file gives no tasks and no error.
Result<std::vector<da::Task>> readTasks(const std::string& path);

// The outcomes of `path`, newest (last written) first, the first `n` of them
// when 0 < n; undecodable lines skipped; lines up to 4 MiB. A missing file
// gives none. A longer line ends the read with "line longer than 4 MiB in
// <path>", the outcomes before it returned in `*read` when given.
Result<std::vector<Outcome>> readOutcomes(const std::string& path, size_t n,
                                          std::vector<Outcome>* read = nullptr);

class Queue {
 public:
  explicit Queue(std::string dir) : Dir(std::move(dir)) {}

  // Appends the tasks, in order, in one write to task.queue (created 0600).
  // An empty list touches nothing. A task without an action refuses the whole
  // list with "task without action: <FormatTask>" and nothing is written.
  Result<void> Append(const std::vector<da::Task>& tasks) const;
  // The tasks waiting in task.queue (no lock).
  Result<std::vector<da::Task>> Pending() const;

  // A claimed batch: its tasks and its file ("" when nothing was claimed).
  struct Batch {
    std::vector<da::Task> tasks;
    std::string path;
  };
  // Under the lock: the oldest left-over batch file when there is one, else
  // task.queue renamed to task.queue.processing.<now in ns> when it is not
  // missing or empty. An empty queue file stays where it is.
  Result<Batch> Claim() const;
  // Replaces a claimed batch with the tasks still to run (atomically, 0600),
  // so a stop or crash re-runs only those.
  Result<void> Rewrite(const std::string& batch, const std::vector<da::Task>& rest) const;
  // Removes a claimed batch.
  Result<void> Done(const std::string& batch) const;

  // Appends the outcome to task.log and, when not ok, to task.failed under the
  // lock (so a RetryOrDiscard rewrite never drops it). An error of the first
  // append leaves task.failed unwritten.
  Result<void> Record(const Outcome& outcome) const;
  // The last `n` outcomes of task.log (all when n is 0), newest first; what
  // could be read.
  std::vector<Outcome> Recent(size_t n) const;
  // Every outcome of task.failed, newest first; what could be read.
  std::vector<Outcome> Failed() const;

  // Under one lock hold: removes the outcomes with the given ids from
  // task.failed and answers how many went. With `retry` their tasks (those
  // that parse) are appended to task.queue, in file order, before task.failed
  // is replaced (WriteFileAtomic, 0600, even when nothing was removed), so a
  // failed append changes nothing. Other lines stay in place: decoded ones
  // written back as one JSON line, undecodable non-blank ones unchanged. On
  // any error 0 and the error; task.failed is as it was unless the replace
  // itself failed after the append.
  Result<size_t> RetryOrDiscard(const std::vector<std::string>& ids, bool retry) const;

  // The claimed-batch files in Dir, in ascending byte order of their names.
  std::vector<std::string> leftovers() const;

  std::string path(std::string_view name) const;

  std::string Dir;
};

}  // namespace zorvik::tasks

#endif  // ZORVIK_INTERNAL_TASKS_QUEUE_H_
