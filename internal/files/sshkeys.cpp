/*
 * Parses OpenSSH public key lines and authorized_keys text, and writes the text back. ParseSSHKey
 * does the main work: it splits a line into fields, decodes the key data, checks that the type
 * named inside the data agrees with the one written before it, and derives fingerprint and RSA
 * size. ParseAuthorizedKeys runs it on each line that is not blank and keeps rejected lines as
 * plain text, so RenderAuthorizedKeys can write them out again. The functions keep no state
 * between calls.
 */
#include "internal/files/sshkeys.h"

#include <openssl/sha.h>

#include <array>
#include <bit>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"

namespace zorvik::files {
namespace {

// Compared whole and with case, both for the written type and, through it, for the type inside the
// key data.
constexpr std::array<std::string_view, 7> kSSHKeyTypes = {
    "ssh-ed25519",
    "ssh-rsa",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
};

// The position of a character is its 6-bit value; decoding searches the string and encoding
// indexes it.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// CR and LF are missing here because ParseSSHKey refuses them before it splits the line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The fields are views into `s`, so they last no longer than its text. Runs of blanks count as one
// separator and never give an empty field.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Standard base64 with padding, nothing else accepted (no white space).
bool DecodeBase64(std::string_view in, std::string* out) {
  // Unpadded input mostly fails here by its length. Example of the loop: "QUI=" gives 16 and 20,
  // 12 bits, so 65 ("A") goes out and 4 bits stay; 8 makes 10 bits, so 66 ("B") goes out, and "="
  // ends it.
  if (in.empty() || in.size() % 4 != 0) return false;
  out->clear();
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '=') {
      // Padding: only the last one or two characters.
      size_t pad = in.size() - i;
      // "QQ==" passes with two characters left, the second also "="; "QQ=Q" and "Q===" fail.
      if (pad > 2 || (pad == 2 && in[i + 1] != '=')) return false;
      return true;
    }
    size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return false;
    // Older bits fall off the top of `acc`, which does no harm: fewer than 8 pending bits are ever
    // carried over.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return true;
}

std::string EncodeBase64Unpadded(const unsigned char* data, size_t n) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // The leftover bits are filled with zeros on the right. A 32-byte digest has 256 bits: 42 full
  // characters and 4 bits, so 43 characters in all.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

// Big-endian, as SSH writes its lengths. The caller must make sure that four bytes exist at `off`.
// The casts to uint8_t keep bytes from 0x80 up from being sign-extended.
uint32_t ReadU32(std::string_view b, size_t off) {
  return (uint32_t(uint8_t(b[off])) << 24) | (uint32_t(uint8_t(b[off + 1])) << 16) |
         (uint32_t(uint8_t(b[off + 2])) << 8) | uint32_t(uint8_t(b[off + 3]));
}

}  // namespace

bool IsSSHKeyType(std::string_view type) {
  for (std::string_view t : kSSHKeyTypes) {
    if (t == type) return true;
  }
  return false;
}

void to_json(nlohmann::ordered_json& j, const SSHKey& k) {
  j = nlohmann::ordered_json::object();
  j["type"] = k.Type;
  j["comment"] = k.Comment;
  if (!k.Options.empty()) j["options"] = k.Options;
  j["fingerprint"] = k.Fingerprint;
  if (k.Bits != 0) j["bits"] = k.Bits;
}

// The blob holds type, exponent and modulus, each behind a 4-byte length. `off` never passes the
// end of the blob, so the unsigned subtraction cannot wrap, and 64-bit sums keep a huge length
// from overflowing.
int rsaBits(std::string_view blob) {
  size_t off = 0;
  // Passes over one field; a prefix whose length runs past the end passes
  // over the prefix only.
  auto skip = [&] {
    if (blob.size() - off < 4) return;
    uint64_t n = ReadU32(blob, off);
    if (off + 4 + n > blob.size()) {
      off += 4;
    } else {
      off += 4 + n;
    }
  };
  skip();  // type
  skip();  // exponent
  if (blob.size() - off < 4) return 0;
  uint64_t n = ReadU32(blob, off);
  if (off + 4 + n > blob.size()) return 0;
  std::string_view mod = blob.substr(off + 4, n);
  size_t i = 0;
  while (i < mod.size() && mod[i] == '\0') ++i;
  if (i == mod.size()) return 0;
  int lead = std::countl_zero(static_cast<uint8_t>(mod[i]));
  // A 2048-bit modulus is stored as 257 bytes, the first a zero that keeps the number positive.
  // That byte is skipped, the next has its top bit set, and 8 * 256 - 0 = 2048.
  return static_cast<int>(8 * (mod.size() - i)) - lead;
}

