// Helpers shared by the fuzz targets.
#ifndef ZORVIK_FUZZ_FUZZ_UTIL_H_
#define ZORVIK_FUZZ_FUZZ_UTIL_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace zorvik::fuzz {

// Stops the run with a message when an invariant does not hold; libFuzzer
// saves the input as a crash.
#define FUZZ_CHECK(cond, ...)                                \
  do {                                                       \
    if (!(cond)) {                                           \
      std::fprintf(stderr, "invariant failed: %s\n", #cond); \
      std::fprintf(stderr, __VA_ARGS__);                     \
      std::fputc('\n', stderr);                              \
      std::abort();                                          \
    }                                                        \
  } while (0)

// A file in memory (memfd) whose path the file readers open, so targets of
// readers that take a path need no disk and leave nothing behind. One per
// process; Set replaces the contents.
class MemFile {
 public:
  MemFile() : fd_(::memfd_create("zorvik-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() { ::close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  const std::string& path() const { return path_; }

  void Set(std::string_view data) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::pwrite(fd_, data.data() + off, data.size() - off, static_cast<off_t>(off));
      if (n <= 0) std::abort();
      off += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  std::string path_;
};

// Splits the input at its first NUL: the head and the rest (empty when there
// is no NUL). Targets that need two inputs (a name and a file) use it.
inline std::pair<std::string_view, std::string_view> SplitAtNul(std::string_view in) {
  size_t z = in.find('\0');
  if (z == std::string_view::npos) return {in, {}};
  return {in.substr(0, z), in.substr(z + 1)};
}

}  // namespace zorvik::fuzz

#endif  // ZORVIK_FUZZ_FUZZ_UTIL_H_
