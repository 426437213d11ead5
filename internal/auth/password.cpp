/*
 * Turns passwords into SHA-crypt strings, checks new passwords against a policy, and draws random
 * passwords and tokens. HashPassword makes a random salt and hands it to shaCrypt, which parses
 * the setting, has ShaCryptHash compute the hash and puts the string together again.
 * RandomPassword picks its characters through UniformIndex and tests the result with
 * PasswordPolicy::Check. The random bytes come from RandomBytes, while OpenSSL does the digests
 * and the wiping of buffers. Failures travel up to the caller as Result values.
 */
#include "internal/auth/password.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/config.h"

namespace zorvik::auth {
namespace {

constexpr std::string_view kCryptAlphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// 56 characters: l, o, I, O, 0 and 1 are left out, as they are easily mistaken for one another.
constexpr std::string_view kPasswordAlphabet =
    "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t kSaltLength = 16;
constexpr size_t kMinRandomPassword = 12;
constexpr int64_t kDefaultRounds = 5000;
constexpr int64_t kMinRounds = 1000;
constexpr int64_t kMaxRounds = 999999999;

// Appends the low `n` six-bit groups of the 24 bits b2:b1:b0, least
// significant group first, in the crypt alphabet.
void b64From24(std::string& out, uint8_t b2, uint8_t b1, uint8_t b0, int n) {
  // With bytes 0, 0, 65 and n = 2 the low group is 65 & 63 = 1 and the next is 65 >> 6 = 1, so
  // "//" is appended.
  uint32_t w = (uint32_t{b2} << 16) | (uint32_t{b1} << 8) | b0;
  for (int i = 0; i < n; ++i) {
    out.push_back(kCryptAlphabet[w & 0x3f]);
    w >>= 6;
  }
}

// One digest context of SHA-256 or SHA-512.
class Digest {
 public:
  explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    // A failure here or in Add sticks in ok_: later calls leave the context alone and Finish
    // returns an empty vector, so callers can check once at the end.
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, md, nullptr) != 1) ok_ = false;
  }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Add(const void* p, size_t n) {
    if (ok_ && n > 0 && EVP_DigestUpdate(ctx_, p, n) != 1) ok_ = false;
  }
  void Add(std::string_view s) { Add(s.data(), s.size()); }
  void Add(const std::vector<uint8_t>& v) { Add(v.data(), v.size()); }
  // The digest; the context is spent.
  std::vector<uint8_t> Finish() {
    // Room for the largest digest OpenSSL has; n then tells the real size, 32 or 64 bytes here.
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, out.data(), &n) != 1) {
      ok_ = false;
      return {};
    }
    out.resize(n);
    return out;
  }
  bool ok() const { return ok_; }

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = true;
};

std::string OpenSSLError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// The final permutation of the digest bytes into groups of three, per scheme.
struct Triple {
  uint8_t a, b, c;
};
// Each triple names the bytes passed as b2, b1 and b0, so the last index supplies the first
// character. The order is part of the format: changing an entry makes hashes that no other
// implementation verifies. Bytes 30 and 31, or byte 63 for SHA-512, do not fill a triple and are
// encoded separately.
constexpr Triple kOrder256[] = {{0, 10, 20}, {21, 1, 11}, {12, 22, 2}, {3, 13, 23}, {24, 4, 14},
                                {15, 25, 5}, {6, 16, 26}, {27, 7, 17}, {18, 28, 8}, {9, 19, 29}};
constexpr Triple kOrder512[] = {
    {0, 21, 42},  {22, 43, 1},  {44, 2, 23},  {3, 24, 45},  {25, 46, 4},  {47, 5, 26},
    {6, 27, 48},  {28, 49, 7},  {50, 8, 29},  {9, 30, 51},  {31, 52, 10}, {53, 11, 32},
    {12, 33, 54}, {34, 55, 13}, {56, 14, 35}, {15, 36, 57}, {37, 58, 16}, {59, 17, 38},
    {18, 39, 60}, {40, 61, 19}, {62, 20, 41}};

