/*
 * Drives the key routes over HTTP and then checks the file, its modes and owner, and the audit log
 * directly. Most tests use a throwaway system account, because reads and writes really run as that
 * user; the fixture's helpers plant a file, post changes and read the result back without going
 * through the routes. The last fixture uses demo accounts to show that the feature check refuses
 * before a command is needed. Generated keys differ only by number, so a test can predict
 * duplicates and fingerprints.
 */
#include "internal/files/routes_sshkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/files/services_testutil.h"
#include "internal/files/sshkeys.h"
#include "testing/exec.h"

namespace zorvik::files {
namespace {

using httpapi::logintest::Base64;
using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

// Encodes an SSH wire string: a four-byte big-endian length, then the bytes. "ssh-ed25519" has 11
// characters, so it starts with 00 00 00 0b.
std::string Field(std::string_view s) {
  uint32_t n = static_cast<uint32_t>(s.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + std::string(s);
}

// A well-formed ed25519 key line numbered `i`.
std::string Key(int i, std::string_view comment = "") {
  // The number overwrites the start of 32 filler bytes: 12 gives "12kkk...". The comment is not
  // part of the key data, so Key(1, "a") and Key(1, "again") share a fingerprint.
  std::string raw(32, 'k');
  raw.replace(0, std::to_string(i).size(), std::to_string(i));
  std::string line = "ssh-ed25519 " + Base64(Field("ssh-ed25519") + Field(raw));
  if (!comment.empty()) line += " " + std::string(comment);
  return line;
}

std::string FingerprintOf(const std::string& line) {
  auto k = ParseSSHKey(line);
  // A line that does not parse gives "", which then fails the comparison in the calling test
  // instead of crashing it.
  return k ? k->Fingerprint : "";
}

class SSHKeyRoutesTest : public testutil::ThrowawayAccountTest {
 protected:
  std::string Path() const { return acct_.home + "/.ssh/authorized_keys"; }
  std::string File() const { return testing::ReadFileOrEmpty(Path()); }
  // Writes the file as the account would have it.
  void PutFile(const std::string& text) {
    // The mkdir result is ignored because a second PutFile in the same test finds the directory in
    // place; the chown after it fails if the directory is missing. Giving files to another user
    // needs root.
    std::string ssh = acct_.home + "/.ssh";
    ::mkdir(ssh.c_str(), 0700);
    ASSERT_EQ(::chown(ssh.c_str(), acct_.uid, acct_.gid), 0);
    // WriteFile takes a path relative to the test directory, so the prefix and its slash are cut
    // off. The account's home must therefore lie under dir_.
    dir_.WriteFile(Path().substr(dir_.path().size() + 1), text, 0600);
    ASSERT_EQ(::chown(Path().c_str(), acct_.uid, acct_.gid), 0);
  }
  Reply Add(const std::string& key, const std::string& query = "") {
    return Post("/api/user/ssh-keys" + query, who_, json{{"key", key}});
  }
  Reply Remove(const std::string& fp) {
    return Post("/api/user/ssh-keys/delete", who_, json{{"fingerprint", fp}});
  }
};

TEST_F(SSHKeyRoutesTest, FirstAddCreatesTheFileAsTheAccount) {
  // Setting servername fixes the "host" value that the list reply is compared with.
  Configure("writes=on\nservername=panel.example.test\n");
  Reply empty = Get("/api/user/ssh-keys", who_);
  ASSERT_EQ(empty.code, 200) << empty.text;
  // A missing file lists as no keys, not as an error.
  EXPECT_EQ(empty.body, (json{{"allowed", true},
                              {"keys", json::array()},
                              {"other_lines", 0},
                              {"host", "panel.example.test"},
                              {"user", acct_.name}}));

  const std::string key = Key(1, "laptop");
  // The pasted line ends in a newline, yet the file must hold exactly one, as checked below.
  Reply added = Add(key + "\n");
  ASSERT_EQ(added.code, 200) << added.text;
  const std::string why = "add ssh-ed25519 " + FingerprintOf(key) + " laptop";
  EXPECT_EQ(added.body,
            (json{{"ok", true},
                  {"title", "Add SSH key"},
                  {"changes", {{{"kind", "file"}, {"target", Path()}, {"why", why}}}}}));
  EXPECT_EQ(File(), key + "\n");
  struct stat st;
  ASSERT_EQ(::stat((acct_.home + "/.ssh").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission and special bits, so a stray setgid bit
  // would fail too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, acct_.uid);
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, acct_.uid);
  auto audit = Audit("ssh_keys");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["user"], acct_.name);
  // The audit entry carries the same words as the reply's "why".
  EXPECT_EQ(audit[0]["change"], why);

  Reply listed = Get("/api/user/ssh-keys", who_);
  ASSERT_EQ(listed.code, 200);
  ASSERT_EQ(listed.body["keys"].size(), 1u);
  EXPECT_EQ(
      listed.body["keys"][0],
      (json{{"type", "ssh-ed25519"}, {"comment", "laptop"}, {"fingerprint", FingerprintOf(key)}}));
}

TEST_F(SSHKeyRoutesTest, OtherLinesStayFirstAndKeysFollow) {
  Configure("writes=on\n");
  // The modulus is 128 bytes, which is 1024 bits. The test expects this line to be kept among the
  // other lines and not listed as a key.
  std::string rsa1024 =
      "ssh-rsa " + Base64(Field("ssh-rsa") + Field("\x23") + Field("\x80" + std::string(127, 'm')));
  // Options before the key type also make this an "other" line: it is preserved, but not offered
  // in the list.
  std::string opts = "command=\"echo hi there\" " + Key(9);
  PutFile("# keys\n\n" + Key(1, "a") + "\n" + rsa1024 + "\n" + opts + "\n" + Key(2, "b") + "\n");
  Reply listed = Get("/api/user/ssh-keys", who_);
  ASSERT_EQ(listed.code, 200) << listed.text;
  EXPECT_EQ(listed.body["keys"].size(), 2u);
  // The comment, the RSA line and the line with options make three; the blank line is not counted.
  EXPECT_EQ(listed.body["other_lines"], 3);

  ASSERT_EQ(Add(Key(3, "c")).code, 200);
  // The rewrite puts the other lines first in their old order, then the old keys, then the new
  // one. The blank line is gone.
  EXPECT_EQ(File(), "# keys\n" + rsa1024 + "\n" + opts + "\n" + Key(1, "a") + "\n" + Key(2, "b") +
                        "\n" + Key(3, "c") + "\n");

  // Removing drops every line of the fingerprint, duplicates included.
  PutFile(Key(1, "a") + "\n" + Key(2) + "\n" + Key(1, "again") + "\n");
  Reply removed = Remove(FingerprintOf(Key(1)));
  ASSERT_EQ(removed.code, 200) << removed.text;
  // Checks the field order in the raw text, which comparing parsed JSON objects would not show.
  EXPECT_THAT(httpapi::logintest::Keys(removed.text),
              ::testing::ElementsAre("ok", "title", "changes"));
  EXPECT_EQ(removed.body["changes"][0]["why"], "remove " + FingerprintOf(Key(1)));
  EXPECT_EQ(File(), Key(2) + "\n");
}

TEST_F(SSHKeyRoutesTest, RefusalsWriteNothing) {
  Configure("writes=on\n");
  std::string text = "# a comment is not counted\n";
  // Keys 0 to 99 fill the list exactly to its limit, so Key(100) is the first new key to be
  // refused.
  for (int i = 0; i < 100; ++i) text += Key(i) + "\n";
  PutFile(text);

  struct Case {
    std::string name;
    json body;
    std::string path, err;
  };
  // An empty path posts to the add route. Key(5) is refused as a duplicate although the list is
  // also full, which pins the order of those checks. Key(101) is new, so its cases must fail in
  // parsing, before the limit is looked at. The NUL case gives an explicit length because a plain
  // literal would end at the NUL.
  const std::vector<Case> cases = {
      {"duplicate with another comment",
       {{"key", Key(5, "other")}},
       "",
       "this key is already authorized"},
      {"full", {{"key", Key(100)}}, "", "too many keys"},
      {"two lines", {{"key", Key(101) + "\n" + Key(102)}}, "", "one key per line"},
      {"carriage return", {{"key", Key(101) + "\rx"}}, "", "one key per line"},
      {"NUL in the comment",
       {{"key", Key(101, std::string("a\0b", 3))}},
       "",
       "the key contains a control character"},
      {"empty", {{"key", "  "}}, "", "empty"},
      {"unknown fingerprint", {{"fingerprint", "SHA256:nope"}}, "/delete", "no such key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Post("/api/user/ssh-keys" + c.path, who_, c.body);
    EXPECT_EQ(r.code, 400) << r.text;
    EXPECT_EQ(r.ErrorCode(), "invalid");
    EXPECT_EQ(r.ErrorMessage(), c.err);
    // Compared after each case, so a refusal that rewrote the file is caught at the case that did
    // it.
    EXPECT_EQ(File(), text);
  }
  // Body errors are "bad_request" from the reader; the cases above are "invalid" from the key
  // change itself.
  Reply unknown_field = Post("/api/user/ssh-keys", who_, json{{"key", Key(1)}, {"extra", 1}});
  EXPECT_EQ(unknown_field.code, 400);
  EXPECT_EQ(unknown_field.ErrorCode(), "bad_request");
  Reply too_big = Post("/api/user/ssh-keys", who_, json{{"key", std::string(17000, 'a')}});
  EXPECT_EQ(too_big.ErrorCode(), "bad_request");
  EXPECT_TRUE(Audit("ssh_keys").empty());

  // With 100 keys a removal still works.
  ASSERT_EQ(Remove(FingerprintOf(Key(0))).code, 200);
  // The removal left 99 keys, so the key refused above as one too many now fits.
  EXPECT_EQ(Add(Key(100)).code, 200);
}

TEST_F(SSHKeyRoutesTest, DryRunAndReadOnlyMode) {
  // Writes are off on the demo tree: the preview works, the write does not.
  Reply preview = Add(Key(1), "?dry_run=1");
  ASSERT_EQ(preview.code, 200) << preview.text;
  // An ordered object is needed because the reply is compared as text, field order included. The
  // "why" ends in a space since the key has no comment.
  nlohmann::ordered_json want = {{"dry_run", true},
                                 {"title", "Add SSH key"},
                                 {"changes",
                                  {{{"kind", "file"},
                                    {"target", Path()},
                                    {"why", "add ssh-ed25519 " + FingerprintOf(Key(1)) + " "}}}},
                                 {"writes_enabled", false}};
  EXPECT_EQ(preview.text, httpapi::EncodeJSON(want));
  Reply refused = Add(Key(1));
  EXPECT_EQ(refused.code, 403);
  EXPECT_EQ(refused.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));

  Configure("writes=on\n");
  // "yes" asks for a dry run just as "1" does; only writes_enabled differs from the first preview.
  Reply preview_on = Add(Key(1), "?dry_run=yes");
  EXPECT_EQ(preview_on.body["writes_enabled"], true);
  struct stat st;
  // lstat must fail: nothing may exist at that path, not even a dangling link.
  EXPECT_NE(::lstat((acct_.home + "/.ssh").c_str(), &st), 0) << ".ssh was made by a preview";
  EXPECT_TRUE(Audit("ssh_keys").empty());
}

TEST_F(SSHKeyRoutesTest, AFileTheAccountCannotReadIsNeverRewritten) {
  Configure("writes=on\n");
  PutFile(Key(1) + "\n");
  // With mode 0600 and root as owner, the account's own read fails, while File() can still read it
  // from the test process.
  ASSERT_EQ(::chown(Path().c_str(), 0, 0), 0);  // root's now, 0600
  Reply listed = Get("/api/user/ssh-keys", who_);
  EXPECT_EQ(listed.code, 500);
  EXPECT_EQ(listed.ErrorCode(), "internal");
  EXPECT_NE(listed.ErrorMessage().find("Permission denied"), std::string::npos)
      << listed.ErrorMessage();
  Reply add = Add(Key(2));
  EXPECT_EQ(add.code, 500);
  // The old key is still alone in the file: the failed read was not taken for an empty list.
  EXPECT_EQ(File(), Key(1) + "\n");
}

TEST_F(SSHKeyRoutesTest, ConcurrentAddsKeepEveryKey) {
  Configure("writes=on\n");
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::vector<int> codes(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // `i` is copied because the loop goes on changing it, and each thread writes its own slot of
    // the presized vector, so the codes need no lock.
    threads.emplace_back([&, i] { codes[i] = Add(Key(i)).code; });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(codes[i], 200) << i;
  AuthorizedKeys f = ParseAuthorizedKeys(File());
  // Without the account lock, two adds could start from the same old file and the later write
  // would drop the other's key, leaving fewer than six.
  EXPECT_EQ(f.keys.size(), static_cast<size_t>(kThreads)) << File();
}

// Accounts of the demo tree: none of them has a system user, and none of
// these requests runs a command.
class SSHKeyFeatureTest : public httpapi::logintest::LoginTest {};

TEST_F(SSHKeyFeatureTest, AccountWithoutSSHIsRefused) {
  // Writes are on, so the 403s below cannot come from read-only mode.
  Configure("writes=on\n");
  Cookie bob = Session("bob", "user");  // ssh=OFF
  // No ssh key at all.
  dir_.WriteFile("directadmin/data/users/alice/user.conf", "username=alice\nusertype=user\n", 0600);
  Cookie alice = Session("alice", "user");
  for (const Cookie& who : {bob, alice}) {
    Reply listed = Get("/api/user/ssh-keys", who);
    ASSERT_EQ(listed.code, 200) << listed.text;
    EXPECT_EQ(listed.body, (json{{"allowed", false}, {"keys", json::array()}}));
    for (std::string path : {"/api/user/ssh-keys", "/api/user/ssh-keys/delete"}) {
      // Each route gets the field it expects, so the request passes the body reader and reaches
      // the feature check.
      json body = path.ends_with("delete") ? json{{"fingerprint", "x"}} : json{{"key", Key(1)}};
      Reply r = Post(path, who, body);
      EXPECT_EQ(r.code, 403) << path;
      EXPECT_EQ(r.ErrorCode(), "feature");
      EXPECT_EQ(r.ErrorMessage(), "SSH access is not enabled for this account");
    }
  }
}

}  // namespace
}  // namespace zorvik::files
