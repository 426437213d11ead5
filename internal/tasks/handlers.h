// The task kinds the panel's own processor carries out (dns, rewrite/named,
// rewrite/quota, cache/showallusers, cache/safemode, notify/users), the lookup
// of a task's handler and the check that refuses every other kind. A handler
// reads what it needs and returns a change set and a note; the processor
// applies the set under the process-wide write lock.
#ifndef ZORVIK_INTERNAL_TASKS_HANDLERS_H_
#define ZORVIK_INTERNAL_TASKS_HANDLERS_H_

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/limit.h"
#include "internal/da/root.h"
#include "internal/da/tasks.h"
#include "internal/platform/process.h"

namespace zorvik::tasks {

// What handlers read: the tree, the zone directory, the setquota executable
// and an optional clock (the system clock when empty).
struct Env {
  da::Root Root;
  std::string NamedDir;
  std::string SetquotaBin;
  std::function<std::chrono::system_clock::time_point()> Now;

  std::chrono::system_clock::time_point now() const {
    return Now ? Now() : std::chrono::system_clock::now();
  }
};

// A handler: the change set for one task (empty for nothing to do) or its
// error; `note` gets a short remark for the outcome, kept on error too.
using Handler = std::function<Result<da::ChangeSet>(
    const platform::CancelToken& ctx, const Env& env, const da::Task& task, std::string& note)>;

inline constexpr ErrorId kNotHandled{"not handled by ZorvikPanel's task processor yet"};

// The handler of a task: its action and value joined by "/" first, then the
// action alone. Null when neither is in the table.
const Handler* lookup(const da::Task& task);
// The kind of a task in messages: "action/value", or the action alone when
// the value is empty.
std::string key(const da::Task& task);
// No error when lookup finds a handler; else "<key>: not handled by
// ZorvikPanel's task processor yet", recognisable by Is(kNotHandled).
Result<void> Check(const da::Task& task);
// The table's keys with their descriptions.
std::map<std::string, std::string> Supported();

// "0" for an unlimited limit or a value <= 0; else value * factor truncated.
std::string quotaArg(const da::Limit& limit, double factor);

}  // namespace zorvik::tasks

#endif  // ZORVIK_INTERNAL_TASKS_HANDLERS_H_