// The SHA-crypt core: the hash part for key, salt (at most 16 bytes) and
// rounds, in the algorithm's base-64 encoding.
Result<std::string> ShaCryptHash(const EVP_MD* md, std::string_view key, std::string_view salt,
                                 int64_t rounds) {
  const size_t dlen = static_cast<size_t>(EVP_MD_get_size(md));

  // Digest B: key, salt, key.
  Digest b(md);
  b.Add(key);
  b.Add(salt);
  b.Add(key);
  std::vector<uint8_t> alt = b.Finish();
  // Checked at once because the steps below read dlen bytes from alt.
  if (alt.size() != dlen) return Fail(Errorf("sha-crypt digest: {}", OpenSSLError()));

  // Digest A: key, salt, B repeated over the key's length, then B or the key
  // for each bit of the key length.
  Digest a(md);
  a.Add(key);
  a.Add(salt);
  size_t cnt = key.size();
  // A 100-byte key under SHA-512 adds one whole B of 64 bytes and then its first 36. A key of
  // exactly 64 bytes skips the loop and adds B once through the tail.
  for (; cnt > dlen; cnt -= dlen) a.Add(alt.data(), dlen);
  a.Add(alt.data(), cnt);
  // Goes from the lowest bit to the highest: a length of 5, binary 101, adds B, the key, then B.
  // An empty key adds nothing.
  for (cnt = key.size(); cnt > 0; cnt >>= 1) {
    if (cnt & 1) {
      a.Add(alt);
    } else {
      a.Add(key);
    }
  }
  std::vector<uint8_t> result = a.Finish();

  // P: digest of the key repeated key-length times, stretched to the key's
  // length.
  Digest dp(md);
  // The work grows with the square of the key length, because the whole key is added once per byte
  // of it.
  for (size_t i = 0; i < key.size(); ++i) dp.Add(key);
  std::vector<uint8_t> dp_out = dp.Finish();
  std::vector<uint8_t> p(key.size());
  // A failed digest leaves dp_out empty; the zero avoids reading past it until the check below
  // reports the failure.
  for (size_t i = 0; i < p.size(); ++i) p[i] = dp_out.empty() ? 0 : dp_out[i % dlen];

  // S: digest of the salt repeated 16 + A[0] times, stretched to the salt's
  // length.
  Digest ds(md);
  if (!result.empty()) {
    // The first byte of digest A sets the count, so the salt is added between 16 and 271 times.
    for (size_t i = 0; i < 16u + result[0]; ++i) ds.Add(salt);
  }
  std::vector<uint8_t> ds_out = ds.Finish();
  std::vector<uint8_t> s(salt.size());
  for (size_t i = 0; i < s.size(); ++i) s[i] = ds_out.empty() ? 0 : ds_out[i % dlen];

  if (!a.ok() || !dp.ok() || !ds.ok() || result.size() != dlen) {
    return Fail(Errorf("sha-crypt digest: {}", OpenSSLError()));
  }

  // The rounds.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return Fail(Errorf("sha-crypt digest: {}", OpenSSLError()));
  bool ok = true;
  unsigned int n = 0;
  // Each round hashes the previous round's result into the same buffer. Round 0 takes result and
  // p, since 0 is divisible by both 3 and 7; round 1 takes p, s, p and result. The context is
  // initialised anew each time because finishing a digest ends its use.
  for (int64_t r = 0; r < rounds && ok; ++r) {
    ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    auto add = [&](const std::vector<uint8_t>& v) {
      if (ok && !v.empty()) ok = EVP_DigestUpdate(ctx, v.data(), v.size()) == 1;
    };
    if (r & 1) {
      add(p);
    } else {
      add(result);
    }
    if (r % 3 != 0) add(s);
    if (r % 7 != 0) add(p);
    if (r & 1) {
      add(result);
    } else {
      add(p);
    }
    ok = ok && EVP_DigestFinal_ex(ctx, result.data(), &n) == 1 && n == dlen;
  }
  // The loop stops at the first failure instead of returning, so that the context is freed on both
  // outcomes.
  EVP_MD_CTX_free(ctx);
  if (!ok) return Fail(Errorf("sha-crypt digest: {}", OpenSSLError()));

  std::string out;
  // SHA-512 gives 21 * 4 + 2 = 86 characters, SHA-256 gives 10 * 4 + 3 = 43.
  if (dlen == 64) {
    for (const Triple& t : kOrder512) b64From24(out, result[t.a], result[t.b], result[t.c], 4);
    b64From24(out, 0, 0, result[63], 2);
  } else {
    for (const Triple& t : kOrder256) b64From24(out, result[t.a], result[t.b], result[t.c], 4);
    b64From24(out, 0, result[31], result[30], 3);
  }
  // Leave no copy of key-derived material behind.
  OPENSSL_cleanse(p.data(), p.size());
  // OPENSSL_cleanse is used since a plain memset just before the memory is freed may be optimised
  // away.
  OPENSSL_cleanse(dp_out.data(), dp_out.size());
  OPENSSL_cleanse(alt.data(), alt.size());
  return out;
}

