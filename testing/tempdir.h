// Temporary directory trees for tests. Every path a test touches lives below a
// TempDir, never in the real /usr/local/directadmin, /etc or /home.
#ifndef ZORVIK_TESTING_TEMPDIR_H_
#define ZORVIK_TESTING_TEMPDIR_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zorvik::testing {

class TempDir {
 public:
  // Creates a fresh directory under $TMPDIR (or /tmp); aborts the test on failure.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string Path(std::string_view rel) const;
  // Writes `content` to `rel`, creating parent directories; returns the full path.
  std::string WriteFile(std::string_view rel, std::string_view content, mode_t mode = 0644) const;
  // Creates `rel` and its parents; returns the full path.
  std::string MkdirAll(std::string_view rel) const;

 private:
  std::string path_;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadFileOrEmpty(const std::string& path);

// Writes the demo DirectAdmin tree into `dir` with scripts/demo-tree.sh
// (with `sandbox`, as `make run` does: demo-tree.sh --sandbox); fails the
// current test on error.
void WriteDemoTree(const std::string& dir, bool sandbox = false);

// The source directory of the project: ZORVIK_SOURCE_DIR when set, else the
// tree the tests were built from.
std::string SourceDir();

}  // namespace zorvik::testing

#endif  // ZORVIK_TESTING_TEMPDIR_H_
