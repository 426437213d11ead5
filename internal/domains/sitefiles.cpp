/*
 * Reads an account's site files line by line and joins lines back into text. ReadSiteLines
 * confines the path first and hands the resolved one to ReadSiteFile, so the read uses the path
 * that was checked.
 */
#include "internal/domains/sitefiles.h"

#include <cerrno>

#include "internal/da/homeread.h"
#include "internal/domains/confine.h"
#include "internal/platform/beneath.h"

namespace zorvik::domains {

Result<std::optional<std::string>> ReadSiteFile(std::string_view user, std::string_view resolved) {
  auto data = da::ReadInHome(user, resolved, kMaxSiteFile);
  if (!data) {
    // Absence is tested first because it is a normal result, while a refused link is reported
    // under the generic path message.
    if (data.error().Errno() == ENOENT) return std::optional<std::string>();
    if (platform::IsBeneathRefusal(data.error())) return Fail(Error(std::string(kInvalidPath)));
    return Fail(data.error());
  }
  return std::optional<std::string>(std::move(*data));
}

std::vector<std::string> SplitSiteLines(std::string_view content) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) nl = content.size();
    // Skips empty pieces, so "a\n\nb" gives "a" and "b"; joining them yields "a\nb\n", without the
    // blank line.
    if (nl > start) out.emplace_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

Result<SiteLines> ReadSiteLines(std::string_view user, std::string_view path) {
  SiteLines out;
  out.path = TRY(confinedPath(user, path));
  std::optional<std::string> data = TRY(ReadSiteFile(user, out.path));
  if (data) {
    out.exists = true;
    out.lines = SplitSiteLines(*data);
  }
  return out;
}

std::string JoinSiteLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

}  // namespace zorvik::domains