const RE2& UpperRE() {
  // Compiled on first use and then shared; a const RE2 can be matched from several threads at
  // once.
  static const RE2 re("\\p{Lu}");
  return re;
}
const RE2& LowerRE() {
  static const RE2 re("\\p{Ll}");
  return re;
}
const RE2& DigitRE() {
  static const RE2 re("\\p{Nd}");
  return re;
}

// A byte uniformly drawn into [0, n): bytes at or above the largest multiple
// of n are drawn again, so no value is favoured. Refills `pool` as needed.
Result<size_t> UniformIndex(size_t n, std::array<uint8_t, 64>& pool, size_t& used) {
  // For n = 56 the limit is 256 - 32 = 224: bytes 0 to 223 give each index four times, and 224 to
  // 255 are drawn again. n must lie in 1..256, since zero would divide by zero and larger values
  // could not all be reached from one byte.
  const unsigned limit = 256 - 256 % n;
  for (;;) {
    if (used == pool.size()) {
      TRY(RandomBytes(pool.data(), pool.size()));
      used = 0;
    }
    const uint8_t b = pool[used++];
    if (b < limit) return b % n;
  }
}

}  // namespace

// The kernel's generator, which also seeds OpenSSL's: RAND_bytes would set up
// OpenSSL's providers and DRBG at the first sign-in, some 2 MiB of library
// pages and heap the panel would keep for nothing else.
Result<void> RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      // A signal may interrupt the call before it delivers anything. It may also return fewer
      // bytes than asked for, which is why the loop goes on from where the last call ended.
      if (errno == EINTR) continue;
      return Fail(PathError("random source: getrandom", "", errno));
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return Ok();
}

Result<void> PasswordPolicy::Check(std::string_view password) const {
  const size_t min = MinLength <= 0 ? 6 : static_cast<size_t>(MinLength);
  if (password.size() < min) return Fail(Error("password is too short"));
  // The explicit length of 4 keeps the NUL in the set; a string_view made from the bare literal
  // would end before it and lose the colon too.
  if (password.size() > 256 ||
      password.find_first_of(std::string_view("\n\r\0:", 4)) != std::string_view::npos) {
    return Fail(Error("password contains characters that are not allowed"));
  }
  if (Difficult) {
    const re2::StringPiece in(password.data(), password.size());
    // PartialMatch looks for one matching character anywhere in the password, so order and
    // position do not matter.
    if (!RE2::PartialMatch(in, UpperRE()) || !RE2::PartialMatch(in, LowerRE()) ||
        !RE2::PartialMatch(in, DigitRE())) {
      return Fail(Error("password must contain upper-case, lower-case and numeric characters"));
    }
  }
  return Ok();
}

void to_json(nlohmann::json& j, const PasswordPolicy& p) {
  j = nlohmann::json{{"Difficult", p.Difficult}, {"MinLength", p.MinLength}};
}

PasswordPolicy PasswordPolicyFrom(const da::Config& cfg) {
  return PasswordPolicy{.Difficult = cfg.Bool("enforce_difficult_passwords"),
                        .MinLength = cfg.Int("difficult_password_length", 6)};
}

Result<std::string> HashPassword(std::string_view password) {
  std::array<uint8_t, kSaltLength> raw;
  TRY(RandomBytes(raw.data(), raw.size()));
  std::string setting = "$6$";
  for (uint8_t b : raw) setting.push_back(kCryptAlphabet[b & 0x3f]);  // 64 divides 256: unbiased
  // The setting has no rounds field, so shaCrypt uses kDefaultRounds and writes none into the
  // result.
  return shaCrypt(password, setting);
}

