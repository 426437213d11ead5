/*
 * Generates and checks time-based codes. A secret is cleaned and decoded from base32 to key bytes,
 * a moment is reduced to a step number, and an HMAC over that number is cut down to six digits.
 * Verification repeats this for three neighbouring steps and returns the one that matched, which
 * the replay guard then compares with the account's last accepted step. Decoded keys and MACs are
 * wiped after use, so new exits from these functions must keep to that.
 */
#include "internal/auth/totp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cctype>

#include "internal/auth/password.h"
#include "internal/base/strings.h"

namespace zorvik::auth {
namespace {

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int64_t kStepSeconds = 30;
constexpr size_t kDigits = 6;

std::string Base32(const uint8_t* p, size_t n) {
  std::string out;
  uint32_t buf = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    // Old bits are pushed out at the top; only the lowest `bits` bits of buf still count, and the
    // masks ignore the rest.
    buf = (buf << 8) | p[i];
    bits += 8;
    while (bits >= 5) {
      out.push_back(kBase32[(buf >> (bits - 5)) & 0x1f]);
      bits -= 5;
    }
  }
  // The remaining 1 to 4 bits are filled up with zeros on the right. One byte 0xff gives 11111 and
  // then 111 filled to 11100, that is "74".
  if (bits > 0) out.push_back(kBase32[(buf << (5 - bits)) & 0x1f]);
  return out;
}

bool IsAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Takes an unsigned char so that c >> 4 stays within 0 to 15; '/' (0x2F) becomes "%2F".
void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

// One URL path segment: letters, digits and "-_.~$&+:=@" stay.
std::string PathSegmentEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (IsAlnum(c) ||
        std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}


// The code of the decoded key for one time step.
Result<std::string> CodeForStep(const std::string& key, int64_t step) {
  uint8_t msg[8];
  uint64_t counter = static_cast<uint64_t>(step);
  // Most significant byte first, as the HMAC input requires: step 1 is seven zero bytes and then
  // 1.
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<uint8_t>(counter & 0xff);
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &n) ==
          nullptr ||
      n != 20) {
    return Fail(Error("hmac-sha1 failed"));
  }
  // The offset is at most 15, so the four bytes read end at index 18, inside the 20 checked above.
  const int offset = mac[19] & 0x0f;
  const uint32_t bin = (uint32_t{mac[offset]} & 0x7f) << 24 | uint32_t{mac[offset + 1]} << 16 |
                       uint32_t{mac[offset + 2]} << 8 | uint32_t{mac[offset + 3]};
  OPENSSL_cleanse(mac, sizeof mac);
  // The padding keeps leading zeros: a remainder of 81804 becomes "081804".
  return fmt::format("{:06}", bin % 1000000);
}

}  // namespace

Result<std::string> NewTOTPSecret() {
  std::array<uint8_t, 20> raw;
  TRY(RandomBytes(raw.data(), raw.size()));
  std::string out = Base32(raw.data(), raw.size());
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

Result<std::string> decodeSecret(std::string_view secret) {
  std::string s;
  for (char c : TrimSpace(secret)) {
    // Only spaces are skipped inside the text; an inner tab stays and fails the alphabet check.
    if (c == ' ') continue;
    s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  while (!s.empty() && s.back() == '=') s.pop_back();

  // Base32 text without padding never ends with 1, 3 or 6 characters of an
  // incomplete group.
  const size_t tail = s.size() % 8;
  // "ABC" would be 15 bits, one byte and 7 bits over, which no encoder produces. Positions in
  // these errors count the cleaned text, not the text as typed.
  if (tail == 1 || tail == 3 || tail == 6) {
    return Fail(Errorf("illegal base32 data at input byte {}", s.size() - tail));
  }
  std::string out;
  uint32_t buf = 0;
  int bits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t v = kBase32.find(s[i]);
    if (v == std::string_view::npos) return Fail(Errorf("illegal base32 data at input byte {}", i));
    buf = (buf << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      // Bits left after the last whole byte, at most 4 for the permitted lengths, are dropped.
      out.push_back(static_cast<char>((buf >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

int64_t TOTPStep(std::chrono::sys_seconds t) { return t.time_since_epoch().count() / kStepSeconds; }

int64_t TOTPStep(WallTime t) { return TOTPStep(std::chrono::floor<std::chrono::seconds>(t)); }

Result<std::string> TOTPCode(std::string_view secret, std::chrono::sys_seconds t) {
  std::string key = TRY(decodeSecret(secret));
  auto code = CodeForStep(key, TOTPStep(t));
  // Reached whether or not the code could be made, so the key is wiped in both cases.
  OPENSSL_cleanse(key.data(), key.size());
  return code;
}

Result<std::string> TOTPCode(std::string_view secret, WallTime t) {
  return TOTPCode(secret, std::chrono::floor<std::chrono::seconds>(t));
}

std::optional<int64_t> VerifyTOTP(std::string_view secret, std::string_view code, WallTime now) {
  const std::string_view typed = TrimSpace(code);
  // Also guarantees that the comparison below, which reads kDigits bytes, stays inside the typed
  // text.
  if (typed.size() != kDigits) return std::nullopt;
  auto key = decodeSecret(secret);
  // A secret of no bytes would make codes anyone can compute.
  if (!key || key->empty()) return std::nullopt;
  const int64_t step = TOTPStep(now);
  std::optional<int64_t> matched;
  for (int64_t s : {step, step - 1, step + 1}) {
    auto want = CodeForStep(*key, s);
    if (!want) {
      // An HMAC failure also discards a match already found, so the code is refused.
      matched.reset();
      break;
    }
    // CRYPTO_memcmp takes time independent of where the bytes differ.
    if (want->size() == typed.size() && CRYPTO_memcmp(want->data(), typed.data(), kDigits) == 0) {
      // Report the latest matching step, so that accepting it also closes the
      // earlier ones that share the code.
      if (!matched || s > *matched) matched = s;
    }
  }
  OPENSSL_cleanse(key->data(), key->size());
  return matched;
}

std::string TOTPURI(std::string_view issuer, std::string_view account, std::string_view secret) {
  std::string label(issuer);
  label += ":";
  label.append(account);
  // Label and query are escaped differently: a space becomes %20 in the label but "+" in the
  // query.
  return "otpauth://totp/" + PathSegmentEscape(label) +
         "?algorithm=SHA1&digits=6&issuer=" + QueryEscape(issuer) +
         "&period=30&secret=" + QueryEscape(secret);
}

bool TOTPReplayGuard::Accept(std::string_view account, int64_t step) {
  // Lookup and update share one lock; otherwise two sign-ins could both see the old step and both
  // pass.
  std::lock_guard lock(mu_);
  auto it = last_.find(account);
  if (it == last_.end()) {
    last_.emplace(std::string(account), step);
    return true;
  }
  // After step 101 is accepted, step 100 is refused even though its code may still be inside the
  // verifier's window.
  if (step <= it->second) return false;
  it->second = step;
  return true;
}

}  // namespace zorvik::auth
