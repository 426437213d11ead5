/*
 * Manages password protection of site folders through an auth block in .htaccess and a password
 * file kept outside the document root. protectPaths turns a domain and a folder into the paths the
 * changing operations share; these then read the current lines, edit them in memory and return a
 * ChangeSet with the complete new contents. Listing works the other way round: Walker collects the
 * folders whose .htaccess names a password file, and the user names are read from those files
 * afterwards. Paths are resolved and confined to the account's home before files are read through
 * them. The last functions compute the salted password hash stored for a user.
 */
#include "internal/domains/protected.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/da/email.h"
#include "internal/da/homeread.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/domains/confine.h"
#include "internal/domains/sitefiles.h"
#include "internal/domains/webextras.h"
#include "internal/platform/beneath.h"

namespace zorvik::domains {
namespace {

// The position in this text is the value of a 6-bit digit: 0 is '.', 1 is '/', 2 is '0' and 12 is
// 'A'. The order is part of the hash format, so changing it would make stored passwords fail to
// verify.
constexpr std::string_view kItoa64 =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Counts files and folders alike over the whole walk, with the document root as the first entry.
constexpr size_t kMaxWalkEntries = 100000;
// Each level holds one descriptor and one stack frame: a deep chain of
// folders must not exhaust either. No web server serves paths this deep.
constexpr int kMaxWalkDepth = 128;

// Returns the 16 raw digest bytes, not hex. They may include NUL, so the length is passed to the
// string explicitly.
std::string Md5(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), n);
}

Error InvalidPath() { return Error(std::string(kInvalidPath)); }

// The resolved home of `user` and a descriptor of it.
struct Home {
  std::string path;
  platform::UniqueFd fd;
};

// The home is resolved first because BelowHome compares it with paths that are resolved too; a
// home reached through a link would otherwise never match as a prefix.
Result<Home> OpenHome(std::string_view user) {
  const std::string home = da::HomeOf(user);
  // With a null buffer realpath allocates the result, which is freed once it has been copied into
  // the Home.
  char* real = ::realpath(home.c_str(), nullptr);
  if (real == nullptr) return Fail(InvalidPath());
  Home h{real, {}};
  std::free(real);
  h.fd = TRY(platform::OpenDirPath(h.path));
  return h;
}

// `resolved` below the resolved home, without the leading "/" ("" for the
// home itself); nullopt when it is not below it.
std::optional<std::string> BelowHome(const Home& h, std::string_view resolved) {
  if (resolved == h.path) return std::string();
  // The added "/" makes the match end at a folder boundary, so "/home/anna" is not taken to lie
  // below "/home/ann".
  if (!resolved.starts_with(h.path + "/")) return std::nullopt;
  return std::string(resolved.substr(h.path.size() + 1));
}

// The text after the directive word, trimmed.
std::string_view After(std::string_view line, std::string_view word) {
  return TrimSpace(line.substr(word.size()));
}

