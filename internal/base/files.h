// Small file-system helpers shared by every library.
#ifndef ZORVIK_INTERNAL_BASE_FILES_H_
#define ZORVIK_INTERNAL_BASE_FILES_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/base/result.h"

namespace zorvik {

// Whether `path` names something that exists (stat succeeds, symbolic links
// followed); false for "" and on any error.
bool Exists(const std::string& path);

// mkdir -p: creates `dir` and each missing parent with `mode` (filtered by
// the umask). Directories that exist keep their mode; one made meanwhile by
// another writer counts as made. Errors: "mkdir <dir>: ..." (ENOTDIR when a
// component is not a directory). Each folder it makes is appended to `made`
// (outermost first) when given.
Result<void> MkdirAll(const std::string& dir, mode_t mode,
                      std::vector<std::string>* made = nullptr);

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_FILES_H_
