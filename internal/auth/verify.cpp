#include "internal/auth/verify.h"

#include <crypt.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zorvik::auth {
namespace {

// Longest shadow line accepted (without its line feed).
constexpr size_t kMaxShadowLine = 64 * 1024;

// crypt_r with a zero-filled work area of its own, so concurrent calls share
// nothing. Returns a heap copy of the result (free it), or nullptr.
char* zorvik_crypt(const char* key, const char* setting) {
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char* out = crypt_r(key, setting, &data);
  char* copy = out ? strdup(out) : nullptr;
  OPENSSL_cleanse(&data, sizeof data);
  return copy;
}

// The setting hashed against for unknown names and locked accounts: a fresh
// salt of the host's default scheme and cost (so the time spent matches that
// of the real hashes on this host), made once per process. SHA-512 with the
// default rounds when the library offers no default.
const std::string& DummySetting() {
  static const std::string setting = [] {
    char buf[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, buf, sizeof buf) != nullptr && buf[0] == '$') {
      return std::string(buf);
    }
    return std::string("$6$zorvikdmy$");
  }();
  return setting;
}

void DummyCrypt() { (void)verifyCrypt("x", DummySetting()); }

// The stored hash of `user` in the shadow file; kNotFound when no line names
// the user.
Result<std::string> LookupShadow(const std::string& path, std::string_view user) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::string line;
  char buf[8192];
  bool eof = false;
  size_t scan = 0;  // bytes of `line` known to hold no line feed
  while (true) {
    size_t nl = line.find('\n', scan);
    if (nl == std::string::npos) {
      if (line.size() > kMaxShadowLine) return Fail(Errorf("read {}: line too long", path));
      if (eof) {
        if (line.empty()) break;
        nl = line.size();
      } else {
        scan = line.size();
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
          if (errno == EINTR) continue;
          return Fail(PathError("read", path, errno));
        }
        if (n == 0) eof = true;
        line.append(buf, static_cast<size_t>(n));
        continue;
      }
    }
    if (nl > kMaxShadowLine) return Fail(Errorf("read {}: line too long", path));
    std::string_view l(line.data(), nl);
    size_t colon = l.find(':');
    if (colon != std::string_view::npos && l.substr(0, colon) == user) {
      std::string_view rest = l.substr(colon + 1);
      return std::string(rest.substr(0, rest.find(':')));
    }
    line.erase(0, std::min(nl + 1, line.size()));
    scan = 0;
  }
  return Fail(kNotFound);
}

}  // namespace

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    // Spend the time of a comparison of this length anyway.
    (void)CRYPTO_memcmp(a.data(), a.data(), a.size());
    return false;
  }
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<bool> verifyCrypt(std::string_view password, std::string_view hash) {
  if (hash.empty() || hash[0] != '$') return Fail(Errorf("unsupported hash"));
  std::string key(password);
  std::string setting(hash);
  char* out = zorvik_crypt(key.c_str(), setting.c_str());
  OPENSSL_cleanse(key.data(), key.size());
  if (out == nullptr) return Fail(Errorf("crypt failed"));
  std::string_view result(out);
  if (result.empty() || result[0] == '*') {
    free(out);
    return Fail(Errorf("crypt failed"));
  }
  bool equal = ConstantTimeEqual(result, hash);
  free(out);
  return equal;
}

bool VerifyHash(std::string_view secret, std::string_view hash) {
  auto r = verifyCrypt(secret, hash);
  return r && *r;
}

Result<void> ShadowVerifier::VerifyPassword(std::string_view user,
                                            std::string_view password) const {
  if (user.empty() || password.empty() || user.find(':') != std::string_view::npos ||
      user.find('\n') != std::string_view::npos) {
    return Fail(ErrInvalidCredentials);
  }
  auto stored = LookupShadow(Path, user);
  if (!stored) {
    if (!stored.error().Is(kNotFound)) return Fail(stored.error());
    DummyCrypt();
    return Fail(ErrInvalidCredentials);
  }
  if (stored->empty() || (*stored)[0] == '!' || (*stored)[0] == '*') {
    // Locked or password-less: refuse, after the time of one crypt.
    DummyCrypt();
    return Fail(ErrInvalidCredentials);
  }
  bool match = TRY(verifyCrypt(password, *stored));
  if (!match) return Fail(ErrInvalidCredentials);
  return Ok();
}

Result<void> StaticVerifier::VerifyPassword(std::string_view user,
                                            std::string_view password) const {
  std::string want;
  bool known = false;
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    auto it = users_.find(user);
    if (it != users_.end()) {
      want = it->second;
      known = true;
    }
  }
  if (!known) {
    (void)ConstantTimeEqual(password, password);
    return Fail(ErrInvalidCredentials);
  }
  if (!ConstantTimeEqual(password, want)) return Fail(ErrInvalidCredentials);
  return Ok();
}

std::unique_ptr<ShadowVerifier> NewShadowVerifier(std::string path) {
  return std::make_unique<ShadowVerifier>(std::move(path));
}

std::unique_ptr<StaticVerifier> NewStaticVerifier(const std::map<std::string, std::string>& pairs) {
  return std::make_unique<StaticVerifier>(pairs);
}

}  // namespace zorvik::auth
