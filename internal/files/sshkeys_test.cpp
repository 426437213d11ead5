/*
 * Checks ParseSSHKey, rsaBits and the splitting and rendering of an authorized-keys text. Most key
 * lines are built by hand from length-framed fields, so a test can bend one byte of a blob and
 * name the exact error or bit count it expects. One test takes real keys from /usr/bin/ssh-keygen
 * instead and compares fingerprints and sizes, so it needs that program on the machine. The tests
 * share no state and can run in any order.
 */
#include "internal/files/sshkeys.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "testing/exec.h"
#include "testing/routetest.h"
#include "testing/tempdir.h"

namespace zorvik::files {
namespace {

using httpapi::logintest::Base64;

// Frames `s` the way a key blob does: its length in four bytes, highest first, then its bytes.
// "ssh-ed25519" has 11 characters and so starts with 00 00 00 0b.
std::string Field(std::string_view s) {
  std::string out(4, '\0');
  uint32_t n = static_cast<uint32_t>(s.size());
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out + std::string(s);
}

// A key line of `type` whose blob is the type and `rest` (already framed).
std::string KeyLine(std::string_view type, std::string_view rest, std::string_view comment = "") {
  // The type goes in twice, as a word of the line and as the first field of the blob; the parser
  // refuses a line where the two differ.
  std::string line = std::string(type) + " " + Base64(Field(type) + std::string(rest));
  if (!comment.empty()) line += " " + std::string(comment);
  return line;
}

std::string Ed25519(char fill, std::string_view comment = "") {
  // The blob is 4 + 11 + 4 + 32 = 51 bytes, a multiple of three, so its base64 is 68 characters
  // without padding. RefusedLines relies on that when it cuts a character off or adds padding.
  return KeyLine("ssh-ed25519", Field(std::string(32, fill)), comment);
}

// An RSA blob with a modulus of `bytes` bytes whose first byte is `first`.
std::string RSALine(size_t bytes, char first) {
  std::string mod(bytes, '\x5a');
  // The first byte decides the bit length: 256 bytes starting with 0x01 give 255 * 8 + 1 = 2041
  // bits, starting with 0x80 they give 2048. `bytes` must be at least 1.
  mod[0] = first;
  return KeyLine("ssh-rsa", Field("\x23") + Field(mod));
}

// ssh-keygen makes the keys and says their fingerprint and size: the parser
// must agree with it on every type it accepts.
TEST(SSHKeysTest, FingerprintsAndBitsAgreeWithSSHKeygen) {
  testing::TempDir dir;
  struct Case {
    std::string type;
    std::string bits;  // "" for the type's only size
  };
  const std::vector<Case> cases = {{"ed25519", ""}, {"rsa", "1024"},  {"rsa", "2048"},
                                   {"rsa", "4096"}, {"ecdsa", "256"}, {"ecdsa", "384"},
                                   {"ecdsa", "521"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + c.bits);
    std::string file = dir.Path(c.type + c.bits);
    std::vector<std::string> gen = {"/usr/bin/ssh-keygen", "-q", "-t", c.type, "-N", "", "-C",
                                    "me@host " + c.type,   "-f", file};
    if (!c.bits.empty()) {
      gen.push_back("-b");
      gen.push_back(c.bits);
    }
    auto made = testing::Exec(gen);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto listed = testing::Exec({"/usr/bin/ssh-keygen", "-lf", file + ".pub"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // "<bits> SHA256:<digest> <comment> (<TYPE>)"
    std::istringstream words(listed.out);
    std::string bits, fingerprint;
    words >> bits >> fingerprint;

    auto key = ParseSSHKey(testing::ReadFileOrEmpty(file + ".pub"));
    // ssh-keygen makes this key but the parser refuses it, and the size in the message must be the
    // one ssh-keygen listed.
    if (c.type == "rsa" && c.bits == "1024") {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().message(),
                "RSA keys must be at least 2048 bits (this one is " + bits + ")");
      continue;
    }
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(key->Fingerprint, fingerprint);
    EXPECT_EQ(key->Comment, "me@host " + c.type);
    EXPECT_TRUE(key->Options.empty());
    nlohmann::ordered_json j = *key;
    if (c.type == "rsa") {
      EXPECT_EQ(std::to_string(key->Bits), bits);
      EXPECT_EQ(j["bits"], key->Bits);
    } else {
      // A size of 0 means none is given, and the JSON then leaves "bits" out.
      EXPECT_EQ(key->Bits, 0);
      EXPECT_FALSE(j.contains("bits")) << j;
    }
    EXPECT_FALSE(j.contains("Line"));
    EXPECT_FALSE(j.contains("options"));
  }
}

TEST(SSHKeysTest, RefusedLines) {
  const std::string good = Ed25519('a', "c");
  const std::string data = Base64(Field("ssh-ed25519") + Field(std::string(32, 'a')));
  const std::string not_key =
      "not an OpenSSH public key (it should start with ssh-ed25519, ssh-rsa or ecdsa-sha2-…)";
  struct Case {
    std::string line, err;
  };
  // A carriage return counts as a line break, while other control characters get their own
  // message. "short blob" is well-formed base64, yet its 10 bytes are refused with the base64
  // message. The ff ff ff ff prefix announces a field far longer than the 30 bytes behind it.
  const std::vector<Case> cases = {
      {"", "empty"},
      {"   \t ", "empty"},
      {"# ssh-ed25519 " + data, "empty"},
      {good + "\n" + good, "one key per line"},
      {"ssh-ed25519 " + data + " a\rb", "one key per line"},
      {"ssh-ed25519 " + data + " a" + std::string(1, '\0') + "b",
       "the key contains a control character"},
      {"ssh-ed25519 " + data + " \x1b[31mred", "the key contains a control character"},
      {"ssh-ed25519 " + data + " del\x7f", "the key contains a control character"},
      {"ssh-dss " + data, not_key},
      {"ssh-ed25519", not_key},
      {"no-pty ssh-ed25519", not_key},
      {"a b c", not_key},
      {"ssh-ed25519 " + data.substr(1), "the key data is not valid base64"},
      {"ssh-ed25519 " + data + "====", "the key data is not valid base64"},
      {"ssh-ed25519 !!!!", "the key data is not valid base64"},
      {"ssh-ed25519 " + Base64("short blob"), "the key data is not valid base64"},
      {"ssh-rsa " + data, "the key data does not match its type"},
      {"ssh-ed25519 " + Base64(std::string("\xff\xff\xff\xff", 4) + std::string(30, 'x')),
       "the key data does not match its type"},
      {RSALine(128, '\x80'), "RSA keys must be at least 2048 bits (this one is 1024)"},
      {RSALine(256, '\x01'), "RSA keys must be at least 2048 bits (this one is 2041)"},
  };
  for (const Case& c : cases) {
    // Quoted because some lines hold control characters, and cut because the RSA lines are long.
    SCOPED_TRACE(Quote(c.line.substr(0, 60)));
    auto key = ParseSSHKey(c.line);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), c.err);
  }
}

TEST(SSHKeysTest, AcceptedForms) {
  // Options without a blank, the security-key types, a line feed at the end,
  // white space inside the comment, an RSA modulus with a leading zero byte.
  const std::string ed = Ed25519('b');
  const std::string data = ed.substr(ed.find(' ') + 1);
  auto opt = ParseSSHKey("  no-pty,from=\"10.0.0.1\" ssh-ed25519 " + data + "  my   laptop \n");
  ASSERT_TRUE(opt) << opt.error().message();
  EXPECT_EQ(opt->Options, "no-pty,from=\"10.0.0.1\"");
  EXPECT_EQ(opt->Comment, "my laptop");
  // Line keeps the blanks inside the comment and loses those at both ends, whereas Comment has
  // each run of blanks squeezed to one.
  EXPECT_EQ(opt->Line, "no-pty,from=\"10.0.0.1\" ssh-ed25519 " + data + "  my   laptop");
  nlohmann::ordered_json j = *opt;
  EXPECT_EQ(j["options"], opt->Options);

  // These blobs hold just the type and one made-up 40-byte field, so acceptance rests on the type
  // matching, not on a real key.
  for (std::string type : {"sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com"}) {
    auto sk = ParseSSHKey(KeyLine(type, Field(std::string(40, 'k')), "yubi"));
    ASSERT_TRUE(sk) << type << ": " << sk.error().message();
    EXPECT_EQ(sk->Type, type);
  }

  auto rsa = ParseSSHKey(
      KeyLine("ssh-rsa", Field("\x23") + Field(std::string(1, '\0') + std::string(256, '\xc8'))));
  ASSERT_TRUE(rsa) << rsa.error().message();
  EXPECT_EQ(rsa->Bits, 2048);  // the leading zero byte does not count

  // A modulus that cannot be read counts 0 bits and is accepted.
  auto broken = ParseSSHKey(KeyLine("ssh-rsa", Field("\x23") + std::string(20, 'z')));
  // The first four z bytes read as a length of 0x7a7a7a7a, far beyond the 16 bytes left.
  ASSERT_TRUE(broken) << broken.error().message();
  EXPECT_EQ(broken->Bits, 0);
}

TEST(SSHKeysTest, RSABitsWalk) {
  struct Case {
    std::string blob;
    int bits;
  };
  // Raw blobs, not base64. In 00 00 7f 00 the two zero bytes are skipped, 7f gives 7 bits and the
  // last byte 8 more, so 15. The final case announces 9 bytes with 2 present and counts 0.
  const std::vector<Case> cases = {
      {"", 0},
      {Field("ssh-rsa"), 0},
      {Field("ssh-rsa") + Field("e") + Field(std::string(4, '\0')), 0},
      {Field("ssh-rsa") + Field("e") + Field("\x01"), 1},
      {Field("ssh-rsa") + Field("e") + Field(std::string("\0\0\x7f\x00", 4)), 15},
      // An exponent whose length runs past the end: only its prefix is
      // passed over, and what follows is read as the modulus prefix.
      {Field("ssh-rsa") + std::string("\0\0\x10\0", 4) + Field("\xff\xff"), 16},
      {Field("ssh-rsa") + Field("e") + std::string("\0\0\0\x09", 4) + "ab", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.blob));
    EXPECT_EQ(rsaBits(c.blob), c.bits);
  }
}

