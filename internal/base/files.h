// Small file-system helpers shared by every library.
#ifndef ZORVIK_INTERNAL_BASE_FILES_H_
#define ZORVIK_INTERNAL_BASE_FILES_H_

#include <sys/types.h>

#include <string>

#include "internal/base/result.h"

namespace zorvik {

// mkdir -p: creates `dir` and each missing parent with `mode` (filtered by
// the umask). Directories that exist keep their mode; one made meanwhile by
// another writer counts as made. Errors: "mkdir <dir>: ..." (ENOTDIR when a
// component is not a directory).
Result<void> MkdirAll(const std::string& dir, mode_t mode);

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_FILES_H_