// Undoes the quoting of AuthUserFileLine. The size check keeps a lone quote from being counted as
// both ends of a pair.
std::string StripOneQuotePair(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

// A password file path with a blank is quoted, as the web server needs it.
std::string AuthUserFileLine(const std::string& file) {
  if (file.find_first_of(" \t") != std::string::npos) return "AuthUserFile \"" + file + "\"";
  return "AuthUserFile " + file;
}

std::string Owner(const da::Account& account) { return htaccessOwner(account); }

// Depth-first search for .htaccess files that name a password file. It moves by descriptors and
// never follows a link, so it cannot leave the tree it was started in through one. The entry count
// and the stop flag are shared by all levels of the recursion, so one Walker serves one walk.
class Walker {
 public:
  explicit Walker(std::vector<ProtectedDir>* out) : out_(out) {}

  // Takes ownership of `dirfd` on every path: the early returns close it, and after fdopendir the
  // closing is done by closedir. `rel` is the folder below the document root, with a leading "/",
  // or empty for the root itself.
  void Walk(int dirfd, const std::string& rel, int depth = 0) {
    if (stop_ || depth > kMaxWalkDepth) {
      ::close(dirfd);
      return;
    }
    DIR* d = ::fdopendir(dirfd);
    if (d == nullptr) {
      ::close(dirfd);
      return;
    }
    // Names are gathered and sorted before any is handled, so the order of the walk, and the place
    // where the entry limit cuts it, do not depend on the order the file system returns.
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      entries.emplace_back(std::string(n), e->d_type);
    }
    std::sort(entries.begin(), entries.end());
    const int fd = ::dirfd(d);
    for (auto& [name, type] : entries) {
      if (++count_ > kMaxWalkEntries) {
        stop_ = true;
        break;
      }
      // Some file systems do not report a type, so it is looked up here. Whatever is neither a
      // folder nor a regular file is labelled as a link, which the branches below ignore.
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        // O_NOFOLLOW matters even though the type is known: a folder replaced by a link since the
        // listing fails to open instead of being followed. A folder that cannot be opened is
        // skipped and the walk goes on.
        int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) Walk(child, rel + "/" + name, depth + 1);
        // A nested call may have hit the limit; leaving the loop here lets each level reach its
        // closedir.
        if (stop_) break;
      } else if (type == DT_REG && name == ".htaccess") {
        Visit(fd, rel);
      }
    }
    ::closedir(d);
  }

 private:
  static std::optional<std::string> ReadCapped(int dirfd, const char* name) {
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO. The type and size
    // are then checked on the open descriptor, so they describe the very file that is read.
    int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    platform::UniqueFd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxSiteFile) {
      return std::nullopt;
    }
    std::string out(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // One read may return less than asked for, so the loop continues until the size is reached. If
    // the file has shrunk meanwhile, read returns 0 and the text is cut to what arrived.
    while (got < out.size()) {
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }

  // Adds an entry only when a password file is named; an AuthName alone is not enough. If a
  // directive occurs more than once, the last one counts.
  void Visit(int dirfd, const std::string& rel) {
    std::optional<std::string> data = ReadCapped(dirfd, ".htaccess");
    if (!data) return;
    std::string name, file;
    for (const std::string& raw : SplitSiteLines(*data)) {
      std::string_view line = TrimSpace(raw);
      if (line.starts_with("AuthName ")) {
        std::string_view v = After(line, "AuthName");
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        name = std::string(v);
      } else if (line.starts_with("AuthUserFile ")) {
        file = StripOneQuotePair(After(line, "AuthUserFile"));
      }
    }
    if (file.empty()) return;
    ProtectedDir dir;
    // The document root is shown as "/", the same form protectPaths gives it.
    dir.Path = rel.empty() ? "/" : rel;
    dir.Name = std::move(name);
    dir.File = file;
    out_->push_back(std::move(dir));
  }

  std::vector<ProtectedDir>* out_;
  size_t count_ = 1;  // the document root
  bool stop_ = false;
};

struct PasswordFile {
  std::string path;     // resolved
  std::string folder;   // resolved parent
  std::string pw_root;  // resolved <domain folder>/.htpasswd
  bool exists = false;
  std::vector<std::string> lines;
};

// A missing password file is no error and shows as `exists` being false, which ProtectDir uses to
// decide whether to create one.
Result<PasswordFile> ReadPasswordFile(const da::Account& account, const ProtectPaths& pp) {
  SiteLines sl = TRY(ReadSiteLines(account.Username, pp.htpasswd));
  PasswordFile pf;
  pf.path = std::move(sl.path);
  pf.exists = sl.exists;
  pf.lines = std::move(sl.lines);
  // The path up to its last "/": ".../public_html/admin/.htpasswd" gives ".../public_html/admin".
  pf.folder = pf.path.substr(0, pf.path.rfind('/'));
  pf.pw_root = TRY(confinedPath(account.Username, pp.pw_root));
  return pf;
}

// Must be planned before the password file is written, because the file needs its folder. mkdir -p
// may create several levels, so the ownership is set from the .htpasswd root downwards and not
// just on the last folder.
void HandOverPasswordFolder(da::ChangeSet& set, const PasswordFile& pf, const std::string& owner) {
  set.Run("create password folder", "/bin/mkdir", {"-p", pf.folder});
  set.Run("own password folder", "/bin/chown", {"-R", owner, pf.pw_root});
}

}  // namespace

// "users" is an array even when there are none, so a reader of the JSON needs no case for a
// missing list.
void to_json(nlohmann::ordered_json& j, const ProtectedDir& d) {
  j = nlohmann::ordered_json{{"path", d.Path},
                             {"name", d.Name},
                             {"enabled", d.Enabled},
                             {"users", d.Users.empty() ? nlohmann::ordered_json::array()
                                                       : nlohmann::ordered_json(d.Users)},
                             {"htpasswd", d.File}};
}

