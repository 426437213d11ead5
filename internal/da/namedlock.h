// In-process locks by name (an account, a login key): one mutex per name,
// kept only while someone holds or waits for it.
#ifndef ZORVIK_INTERNAL_DA_NAMEDLOCK_H_
#define ZORVIK_INTERNAL_DA_NAMEDLOCK_H_

#include <string>

namespace zorvik::da {

// Holds the mutex of `name` in the table `space` (names of different spaces
// never share a mutex) for its lifetime. Not re-entrant.
class NamedLock {
 public:
  NamedLock(std::string space, std::string name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

 private:
  std::string key_;
};

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_NAMEDLOCK_H_
