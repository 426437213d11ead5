/*
 * Checks file mappings against real files: ranges at unaligned offsets, a file truncated while
 * mapped, and a fault in memory the class did not map. The truncation test reads from several
 * threads at once, since the SIGBUS handler serves the whole process.
 */
#include "internal/platform/mapped.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::platform {
namespace {

using zorvik::testing::TempDir;

struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

// Repeats the alphabet, so no byte is zero and a zero read later can only come from a page past
// the cut.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

TEST(MappedFile, MapsARangeFromAnyOffset) {
  TempDir dir;
  const std::string text = Pattern(3 * 4096 + 100);
  std::string path = dir.WriteFile("log", text, 0600);
  Fd f{::open(path.c_str(), O_RDONLY)};
  // With 4096-byte pages, offset 5000 maps from 4096 and data() starts 904 bytes in.
  for (int64_t offset : {int64_t(0), int64_t(1), int64_t(4095), int64_t(4096), int64_t(5000)}) {
    auto m = MappedFile::Map(f.fd, offset, text.size() - size_t(offset));
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(std::string((*m)->data(), (*m)->size()), text.substr(size_t(offset))) << offset;
  }
  EXPECT_FALSE(MappedFile::Map(f.fd, 0, 0));
  // A directory can be opened but not mapped, so this reaches the mmap failure.
  Fd bad{::open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY)};
  EXPECT_FALSE(MappedFile::Map(bad.fd, 0, 10));
}

// A file cut under its mapping: what the file still holds reads as before,
// the rest as zero bytes, from any thread; the process goes on.
TEST(MappedFile, ACutFileReadsAsZerosBeyondItsEnd) {
  TempDir dir;
  const std::string text = Pattern(64 * 4096);
  std::string path = dir.WriteFile("log", text, 0600);
  Fd f{::open(path.c_str(), O_RDONLY)};
  auto m = MappedFile::Map(f.fd, 0, text.size());
  ASSERT_TRUE(m);
  // With 4096-byte pages the cut at 41083 falls inside page 10: the kernel zeroes the rest of that
  // page, and only pages from 11 on fault.
  const size_t keep = 10 * 4096 + 123;
  ASSERT_EQ(::truncate(path.c_str(), off_t(keep)), 0);
  std::vector<std::thread> threads;
  std::vector<size_t> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      const char* p = (*m)->data();
      // A stride of 97 makes each thread touch every page; each counts in its own element, so no
      // lock is needed.
      for (size_t i = t; i < text.size(); i += 97) {
        char want = i < keep ? text[i] : '\0';
        if (p[i] != want) ++wrong[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t w : wrong) EXPECT_EQ(w, 0u);
}

// A SIGBUS outside every mapping made here still ends the process.
TEST(MappedFileDeathTest, OtherFaultsStillEndTheProcess) {
  TempDir dir;
  std::string path = dir.WriteFile("other", Pattern(8192), 0600);
  Fd f{::open(path.c_str(), O_RDONLY)};
  auto m = MappedFile::Map(f.fd, 0, 8192);  // the handler is installed
  ASSERT_TRUE(m);
  // The second mapping is made directly with mmap and is not in the handler's table. Surviving the
  // read leads to _exit(0), which does not count as death and fails the test.
  EXPECT_DEATH(
      {
        void* p = ::mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, f.fd, 0);
        if (::ftruncate(::open(path.c_str(), O_WRONLY), 0) != 0) _exit(0);
        volatile char c = static_cast<const char*>(p)[4096];
        (void)c;
        _exit(0);
      },
      "");
}

}  // namespace
}  // namespace zorvik::platform
