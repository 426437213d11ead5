/*
 * Keeps one mutex per key in a process-wide table and counts its holders and waiters, so that the
 * last release drops the entry.
 */
#include "internal/da/namedlock.h"

#include <map>
#include <memory>
#include <mutex>

namespace zorvik::da {
namespace {

class Table {
 public:
  static Table& Get() {
    // Never deleted, so a lock can still be released while static objects are being destroyed.
    static Table* instance = new Table;
    return *instance;
  }

  void Acquire(const std::string& key) {
    Entry* e;
    {
      std::lock_guard<std::mutex> g(mu_);
      std::unique_ptr<Entry>& slot = entries_[key];
      if (!slot) slot = std::make_unique<Entry>();
      e = slot.get();
      // Counted before mu_ is released, so a Release in between cannot erase the entry this thread
      // is about to wait on.
      ++e->refs;
    }
    // Waits without mu_; otherwise the holder could never get into Release.
    e->mu.lock();
  }

  void Release(const std::string& key) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = entries_.find(key);
    // Unlocked before the erase, because destroying a locked mutex is undefined.
    it->second->mu.unlock();
    if (--it->second->refs == 0) entries_.erase(it);
  }

 private:
  struct Entry {
    std::mutex mu;
    int refs = 0;
  };
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace

// The NUL keeps the parts distinct: "a" with "bc" and "ab" with "c" give different keys.
NamedLock::NamedLock(std::string space, std::string name)
    : key_(std::move(space) + '\0' + std::move(name)) {
  Table::Get().Acquire(key_);
}

NamedLock::~NamedLock() { Table::Get().Release(key_); }

}  // namespace zorvik::da