Result<SSHKey> ParseSSHKey(std::string_view input) {
  std::string_view line = TrimSpace(input);
  if (line.empty() || line.front() == '#') return Fail(Error("empty"));
  // Runs after trimming, so a line feed at the very end of the input is accepted.
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(Error("one key per line"));
  }
  // Such a byte would reach the file and the preview as it is.
  for (char c : line) {
    // Without the unsigned value, the bytes of a UTF-8 comment could be negative and would be
    // refused as control characters.
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) {
      return Fail(Error("the key contains a control character"));
    }
  }
  std::vector<std::string_view> f = Fields(line);
  size_t at = 0;
  std::string_view options;
  // A first field that is no known type is taken for options, and the type must then follow. An
  // unknown key type also lands here and fails the next check, because its key data is no type
  // name.
  if (!f.empty() && !IsSSHKeyType(f[0])) {
    options = f[0];
    at = 1;
  }
  if (f.size() < at + 2 || !IsSSHKeyType(f[at])) {
    return Fail(Error(
        "not an OpenSSH public key (it should start with ssh-ed25519, ssh-rsa or ecdsa-sha2-…)"));
  }
  std::string_view type = f[at];
  std::string blob;
  // The minimum of 20 bytes also makes the length read below stay inside the blob.
  if (!DecodeBase64(f[at + 1], &blob) || blob.size() < 20) {
    return Fail(Error("the key data is not valid base64"));
  }
  uint64_t n = ReadU32(blob, 0);
  if (blob.size() < n + 4 || std::string_view(blob).substr(4, n) != type) {
    return Fail(Error("the key data does not match its type"));
  }

  SSHKey key;
  key.Type = std::string(type);
  key.Options = std::string(options);
  std::vector<std::string> comment;
  // Runs of blanks inside the comment shrink to one here, while Line keeps them as written.
  for (size_t i = at + 2; i < f.size(); ++i) comment.emplace_back(f[i]);
  key.Comment = Join(comment, " ");
  key.Line = std::string(line);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  key.Fingerprint = "SHA256:" + EncodeBase64Unpadded(digest, sizeof(digest));
  if (key.Type == "ssh-rsa") {
    key.Bits = rsaBits(blob);
    if (key.Bits > 0 && key.Bits < 2048) {
      return Fail(Errorf("RSA keys must be at least 2048 bits (this one is {})", key.Bits));
    }
  }
  return key;
}

AuthorizedKeys ParseAuthorizedKeys(std::string_view text) {
  AuthorizedKeys out;
  for (const std::string& line : Split(text, "\n")) {
    if (TrimSpace(line).empty()) continue;
    auto key = ParseSSHKey(line);
    if (key) {
      out.keys.push_back(std::move(*key));
    } else {
      // Comments land here, and so do refused keys, such as an RSA key that is too short; none of
      // them is lost when the file is rendered.
      out.other.push_back(line);
    }
  }
  return out;
}

// The two groups are written one after the other, so a comment that stood between two keys ends up
// above both.
std::string RenderAuthorizedKeys(const std::vector<SSHKey>& keys,
                                 const std::vector<std::string>& other) {
  std::string out;
  for (const std::string& l : other) out += l + "\n";
  for (const SSHKey& k : keys) out += k.Line + "\n";
  return out;
}

// Builds the path without checking the account name, which is left to the caller.
std::string AuthorizedKeysPath(std::string_view user) {
  return da::JoinPath({da::HomeRoot(), user, ".ssh", "authorized_keys"});
}

}  // namespace zorvik::files