// Computes paths only and does not check that the folder exists. The path "admin/" gives rel
// "/admin", the folder <docroot>/admin and the password file <domain
// folder>/.htpasswd/public_html/admin/.htpasswd.
Result<ProtectPaths> protectPaths(const da::Root& root, const da::Account& account,
                                  std::string_view domain, std::string_view path) {
  const std::string doc = TRY(docroot(root, account, domain));
  // The folder becomes part of the AuthUserFile line, which may be quoted, so a quote or backslash
  // in it could change how that line is parsed.
  if (HasControlByte(path) || path.find_first_of("\"\\") != std::string_view::npos) {
    return Fail(Error("invalid folder"));
  }
  std::string rel = da::CleanPath("/" + std::string(path));
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  rel = "/" + rel;
  ProtectPaths pp;
  pp.rel = rel;
  // For the root, adding rel would leave a trailing "/" on the document root.
  pp.folder = rel == "/" ? doc : doc + rel;
  pp.htaccess = pp.folder + "/.htaccess";
  const std::string domain_folder =
      da::JoinPath({da::HomeRoot(), account.Username, "domains", ToLower(domain)});
  pp.pw_root = da::CleanPath(domain_folder + "/.htpasswd");
  pp.htpasswd = da::CleanPath(pp.pw_root + "/public_html" + rel + "/.htpasswd");
  return pp;
}

// An unknown document root or a failure to take the account's identity is an error. A document
// root that cannot be resolved, opened or placed below the home gives an empty list instead.
Result<std::vector<ProtectedDir>> ListProtectedDirs(const da::Root& root,
                                                    const da::Account& account,
                                                    std::string_view domain) {
  const std::string doc = TRY(docroot(root, account, domain));
  std::vector<ProtectedDir> out;
  auto resolved = confinedPath(account.Username, doc);
  if (!resolved) return out;
  auto home = OpenHome(account.Username);
  if (!home) return out;
  std::optional<std::string> rel = BelowHome(*home, *resolved);
  if (!rel) return out;
  {
    // The walk reads only what the account could: a folder or an .htaccess
    // it may not open is passed over, never read as root.
    platform::AccountIdentity identity = TRY(da::TakeAccountIdentity(account.Username));
    auto fd = platform::OpenBeneath(home->fd.get(), *rel, O_RDONLY | O_DIRECTORY);
    if (!fd) return out;
    // release() gives up the descriptor because Walk closes it; keeping ownership here as well
    // would close it twice.
    Walker(&out).Walk(fd->release(), "");
  }
  // Each password file is read as ReadSiteFile reads: as the account.
  for (ProtectedDir& dir : out) {
    // The path comes from an .htaccess and may point anywhere, so it is confined before it is
    // read. If that or the reading fails, the folder stays in the list with no users.
    auto file = confinedPath(account.Username, dir.File);
    if (!file) continue;
    if (auto content = ReadSiteFile(account.Username, *file); content && *content) {
      for (const std::string& l : SplitSiteLines(**content)) {
        // The user is the text before the first colon; a line without one is passed over.
        size_t c = l.find(':');
        if (c != std::string::npos) dir.Users.push_back(l.substr(0, c));
      }
    }
  }
  // The walk's order differs from that of full paths: it visits "/a/b" before "/a-b", while
  // comparing the whole text puts "/a-b" first, as '-' sorts before '/'.
  std::sort(out.begin(), out.end(),
            [](const ProtectedDir& a, const ProtectedDir& b) { return a.Path < b.Path; });
  return out;
}

// Removes the marked block with its markers, and also login directives standing outside it, so
// that protecting a folder again replaces the old settings instead of adding a second set. Other
// lines keep their text and order. Callers compare the line counts to learn whether anything was
// removed.
std::vector<std::string> stripBlock(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& raw : lines) {
    std::string_view t = TrimSpace(raw);
    if (t == kBlockBegin) {
      inside = true;
    } else if (t == kBlockEnd) {
      inside = false;
    } else if (inside) {
    } else if (t.starts_with("AuthType ") || t.starts_with("AuthName ") ||
               t.starts_with("AuthUserFile ") || t == "require valid-user" ||
               t == "Require valid-user") {
    } else {
      out.push_back(raw);
    }
  }
  return out;
}

