// DirectAdmin task entries, their one-line queue encoding, the append to
// DirectAdmin's queue file (data/task.queue, read by its task daemon dataskq)
// and the process-wide hooks through which change sets reach the task
// consumer and the database.
#ifndef ZORVIK_INTERNAL_DA_TASKS_H_
#define ZORVIK_INTERNAL_DA_TASKS_H_

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"
#include "internal/platform/process.h"

namespace zorvik::da {

// One task entry: each key with its values, in the shape of a URL query. The
// key "action" names the kind of task and needs at least one value; most
// entries also carry "value" (the sub-kind) and keys naming the object
// ("user", "domain", ...). Key order has no meaning: the encoding sorts keys.
struct Task {
  Record Values;

  // The entry as a URL query (EncodeRecord): keys in ascending byte order, one
  // pair per value; an empty task is "".
  std::string Encode() const { return EncodeRecord(Values); }
  // The line Enqueue appends: Encode() and a line feed. The queue's reader
  // decodes the values again, so a key or value holding a carriage return,
  // line feed or NUL byte is refused even though the encoding escapes it
  // ("value of key \"user\" of task \"rewrite\" holds a line feed"), as is a
  // task without an action ("task without action: <FormatTask>"). The one
  // exception is the "message" of a "notify" task, a message body that keeps
  // its line breaks (escaped in the line); a NUL byte is refused there too.
  Result<std::string> QueueLine() const;
  // The first value of the key; "" when it is missing or has no value.
  std::string Get(std::string_view key) const { return RecordValue(Values, key); }

  bool operator==(const Task&) const = default;
};

// A task with "action" = [action] and "value" = [value], then each following
// key/value pair in order setting its key to that one value (a later pair
// replaces an earlier one, "action" and "value" included). A trailing key
// without a value is ignored.
//   NewTask("rewrite", "httpd", {"user", "bob"})  ->  action=rewrite&user=bob&value=httpd
Task NewTask(std::string_view action, std::string_view value,
             std::initializer_list<std::string_view> pairs = {});

// The task as Go's %v prints a map of lists: "map[action:[rewrite] user:[bob]]".
std::string FormatTask(const Task& task);

// Appends the tasks to DirectAdmin's queue file (root.TaskQueue()): an empty
// list returns at once without touching the file. Otherwise the file is
// opened for appending (created 0600 when missing; an existing file keeps its
// mode and owner), every task must give its QueueLine (else that error,
// nothing written; the file may have been created empty), the lines go out in
// one appending write (so concurrent appenders' lines stay whole; no lock is
// taken), and the file
// is flushed to disk. Open, write and flush errors are returned as they are.
Result<void> Enqueue(const Root& root, const std::vector<Task>& tasks);

// --- Process-wide hooks --------------------------------------------------------
//
// The task enqueuer, the task checker and the consumer's display name are set
// once while the server is built, before it serves, and only read afterwards.

// Hands the tasks of an applied change set to their consumer.
using TaskEnqueuer = std::function<Result<void>(const std::vector<Task>&)>;
// Accepts a task (no error) or tells why its consumer cannot carry it out.
using TaskChecker = std::function<Result<void>(const Task&)>;

// An empty function unsets the hook: tasks then go to Enqueue(root, ...) and
// every task is accepted.
void SetTaskEnqueuer(TaskEnqueuer enqueuer);
void SetTaskChecker(TaskChecker checker);
// The current hooks; empty when unset.
TaskEnqueuer CurrentTaskEnqueuer();
TaskChecker CurrentTaskChecker();

inline constexpr std::string_view kDirectAdminTaskProcessor = "DirectAdmin (dataskq)";
inline constexpr std::string_view kZorvikTaskProcessor = "ZorvikPanel's task processor";

// The display name of the task consumer, shown in previews; initially
// kDirectAdminTaskProcessor.
std::string TaskProcessorName();
void SetTaskProcessorName(std::string name);

// --- The SQL runner --------------------------------------------------------------

// Executes the statements, in order, as one batch, stopping when `ctx` is
// cancelled or its deadline passes. Installed by the database client when it
// is first made; it may be installed while requests run, so it is stored and
// read atomically.
using SQLRunner = std::function<Result<void>(const platform::CancelToken& ctx,
                                             const std::vector<std::string>& statements)>;

// Installs the process-wide SQL runner (an empty function uninstalls it).
void InstallSQLRunner(SQLRunner runner);
// The installed runner, or nullptr.
std::shared_ptr<const SQLRunner> CurrentSQLRunner();

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_TASKS_H_