Result<std::string> shaCrypt(std::string_view password, std::string_view setting) {
  const Error malformed("malformed crypt hash");
  if (!setting.starts_with("$")) return Fail(malformed);
  // "$6$rounds=1001$ab$xyz" splits into "", "6", "rounds=1001", "ab" and "xyz". Parts after the
  // salt are not read, which lets a complete stored hash serve as the setting.
  std::vector<std::string> parts = Split(setting, "$");  // "", id, [rounds=N], salt, ...
  if (parts.size() < 3) return Fail(malformed);
  const std::string& id = parts[1];
  const EVP_MD* md = nullptr;
  if (id == "5") {
    md = EVP_sha256();
  } else if (id == "6") {
    md = EVP_sha512();
  } else {
    return Fail(Errorf(
        "unsupported crypt id ${}$ (yescrypt and bcrypt need the system crypt library)", id));
  }
  size_t salt_part = 2;
  int64_t rounds = kDefaultRounds;
  bool custom_rounds = false;
  if (parts[2].starts_with("rounds=")) {
    std::string_view num = std::string_view(parts[2]).substr(7);
    const std::optional<int64_t> v = ParseInt64(num, /*allow_plus=*/false);
    if (!v) return Fail(malformed);
    // Clamped before it is written back, so the string states the rounds really used: "rounds=10"
    // comes out as "rounds=1000".
    rounds = std::clamp(*v, kMinRounds, kMaxRounds);
    custom_rounds = true;
    salt_part = 3;
    // With a rounds field the salt moves to index 3, which "$6$rounds=5000" does not have.
    if (parts.size() < 4) return Fail(malformed);
  }
  std::string_view salt = parts[salt_part];
  if (salt.size() > kSaltLength) salt = salt.substr(0, kSaltLength);

  std::string hash = TRY(ShaCryptHash(md, password, salt, rounds));
  std::string out = "$" + id + "$";
  if (custom_rounds) out += fmt::format("rounds={}$", rounds);
  out.append(salt);
  out += "$";
  out += hash;
  return out;
}

Result<std::string> RandomPassword(size_t length) {
  if (length < kMinRandomPassword) length = kMinRandomPassword;
  const PasswordPolicy policy{.Difficult = true, .MinLength = 8};
  std::array<uint8_t, 64> pool;
  // Starting at the end marks the pool as empty, so the first UniformIndex call fills it.
  size_t used = pool.size();
  std::string out;
  for (;;) {
    out.clear();
    for (size_t i = 0; i < length; ++i) {
      size_t k = TRY(UniformIndex(kPasswordAlphabet.size(), pool, used));
      out.push_back(kPasswordAlphabet[k]);
    }
    if (policy.Check(out)) break;
  }
  OPENSSL_cleanse(pool.data(), pool.size());
  return out;
}

Result<std::string> RandomToken() {
  static constexpr std::string_view kURLAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::array<uint8_t, 32> raw;
  TRY(RandomBytes(raw.data(), raw.size()));
  std::string out;
  out.reserve(43);
  size_t i = 0;
  // Ten groups of three bytes give 40 characters and leave i at 30 for the tail.
  for (; i + 3 <= raw.size(); i += 3) {
    const uint32_t w = (uint32_t{raw[i]} << 16) | (uint32_t{raw[i + 1]} << 8) | raw[i + 2];
    out.push_back(kURLAlphabet[(w >> 18) & 0x3f]);
    out.push_back(kURLAlphabet[(w >> 12) & 0x3f]);
    out.push_back(kURLAlphabet[(w >> 6) & 0x3f]);
    out.push_back(kURLAlphabet[w & 0x3f]);
  }
  // 32 = 10 * 3 + 2: the last two bytes give three characters.
  const uint32_t w = (uint32_t{raw[i]} << 16) | (uint32_t{raw[i + 1]} << 8);
  out.push_back(kURLAlphabet[(w >> 18) & 0x3f]);
  out.push_back(kURLAlphabet[(w >> 12) & 0x3f]);
  // These six bits are the last four of the final byte and two zero bits.
  out.push_back(kURLAlphabet[(w >> 6) & 0x3f]);
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

}  // namespace zorvik::auth
