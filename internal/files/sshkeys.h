// OpenSSH authorized_keys files: parsing one key line, splitting a file into
// keys and other lines, and rendering it back. Pure text functions; reading
// and writing the file as the account is the routes' business.
#ifndef ZORVIK_INTERNAL_FILES_SSHKEYS_H_
#define ZORVIK_INTERNAL_FILES_SSHKEYS_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::files {

// The accepted key type names (DSA and unknown types are not keys here).
bool IsSSHKeyType(std::string_view type);

// One parsed key line.
struct SSHKey {
  std::string Type;
  std::string Comment;      // the fields after the key data joined by single blanks
  std::string Options;      // the leading options field, as written; "" for none
  std::string Fingerprint;  // "SHA256:" + unpadded base64 of SHA-256(blob)
  int Bits = 0;             // modulus bits of an "ssh-rsa" key, else 0
  std::string Line;         // the trimmed input line, written back as it is
};

// JSON: type, comment, options (omitted when empty), fingerprint, bits
// (omitted when 0). Line is never sent.
void to_json(nlohmann::ordered_json& j, const SSHKey& k);

// Parses one line. Errors, first failing rule first: "empty" (blank or a
// "#" comment), "one key per line" (a CR or LF left inside), "the key
// contains a control character" (any other byte below 0x20 except tab, or
// DEL), "not an OpenSSH public key (it should start with ssh-ed25519, ssh-rsa
// or ecdsa-sha2-…)", "the key data is not valid base64" (strict standard
// base64 with padding, blob of at least 20 bytes), "the key data does not
// match its type", "RSA keys must be at least 2048 bits (this one is N)".
Result<SSHKey> ParseSSHKey(std::string_view line);

// The modulus bit length of an "ssh-rsa" blob; 0 when it cannot be read.
int rsaBits(std::string_view blob);

// The file split at line feeds: blank lines dropped, lines ParseSSHKey
// accepts as keys, every other line unchanged (untrimmed) as other lines,
// both in file order.
struct AuthorizedKeys {
  std::vector<SSHKey> keys;
  std::vector<std::string> other;
};
AuthorizedKeys ParseAuthorizedKeys(std::string_view text);

// Every other line, then every key's Line, each followed by a line feed.
std::string RenderAuthorizedKeys(const std::vector<SSHKey>& keys,
                                 const std::vector<std::string>& other);

// The home root, the account name, ".ssh", "authorized_keys".
std::string AuthorizedKeysPath(std::string_view user);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_SSHKEYS_H_
