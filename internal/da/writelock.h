// The process-wide write lock: held from the start of a write's planning (the
// reads its change set is built from) to the end of its apply, by every
// request that writes (commit and the handlers that write directly) and by
// every task the panel processes, so two writers never build their changes
// from the same old file and lose one another's update. Reads never take it.
#ifndef ZORVIK_INTERNAL_DA_WRITELOCK_H_
#define ZORVIK_INTERNAL_DA_WRITELOCK_H_

#include <mutex>

namespace zorvik::da {

// Holds the write lock for its lifetime. Not recursive: constructing a second
// guard on a thread that already holds the lock is a programming fault and
// throws std::logic_error instead of deadlocking. Guards are taken only at
// the edges (the HTTP layer, the task processor), never by data-tree code.
class [[nodiscard]] WriteLockGuard {
 public:
  WriteLockGuard();
  ~WriteLockGuard();
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// True when the calling thread holds the write lock (for assertions of code
// that must run under it).
bool WriteLockHeld();

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_WRITELOCK_H_