TEST(SSHKeysTest, FileSplitAndRender) {
  const std::string k1 = Ed25519('1', "one");
  const std::string k2 = Ed25519('2', "two");
  const std::string rsa1024 = RSALine(128, '\xc0');
  // The blank inside the quoted command keeps this line from being parsed as a key, though the key
  // in it is a good one.
  const std::string opts = "command=\"echo hi there\" " + Ed25519('3');
  const std::string text =
      "# my keys\r\n\n   \n  " + k1 + "  \n" + rsa1024 + "\n" + opts + "\n" + k2 + "\n";
  AuthorizedKeys f = ParseAuthorizedKeys(text);
  ASSERT_EQ(f.keys.size(), 2u);
  EXPECT_EQ(f.keys[0].Comment, "one");
  EXPECT_EQ(f.keys[1].Comment, "two");
  // Lines that do not parse are kept byte for byte, the carriage return included, and in their
  // order; blank lines are dropped.
  EXPECT_EQ(f.other, (std::vector<std::string>{"# my keys\r", rsa1024, opts}));
  // Rendering puts the other lines before the keys, so the RSA line and the options line move
  // ahead of k1, which also loses its surrounding blanks.
  EXPECT_EQ(RenderAuthorizedKeys(f.keys, f.other),
            "# my keys\r\n" + rsa1024 + "\n" + opts + "\n" + k1 + "\n" + k2 + "\n");
  EXPECT_EQ(RenderAuthorizedKeys({}, {}), "");
  EXPECT_TRUE(ParseAuthorizedKeys("").keys.empty());
}

}  // namespace
}  // namespace zorvik::files
