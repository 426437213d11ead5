#include "internal/da/tasks.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include "internal/base/strings.h"

namespace zorvik::da {

Task NewTask(std::string_view action, std::string_view value,
             std::initializer_list<std::string_view> pairs) {
  Task t;
  t.Values["action"] = {std::string(action)};
  t.Values["value"] = {std::string(value)};
  for (auto it = pairs.begin(); it != pairs.end() && it + 1 != pairs.end(); it += 2) {
    t.Values[std::string(*it)] = {std::string(*(it + 1))};
  }
  return t;
}

std::string FormatTask(const Task& task) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, values] : task.Values) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ":[";
    out += Join(values, " ");
    out += ']';
  }
  out += ']';
  return out;
}

Result<std::string> Task::QueueLine() const {
  auto action = Values.find("action");
  if (action == Values.end() || action->second.empty()) {
    return Fail(Errorf("task without action: {}", FormatTask(*this)));
  }
  // Named by its quoted action: the raw values may hold the very bytes refused.
  const std::string where = fmt::format("task {}", Quote(action->second.front()));
  // The message text of a notify task is the one value its consumers decode
  // and use as a whole text (a message body), never as a line of a file: its
  // line breaks travel escaped. A NUL byte is still refused.
  const bool text_message = action->second.front() == "notify";
  for (const auto& [key, values] : Values) {
    TRY(CheckLineSafe(fmt::format("key {} of {}", Quote(key), where), key));
    for (const std::string& v : values) {
      if (text_message && key == "message") {
        if (v.find('\0') != std::string::npos) {
          return Fail(Errorf("value of key {} of {} holds a NUL byte", Quote(key), where));
        }
        continue;
      }
      TRY(CheckLineSafe(fmt::format("value of key {} of {}", Quote(key), where), v));
    }
  }
  return Encode() + "\n";
}

Result<void> Enqueue(const Root& root, const std::vector<Task>& tasks) {
  if (tasks.empty()) return Ok();
  const std::string path = root.TaskQueue();
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", path, errno));

  std::string buf;
  for (const Task& t : tasks) {
    auto line = t.QueueLine();
    if (!line) {
      ::close(fd);
      return Fail(line.error());
    }
    buf += *line;
  }

  // One write: in append mode the kernel puts the whole buffer at the end of
  // the file at once, so lines of concurrent appenders never interleave. The
  // loop only continues after a short write (a full disk), which then fails.
  size_t off = 0;
  while (off < buf.size()) {
    ssize_t n = ::write(fd, buf.data() + off, buf.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail(PathError("write", path, e));
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(PathError("sync", path, e));
  }
  if (::close(fd) != 0) return Fail(PathError("close", path, errno));
  return Ok();
}

namespace {

struct Hooks {
  std::mutex mu;
  TaskEnqueuer enqueuer;
  TaskChecker checker;
  std::string processor_name{kDirectAdminTaskProcessor};
};

Hooks& TheHooks() {
  static Hooks* hooks = new Hooks();
  return *hooks;
}

std::atomic<std::shared_ptr<const SQLRunner>>& SQLRunnerSlot() {
  static auto* slot = new std::atomic<std::shared_ptr<const SQLRunner>>();
  return *slot;
}

}  // namespace

void SetTaskEnqueuer(TaskEnqueuer enqueuer) {
  std::lock_guard lock(TheHooks().mu);
  TheHooks().enqueuer = std::move(enqueuer);
}

void SetTaskChecker(TaskChecker checker) {
  std::lock_guard lock(TheHooks().mu);
  TheHooks().checker = std::move(checker);
}

TaskEnqueuer CurrentTaskEnqueuer() {
  std::lock_guard lock(TheHooks().mu);
  return TheHooks().enqueuer;
}

TaskChecker CurrentTaskChecker() {
  std::lock_guard lock(TheHooks().mu);
  return TheHooks().checker;
}

std::string TaskProcessorName() {
  std::lock_guard lock(TheHooks().mu);
  return TheHooks().processor_name;
}

void SetTaskProcessorName(std::string name) {
  std::lock_guard lock(TheHooks().mu);
  TheHooks().processor_name = std::move(name);
}

void InstallSQLRunner(SQLRunner runner) {
  std::shared_ptr<const SQLRunner> p;
  if (runner) p = std::make_shared<const SQLRunner>(std::move(runner));
  SQLRunnerSlot().store(std::move(p));
}

std::shared_ptr<const SQLRunner> CurrentSQLRunner() { return SQLRunnerSlot().load(); }

}  // namespace zorvik::da