Result<da::ChangeSet> ProtectDir(const da::Root& root, const da::Account& account,
                                 std::string_view domain, std::string_view path,
                                 std::string_view prompt) {
  const ProtectPaths pp = TRY(protectPaths(root, account, domain, path));
  const std::string_view name = TrimSpace(prompt);
  // The name is written between quotes on one line, so a quote or control byte would break the
  // directive. The limit of 100 counts bytes after trimming, not characters.
  if (name.empty() || name.size() > 100 || name.find('"') != std::string_view::npos ||
      HasControlByte(name)) {
    return Fail(Error("a name for the login prompt is required (no quotes)"));
  }
  const std::string folder = TRY(confinedPath(account.Username, pp.folder));
  {
    Home home = TRY(OpenHome(account.Username));
    std::optional<std::string> rel = BelowHome(home, folder);
    if (!rel) return Fail(InvalidPath());
    // The home itself is turned into an error, so it is reported like a folder that does not
    // exist. O_PATH is enough because only the existence of the folder is being tested.
    auto dir = rel->empty() ? Result<platform::UniqueFd>(Fail(Error("home")))
                            : platform::OpenBeneath(home.fd.get(), *rel, O_PATH | O_DIRECTORY);
    if (!dir) return Fail(Errorf("folder {} does not exist", pp.rel));
  }
  SiteLines ht = TRY(ReadSiteLines(account.Username, folder + "/.htaccess"));
  const PasswordFile pf = TRY(ReadPasswordFile(account, pp));

  const std::string block_file = pf.path;
  std::vector<std::string> lines = {std::string(kBlockBegin), "AuthType Basic",
                                    "AuthName \"" + std::string(name) + "\"",
                                    AuthUserFileLine(block_file), "require valid-user",
                                    std::string(kBlockEnd)};
  // Checked while `lines` holds just the new block; the lines kept from the present .htaccess are
  // added afterwards and pass unchanged.
  for (const std::string& l : lines) TRY(da::CheckLineSafe("auth block", l));
  for (std::string& l : stripBlock(ht.lines)) lines.push_back(std::move(l));

  const std::string owner = Owner(account);
  da::ChangeSet set;
  set.Title = "Protect " + pp.rel;
  set.WriteFileOwned(ht.path, JoinSiteLines(lines), 0644, owner, "auth block in .htaccess");
  // An existing password file is left alone, so protecting a folder again under another name keeps
  // its users.
  if (!pf.exists) {
    HandOverPasswordFolder(set, pf, owner);
    set.WriteSecretFile(pf.path, "", 0644, owner, "empty .htpasswd");
  }
  return set;
}

Result<da::ChangeSet> UnprotectDir(const da::Root& root, const da::Account& account,
                                   std::string_view domain, std::string_view path) {
  const ProtectPaths pp = TRY(protectPaths(root, account, domain, path));
  SiteLines ht = TRY(ReadSiteLines(account.Username, pp.htaccess));
  std::vector<std::string> kept = stripBlock(ht.lines);
  // Equal counts mean stripBlock found nothing to remove, so the folder was not protected.
  if (kept.size() == ht.lines.size()) return Fail(kNotFound);
  da::ChangeSet set;
  set.Title = "Remove protection from " + pp.rel;
  // A file that held nothing but the block is deleted rather than left empty. The password file is
  // not part of this plan, so its users are still there if the folder is protected again.
  if (kept.empty()) {
    set.DeleteFile(ht.path, "empty .htaccess removed");
  } else {
    set.WriteFileOwned(ht.path, JoinSiteLines(kept), 0644, Owner(account),
                       ".htaccess without auth block");
  }
  return set;
}

Result<da::ChangeSet> SetProtectedUser(const da::Root& root, const da::Account& account,
                                       std::string_view domain, std::string_view path,
                                       std::string_view user, std::string_view password) {
  const ProtectPaths pp = TRY(protectPaths(root, account, domain, path));
  // A colon is not among the allowed characters, as it separates the name from the hash in the
  // password file.
  static const RE2 kUser("^[A-Za-z0-9._@-]{1,64}$");
  if (!RE2::FullMatch(user, kUser)) return Fail(Error("invalid user name"));
  if (password.size() < 4 || password.find(':') != std::string_view::npos ||
      HasControlByte(password)) {
    return Fail(Error("password must be at least 4 characters and contain no colon"));
  }
  const std::string hash = TRY(Apr1Hash(password));
  PasswordFile pf = TRY(ReadPasswordFile(account, pp));
  std::vector<std::string> lines = TRY(da::setKV(std::move(pf.lines), user, hash));
  const std::string owner = Owner(account);
  da::ChangeSet set;
  set.Title = "Set password for " + std::string(user) + " on " + pp.rel;
  // Planned even when the file exists: mkdir -p then changes nothing, and the chown sets the owner
  // again.
  HandOverPasswordFolder(set, pf, owner);
  set.WriteSecretFile(pf.path, JoinSiteLines(lines), 0644, owner, ".htpasswd");
  return set;
}

