// The temporary file an export is staged in before it is sent, so a failing
// dump is still answered with an error and the download has an exact length.
#ifndef ZORVIK_INTERNAL_DATABASES_DUMPFILE_H_
#define ZORVIK_INTERNAL_DATABASES_DUMPFILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "internal/base/result.h"
#include "internal/databases/client.h"

namespace zorvik::databases {

class DumpFile {
 public:
  // A new file in $TMPDIR (else /tmp) named ".zorvik-dump-*.sql.gz", created
  // exclusively with mode 0600; the error is the file system's.
  static Result<std::unique_ptr<DumpFile>> Create();
  // Closes and removes the file, on every way out.
  ~DumpFile();
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  // Appends each chunk (for MySQLClient::Dump).
  ByteWriter Writer();
  // The file's size, with the offset back at its start for sending.
  Result<int64_t> Rewind();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  DumpFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_DUMPFILE_H_
