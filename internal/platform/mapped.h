// Read-only mappings of file ranges that outlive a truncation of the file:
// the pages the file no longer backs read as zero bytes instead of ending
// the process with SIGBUS. For reading large files that others may cut
// (a log rotated by copying and truncating) without copying them.
#ifndef ZORVIK_INTERNAL_PLATFORM_MAPPED_H_
#define ZORVIK_INTERNAL_PLATFORM_MAPPED_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal/base/result.h"

namespace zorvik::platform {

class MappedFile {
 public:
  // Maps [offset, offset + length) of the open file `fd` (length > 0). Fails
  // when mmap does, and when too many mappings are open already.
  static Result<std::unique_ptr<MappedFile>> Map(int fd, int64_t offset, size_t length);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  MappedFile(void* base, size_t mapped, const char* data, size_t size, int slot)
      : base_(base), mapped_(mapped), data_(data), size_(size), slot_(slot) {}

  void* base_;     // the mapping, from a page boundary
  size_t mapped_;  // its length
  const char* data_;
  size_t size_;
  int slot_;  // in the table the SIGBUS handler reads
};

}  // namespace zorvik::platform

#endif  // ZORVIK_INTERNAL_PLATFORM_MAPPED_H_