Result<da::ChangeSet> DeleteProtectedUsers(const da::Root& root, const da::Account& account,
                                           std::string_view domain, std::string_view path,
                                           const std::vector<std::string>& users) {
  const ProtectPaths pp = TRY(protectPaths(root, account, domain, path));
  PasswordFile pf = TRY(ReadPasswordFile(account, pp));
  const size_t before = pf.lines.size();
  for (const std::string& u : users) pf.lines = da::delKV(std::move(pf.lines), u);
  // Counts removed lines, not requested names: 5 lines before and 3 after give 2. Names that are
  // not in the file are ignored as long as at least one line goes.
  const size_t dropped = before - pf.lines.size();
  if (dropped == 0) return Fail(kNotFound);
  da::ChangeSet set;
  set.Title = fmt::format("Remove {} user(s) from {}", dropped, pp.rel);
  // No folder is prepared here, because a dropped line proves that the file, and so its folder,
  // exists.
  set.WriteSecretFile(pf.path, JoinSiteLines(pf.lines), 0644, Owner(account), ".htpasswd");
  return set;
}

// The Apache variant of the MD5 crypt scheme. Each step, including the odd mixing order, is fixed
// by that format, and any change yields hashes the web server cannot verify.
std::string apr1(std::string_view password, std::string_view salt) {
  constexpr std::string_view kMagic = "$apr1$";
  // The salt ends at the first '$' or after 8 characters, whichever comes first. With no '$' find
  // returns the largest size_t, so the minimum is 8.
  salt = salt.substr(0, std::min<size_t>(salt.find('$'), 8));
  const std::string pw(password);
  std::string ctx = pw + std::string(kMagic) + std::string(salt);
  const std::string alt = Md5(pw + std::string(salt) + pw);
  // Adds as many bytes of the digest as the password is long: a length of 20 takes 16 bytes and
  // then 4. Subtracting the minimum keeps the unsigned counter from wrapping below zero.
  for (size_t i = pw.size(); i > 0; i -= std::min<size_t>(i, 16)) {
    ctx.append(alt, 0, std::min<size_t>(i, 16));
  }
  // Goes through the bits of the length from the lowest up. A length of 5 is binary 101, so it
  // adds a NUL, the first password character and another NUL.
  for (size_t i = pw.size(); i != 0; i >>= 1) {
    ctx += (i & 1) ? '\0' : (pw.empty() ? '\0' : pw[0]);
  }
  std::string fin = Md5(ctx);
  // Odd rounds start with the password and end with the previous digest, even rounds the reverse.
  // The salt is left out in rounds divisible by 3 and the extra password in those divisible by 7,
  // so round 0 hashes just the digest and the password.
  for (int i = 0; i < 1000; ++i) {
    std::string c;
    c += (i & 1) ? pw : fin;
    if (i % 3) c += salt;
    if (i % 7) c += pw;
    c += (i & 1) ? fin : pw;
    fin = Md5(c);
  }
  // The cast to unsigned char prevents sign extension, which would set high bits and spoil the
  // values combined below.
  auto b = [&](int k) { return static_cast<uint32_t>(static_cast<unsigned char>(fin[k])); };
  std::string out = std::string(kMagic) + std::string(salt) + "$";
  // Writes the lowest 6 bits first. Three bytes make 24 bits and so 4 characters; the single last
  // byte needs 2, giving 5 * 4 + 2 = 22 characters for the 16 bytes.
  auto to64 = [&](uint32_t v, int n) {
    for (; n > 0; --n, v >>= 6) out += kItoa64[v & 0x3f];
  };
  to64((b(0) << 16) | (b(6) << 8) | b(12), 4);
  to64((b(1) << 16) | (b(7) << 8) | b(13), 4);
  to64((b(2) << 16) | (b(8) << 8) | b(14), 4);
  to64((b(3) << 16) | (b(9) << 8) | b(15), 4);
  to64((b(4) << 16) | (b(10) << 8) | b(5), 4);
  to64(b(11), 2);
  return out;
}

Result<std::string> Apr1Hash(std::string_view password) {
  unsigned char raw[8];
  TRY(auth::RandomBytes(raw, sizeof(raw)));
  std::string salt;
  // The mask maps 256 byte values evenly onto 64 characters, 4 to each. None of them is '$', so
  // apr1 uses all 8.
  for (unsigned char c : raw) salt += kItoa64[c & 0x3f];
  return apr1(password, salt);
}

}  // namespace zorvik::domains
