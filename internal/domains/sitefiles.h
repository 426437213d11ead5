// Reading and rewriting the small text files of a site folder (.htaccess,
// .htpasswd) below an account's home.
#ifndef ZORVIK_INTERNAL_DOMAINS_SITEFILES_H_
#define ZORVIK_INTERNAL_DOMAINS_SITEFILES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::domains {

// The cap on a site file the panel reads: an account controls these files.
inline constexpr size_t kMaxSiteFile = 1 << 20;

// The content of the file at `resolved` (a path confinedPath answered for
// `user`), opened beneath the account's home without following any link and
// with the account's rights (da::ReadInHome). nullopt when it does not
// exist; "invalid path" for a link on the way; more than kMaxSiteFile bytes,
// not a regular file, a file the account may not read ("open <path>:
// permission denied") or any other read failure is an error.
Result<std::optional<std::string>> ReadSiteFile(std::string_view user, std::string_view resolved);

// Confines `path` to the home of `user` (confinedPath) and reads the file
// there: the resolved path and its lines (split at line feeds, empty pieces
// dropped, every other piece kept byte for byte, carriage returns included).
// A missing file gives no lines.
struct SiteLines {
  std::string path;  // resolved
  bool exists = false;
  std::vector<std::string> lines;
};
Result<SiteLines> ReadSiteLines(std::string_view user, std::string_view path);

// The content split as ReadSiteLines does.
std::vector<std::string> SplitSiteLines(std::string_view content);

// Lines joined by line feeds with a final one; no lines give "". Kept lines
// are written as they were read; callers check the lines a request adds
// (CheckLineSafe) before they join them.
std::string JoinSiteLines(const std::vector<std::string>& lines);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_SITEFILES_H_
