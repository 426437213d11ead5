#include "internal/domains/sitefiles.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>

#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/domains/confine.h"
#include "internal/platform/beneath.h"

namespace zorvik::domains {

Result<std::optional<std::string>> ReadSiteFile(std::string_view user, std::string_view resolved) {
  const std::string home = da::JoinPath({da::HomeRoot(), user});
  char* real = ::realpath(home.c_str(), nullptr);
  if (real == nullptr) return Fail(Error(std::string(kInvalidPath)));
  const std::string resolved_home(real);
  std::free(real);
  std::string_view rel = resolved;
  if (!rel.starts_with(resolved_home + "/")) return Fail(Error(std::string(kInvalidPath)));
  rel.remove_prefix(resolved_home.size() + 1);
  auto home_fd = TRY(platform::OpenDirPath(resolved_home));
  auto data = platform::ReadFileAt(home_fd.get(), rel, kMaxSiteFile, resolved);
  if (!data) {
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

bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace zorvik::domains
