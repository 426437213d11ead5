// Helpers shared by the sandbox's sources (not part of its interface):
// pathutil.cpp, and ModeText in entry_text.cpp.
#ifndef ZORVIK_INTERNAL_FILES_USERFS_INTERNAL_H_
#define ZORVIK_INTERNAL_FILES_USERFS_INTERNAL_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/da/root.h"

namespace zorvik::files::internal {

// path.Clean of a slash-separated path (as Go's), the data tree's.
using da::CleanPath;

// The last component of a clean path ("/" for "/").
std::string BaseName(std::string_view p);
// Everything before the last "/" of a clean absolute path ("/" for "/x").
std::string DirName(std::string_view p);

// The octal text of a mode's permission bits ("0755").
std::string ModeText(mode_t m);

// A random text for temporary names (letters and digits).
std::string RandomText(size_t n);

}  // namespace zorvik::files::internal

#endif  // ZORVIK_INTERNAL_FILES_USERFS_INTERNAL_H_
