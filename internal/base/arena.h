// A bump allocator behind std::pmr containers.
#ifndef ZORVIK_INTERNAL_BASE_ARENA_H_
#define ZORVIK_INTERNAL_BASE_ARENA_H_

#include <cstddef>
#include <memory_resource>
#include <mutex>
#include <utility>
#include <vector>

namespace zorvik {

// Memory for many small objects that live exactly as long as the arena:
// bump allocation from chunks that are released only together, which saves
// the allocator's work, its per-block overhead and the copies of a growing
// array.
// A list that grows hands back its old block, which the next request of
// that size reuses (lists grow by doubling, so the sizes repeat). Chunks
// are backed in steps as the bump pointer reaches them: one call per step
// instead of a page fault per page.
// Thread-safe (one lock per call).
class Arena final : public std::pmr::memory_resource {
 public:
  Arena() = default;
  ~Arena() override;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

 private:
  static constexpr size_t kFirstChunk = 64 << 10;
  static constexpr size_t kMaxChunk = 32 << 20;
  static constexpr size_t kBackStep = 1 << 20;
  // Freed blocks of 8-byte alignment are kept by size up to this size.
  static constexpr size_t kMaxReuse = 4096;

  void* do_allocate(size_t bytes, size_t align) override;
  void do_deallocate(void* p, size_t bytes, size_t align) override;
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }

  std::mutex mu_;
  char* cur_ = nullptr;
  char* backed_ = nullptr;  // [chunk start, backed_) has been populated
  char* end_ = nullptr;
  size_t left_ = 0;
  size_t next_ = kFirstChunk;
  std::vector<std::pair<void*, size_t>> chunks_;
  void* free_[kMaxReuse / 8 + 1] = {};  // singly linked through each block's first bytes
};

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_ARENA_H_
