/*
 * Finds the login keys of an account that a client may use at a given moment, from the key.conf
 * files on disk. LoginKeyCandidates checks the username, takes the directory names from
 * LoginKeyDirNames and drops the keys whose file, hash, expiry or address list rules them out. The
 * address test, ipAllowed, first brings the client and the entries to one binary form, so that
 * IPv4 and IPv4-mapped IPv6 addresses compare as equal bytes.
 */
#include "internal/da/loginkeys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "internal/da/dirs.h"
#include "internal/da/kv.h"
#include "internal/da/patterns.h"
#include "internal/da/services.h"

namespace zorvik::da {
namespace {

// An address in the form it is compared in: IPv4 (4 bytes, IPv4-mapped IPv6
// addresses included) or IPv6 (16 bytes).
struct Addr {
  bool v4 = false;
  // An IPv4 address uses the first 4 bytes and leaves the other 12 zero, because ipAllowed
  // compares the whole array.
  std::array<unsigned char, 16> b{};
};

// Reads 12 bytes: ten zeros and two 0xff, the prefix ::ffff:0:0/96.
bool IsMappedV4(const unsigned char* b) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b, kPrefix, sizeof kPrefix) == 0;
}

// Parses a plain address (no zone, no prefix). An IPv4-mapped IPv6 address
// comes back as IPv4 only when `unmap` is set.
std::optional<Addr> ParseAddr(std::string_view text, bool unmap) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  Addr a;
  if (::inet_pton(AF_INET, s.c_str(), a.b.data()) == 1) {
    a.v4 = true;
    return a;
  }
  if (::inet_pton(AF_INET6, s.c_str(), a.b.data()) != 1) return std::nullopt;
  if (unmap && IsMappedV4(a.b.data())) {
    std::memmove(a.b.data(), a.b.data() + 12, 4);
    std::fill(a.b.begin() + 4, a.b.end(), 0);
    a.v4 = true;
  }
  return a;
}

// The bits of net beyond the prefix may be set, since Contains masks them on both sides.
struct Range {
  Addr net;
  int bits = 0;
};

// "address/bits" with bits in decimal, at most the address's width. A range
// written in IPv4-mapped form with at least 96 bits is the IPv4 range it maps.
std::optional<Range> ParseRange(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(slash + 1);
  // Three digits keep bits at 999 or less, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  std::optional<Addr> net = ParseAddr(text.substr(0, slash), /*unmap=*/false);
  if (!net || bits > (net->v4 ? 32 : 128)) return std::nullopt;
  if (!net->v4 && bits >= 96 && IsMappedV4(net->b.data())) {
    net = ParseAddr(text.substr(0, slash), /*unmap=*/true);
    bits -= 96;
  }
  return Range{*net, bits};
}

bool Contains(const Range& r, const Addr& a) {
  if (r.net.v4 != a.v4) return false;
  const int whole = r.bits / 8;
  if (std::memcmp(r.net.b.data(), a.b.data(), whole) != 0) return false;
  const int rest = r.bits % 8;
  // Also keeps /128 from reading b[16], one past the end of the array.
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (r.net.b[whole] & mask) == (a.b[whole] & mask);
}

// Changes ASCII letters only, whatever the locale.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool ipAllowed(std::string_view address, const std::vector<std::string>& entries) {
  const std::optional<Addr> addr = ParseAddr(address, /*unmap=*/true);
  if (!addr) return false;
  for (const std::string& entry : entries) {
    if (entry.find('/') != std::string::npos) {
      if (std::optional<Range> r = ParseRange(entry); r && Contains(*r, *addr)) return true;
      // An entry with a slash is never tried as a plain address, even when its range does not
      // parse.
      continue;
    }
    if (std::optional<Addr> a = ParseAddr(entry, /*unmap=*/true);
        a && a->v4 == addr->v4 && a->b == addr->b) {
      return true;
    }
  }
  return false;
}

Result<std::vector<LoginKeyCandidate>> LoginKeyCandidates(const Root& root, std::string_view user,
                                                          std::string_view client_address) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return LoginKeyCandidates(root, user, client_address, now);
}

Result<std::vector<LoginKeyCandidate>> LoginKeyCandidates(const Root& root, std::string_view user,
                                                          std::string_view client_address,
                                                          int64_t now_unix) {
  if (!ValidUsername(user)) return Fail(Error("invalid username"));
  const std::string dir = root.User(user, "login_keys");
  const std::vector<std::string> names = TRY(LoginKeyDirNames(dir));

  std::vector<LoginKeyCandidate> out;
  for (const std::string& name : names) {
    auto conf = ReadKV(dir + "/" + name + "/key.conf");
    // A file that cannot be read costs only its own key; the other keys stay usable.
    if (!conf) continue;
    const std::string hash = conf->Get("key");
    if (hash.empty()) continue;
    const int64_t expiry = parseInt(conf->Get("expiry"));
    if (expiry > 0 && expiry < now_unix) continue;
    const std::vector<std::string> ips = splitList(conf->Get("ips"));
    // A client address that does not parse is refused only by keys that have a list; keys without
    // one do not look at it.
    if (!ips.empty() && !ipAllowed(client_address, ips)) continue;

    LoginKeyCandidate c;
    c.Name = name;
    c.Hash = hash;
    c.Meta.Name = name;
    c.Meta.ReadOnly = conf->Bool("client_read_only");
    const std::vector<std::string> commands = splitList(conf->Get("commands"));
    // Commands stays unset for an empty list, since an empty set would read as no command allowed
    // instead of all of them.
    if (!commands.empty()) {
      std::set<std::string> set;
      for (const std::string& cmd : commands) set.insert(Upper(cmd));
      c.Meta.Commands = std::move(set);
    }
    // The limit is only passed on; no uses are counted here.
    c.MaxUses = parseInt(conf->Get("max_uses"));
    out.push_back(std::move(c));
  }
  return out;
}

// LoginKeys lists through this function too, so the listing and the lookup start from the same
// names.
Result<std::vector<std::string>> LoginKeyDirNames(const std::string& dir) {
  return SubdirNames(
      dir, [](std::string_view name) { return Matches(PatternId::kLoginKeyName, name); },
      /*missing_ok=*/true);
}

}  // namespace zorvik::da
