/*
 * Serialises writers with one process-wide mutex, while a thread-local flag, set after locking and
 * cleared before unlocking, lets a thread detect its own hold without touching the mutex.
 */
#include "internal/da/writelock.h"

#include <stdexcept>

namespace zorvik::da {
namespace {

std::mutex& TheWriteLock() {
  static auto* mu = new std::mutex();
  return *mu;
}

thread_local bool held_by_this_thread = false;

}  // namespace

WriteLockGuard::WriteLockGuard() {
  if (held_by_this_thread) throw std::logic_error("write lock taken twice on one thread");
  lock_ = std::unique_lock(TheWriteLock());
  held_by_this_thread = true;
}

WriteLockGuard::~WriteLockGuard() { held_by_this_thread = false; }

bool WriteLockHeld() { return held_by_this_thread; }

}  // namespace zorvik::da
