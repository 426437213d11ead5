// A streaming zip writer: entries go to the sink as they are written, the
// central directory at the end, nothing is held but one compression buffer
// and the list of entry records.
//
// Files are deflated with a data descriptor after their bytes (sizes and CRC
// are known only at the end); folders are stored, empty. Zip64 records are
// written whenever a size, an offset or the number of entries passes what the
// classic fields hold: per entry (a zip64 extra field, planned from the size
// hint given at BeginFile, 8-byte sizes in its descriptor) and for the
// archive (the zip64 end record and its locator).
//
// Why by hand: a download streams the archive to the socket as it is built,
// while the zip writers of the Debian libraries (libzip's, minizip's) write
// to a seekable file and go back to fill in sizes: that would mean a
// temporary copy of the whole archive before the first byte is sent. zlib
// does the deflating.
#ifndef ZORVIK_INTERNAL_FILES_ZIP_H_
#define ZORVIK_INTERNAL_FILES_ZIP_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace zorvik::files {

// Where zip64 takes over: a size or offset at or above `max32`, an entry count
// at or above `max16`. The defaults are the format's; tests lower them to
// reach zip64 with small archives (the fields still carry the format's
// markers, so the archive stays valid for any reader).
struct ZipLimits {
  uint64_t max32 = 0xFFFFFFFFu;
  uint64_t max16 = 0xFFFFu;
};

class ZipWriter {
 public:
  using Sink = std::function<Result<void>(std::string_view bytes)>;

  explicit ZipWriter(Sink sink, ZipLimits limits = {});
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A folder entry: `name` ends in "/"; `mode` the permission bits.
  Result<void> AddDir(std::string_view name, time_t mtime, mode_t mode);
  // Starts a file entry; `size_hint` is the size expected (its stat size),
  // which decides whether the entry carries zip64 sizes.
  Result<void> BeginFile(std::string_view name, time_t mtime, mode_t mode, uint64_t size_hint);
  // Adds bytes of the open file entry.
  Result<void> Write(std::string_view data);
  // Ends the open file entry with its data descriptor. Fails when the entry
  // grew past its classic fields without zip64 planned.
  Result<void> EndFile();
  // Ends an open file entry if any, then writes the central directory and the
  // end records. Later calls do nothing.
  Result<void> Finish();

  uint64_t bytes_written() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ZIP_H_
