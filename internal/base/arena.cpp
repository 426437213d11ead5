/*
 * Serves requests by moving a pointer through mapped chunks, after first trying a list of returned
 * blocks of the same size. Blocks go back to the system only when the destructor unmaps the
 * chunks, so anything placed in the arena must be finished with by then.
 */
#include "internal/base/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace zorvik {

Arena::~Arena() {
  for (auto [p, n] : chunks_) ::munmap(p, n);
}

void* Arena::do_allocate(size_t bytes, size_t align) {
  std::lock_guard<std::mutex> lock(mu_);
  // Must accept exactly the sizes and alignment do_deallocate keeps; eight bytes is the least that
  // holds the link.
  if (align == 8 && bytes >= 8 && bytes <= kMaxReuse && bytes % 8 == 0) {
    void*& head = free_[bytes / 8];
    if (head != nullptr) {
      void* r = head;
      std::memcpy(&head, r, sizeof head);
      return r;
    }
  }
  // Bytes up to the next multiple of the alignment: with an address ending in 5 and alignment 8 it
  // is 3, and the outer mask turns a full 8 into 0.
  size_t pad = (align - (reinterpret_cast<uintptr_t>(cur_) & (align - 1))) & (align - 1);
  if (cur_ == nullptr || pad + bytes > left_) {
    // What is left of the current chunk is given up; an oversized request doubles the size until
    // it fits.
    size_t n = next_;
    while (n < bytes + align) n *= 2;
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    chunks_.push_back({p, n});
    next_ = std::min(std::max(next_, n) * 2, kMaxChunk);
    cur_ = static_cast<char*>(p);
    backed_ = cur_;
    end_ = cur_ + n;
    left_ = n;
    pad = 0;
  }
  void* r = cur_ + pad;
  cur_ += pad + bytes;
  left_ -= pad + bytes;
  while (backed_ < cur_) {
    size_t n = std::min<size_t>(kBackStep, size_t(end_ - backed_));
    // Best effort: without it the pages fault in as they are touched.
    (void)::madvise(backed_, n, MADV_POPULATE_WRITE);
    backed_ += n;
  }
  return r;
}

void Arena::do_deallocate(void* p, size_t bytes, size_t align) {
  if (align != 8 || bytes < 8 || bytes > kMaxReuse || bytes % 8 != 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  void*& head = free_[bytes / 8];
  std::memcpy(p, &head, sizeof head);
  head = p;
}

}  // namespace zorvik
