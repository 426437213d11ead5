/*
 * Gives a test its own directory, helpers that build paths and files below it, and a demo tree
 * made by a shell script in a child process.
 */
#include "testing/tempdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zorvik::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zorvik-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer, which then holds the real
  // path.
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports file system errors in `ec`; an exception leaving a destructor
  // would end the program.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view rel) const {
  return path_ + "/" + std::string(rel);
}

std::string TempDir::MkdirAll(std::string_view rel) const {
  std::string p = Path(rel);
  std::filesystem::create_directories(p);
  return p;
}

std::string TempDir::WriteFile(std::string_view rel, std::string_view content, mode_t mode) const {
  std::string p = Path(rel);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  {
    // The inner scope closes the stream, so the content is written out before the mode changes.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ::chmod(p.c_str(), mode);
  return p;
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string SourceDir() {
  const char* s = std::getenv("ZORVIK_SOURCE_DIR");
  return s && *s ? s : ZORVIK_SOURCE_DIR_DEFAULT;
}

void WriteDemoTree(const std::string& dir, bool sandbox) {
  std::string script = SourceDir() + "/scripts/demo-tree.sh";
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    // Only standard output is silenced; the script's error messages still show.
    if (devnull >= 0) dup2(devnull, 1);
    if (sandbox) {
      execl("/bin/sh", "sh", script.c_str(), "--sandbox", dir.c_str(), static_cast<char*>(nullptr));
    } else {
      execl("/bin/sh", "sh", script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    }
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process, and 127 makes the parent's check fail.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed ASSERT_TRUE returns from this function only; the caller carries on.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << script << " failed";
}

}  // namespace zorvik::testing
