// An open-addressing hash table for look-ups on a hot path.
#ifndef ZORVIK_INTERNAL_BASE_KEYTABLE_H_
#define ZORVIK_INTERNAL_BASE_KEYTABLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zorvik {

// An open-addressing table from keys to values for look-ups on a hot path:
// linear probing, at most half full, the table size a power of two. `Key` is
// a number-like type whose zero value Key{} marks an empty slot, so it is
// never a key; `Hash` maps a key to 64 well-mixed bits. Values are
// default-constructed in every slot and copied when the table grows.
template <typename Key, typename V, typename Hash>
class KeyTable {
 public:
  // The slot of `k`: found (true) or where it goes (false, the value unset).
  std::pair<V*, bool> Find(Key k) { return Find(k, Hash{}(k)); }
  // Find with the key's hash already worked out.
  std::pair<V*, bool> Find(Key k, uint64_t hash) {
    if ((count_ + 1) * 2 > keys_.size()) Grow();
    size_t mask = keys_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      if (keys_[i] == k) return {&values_[i], true};
      if (keys_[i] == Key{}) {
        keys_[i] = k;
        ++count_;
        return {&values_[i], false};
      }
    }
  }
  // Asks for the slot of a key with this hash to be brought into the cache.
  void Prefetch(uint64_t hash) const {
    if (keys_.empty()) return;
    size_t i = hash & (keys_.size() - 1);
    __builtin_prefetch(&keys_[i]);
    __builtin_prefetch(&values_[i]);
  }
  void Reserve(size_t n) {
    while (keys_.size() < n * 2) Grow();
  }
  size_t size() const { return count_; }
  // The values by slot (V() where unset), leaving the table empty.
  std::vector<V> TakeSlots() {
    keys_ = {};
    count_ = 0;
    return std::move(values_);
  }

 private:
  void Grow() {
    std::vector<Key> keys(std::max<size_t>(64, keys_.size() * 2), Key{});
    std::vector<V> values(keys.size());
    size_t mask = keys.size() - 1;
    for (size_t j = 0; j < keys_.size(); ++j) {
      if (keys_[j] == Key{}) continue;
      size_t i = Hash{}(keys_[j]) & mask;
      while (keys[i] != Key{}) i = (i + 1) & mask;
      keys[i] = keys_[j];
      values[i] = values_[j];
    }
    keys_ = std::move(keys);
    values_ = std::move(values);
  }

  std::vector<Key> keys_;
  std::vector<V> values_;
  size_t count_ = 0;
};

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_KEYTABLE_H_
