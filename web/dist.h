// The browser front end built into the executable: the files of web/dist as a
// read-only in-memory tree. The bytes are compiled in at build time, so no
// file is read from disk while serving.
#ifndef ZORVIK_WEB_DIST_H_
#define ZORVIK_WEB_DIST_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace zorvik::web {

// A copy of a file's content in one content coding ("gzip", "br"); empty
// `data` when the file has none.
struct Encoded {
  std::string_view data;
  // A strong entity tag of these bytes, with its double quotes.
  std::string etag;
};

// One file of the tree. `data` (and the compressed copies' bytes) live as long
// as the tree. The build stores a compressed copy only for text types and only
// when it is smaller than `data`.
struct File {
  std::string_view data;
  // A strong entity tag of the content, with its double quotes.
  std::string etag;
  Encoded gzip = {};
  Encoded brotli = {};
};

// A read-only tree of files addressed by slash-separated relative names
// ("index.html", "assets/index-AbCd1234.js"). Directories are implied by the
// names of the files below them. Safe for concurrent readers.
class FileTree {
 public:
  FileTree() = default;
  explicit FileTree(std::map<std::string, File, std::less<>> files) : files_(std::move(files)) {}

  // The regular file `name`, or nullptr.
  const File* Find(std::string_view name) const {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : &it->second;
  }
  // True when some file lies below `name` + "/" ("" is the root).
  bool IsDir(std::string_view name) const {
    if (name.empty()) return !files_.empty();
    std::string prefix = std::string(name) + "/";
    auto it = files_.lower_bound(prefix);
    return it != files_.end() && it->first.starts_with(prefix);
  }
  const std::map<std::string, File, std::less<>>& files() const { return files_; }

 private:
  std::map<std::string, File, std::less<>> files_;
};

// The embedded tree of web/dist, or nullptr when the build had no such tree
// or it holds no "index.html".
const FileTree* Dist();

}  // namespace zorvik::web

#endif  // ZORVIK_WEB_DIST_H_
