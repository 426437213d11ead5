/*
 * Builds and cleans paths of the data tree and validates the names that go into them. JoinPath()
 * feeds CleanPath(), which works on text alone, while Check() and Template() ask the file system
 * at each call. CanonicalDomain() strips the final dot, validates through ValidDomain() and lowers
 * the case.
 */
#include "internal/da/root.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/patterns.h"

namespace zorvik::da {

// Keeps a stack of elements. For "a/b/../../../c" the first two ".." pop "b" and "a", the third
// finds the stack empty and is kept, giving "../c".
std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A kept ".." must not be popped by the next one, or "../.." would collapse to ".".
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out;
  if (rooted) out = "/";
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += '/';
    out += elems[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (any) joined += '/';
    joined += part;
    any = true;
  }
  if (!any) return "";
  return CleanPath(joined);
}

Root Root::Open(std::string_view dir) {
  Root r;
  r.Dir = CleanPath(dir.empty() ? kDefaultRootDir : dir);
  return r;
}

Result<void> Root::Check() const {
  // The parent comes first, so a missing data directory is reported as such and not as a missing
  // data/admin.
  for (const std::string& dir : {Data(), Admin(), Data("users")}) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return Fail(PathError("stat", dir, errno));
    if (!S_ISDIR(st.st_mode)) return Fail(PathError("stat", dir, EINVAL));
  }
  return Ok();
}

std::string Root::Template(std::string_view name) const {
  std::string custom = Data("templates", "custom", name);
  struct stat st;
  if (::stat(custom.c_str(), &st) == 0) return custom;
  return Data("templates", name);
}

bool ValidUsername(std::string_view name) { return Matches(PatternId::kUsername, name); }

bool ValidDomain(std::string_view name) {
  if (name.size() > 253 || !Matches(PatternId::kDomain, name)) return false;
  // The pattern admits labels of 64 characters (1 + 62 + 1); DNS allows 63.
  size_t start = 0;
  // A final dot leaves start at the end of the name, so no empty last label is measured.
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    if (dot - start > 63) return false;
    start = dot + 1;
  }
  return true;
}

Result<std::string> CanonicalDomain(std::string_view name) {
  std::string_view bare = name;
  // Removed before validation, so the dot does not count towards the 253 characters.
  if (bare.ends_with('.')) bare.remove_suffix(1);
  // The pattern admits one final dot, so a bare name ending in one had two.
  if (bare.ends_with('.') || !ValidDomain(bare)) {
    return Fail(Errorf("invalid domain {}", Quote(name)));
  }
  return ToLower(bare);
}

}  // namespace zorvik::da
