/*
 * Lists an account's authorized SSH keys and changes them by rewriting the whole file. Add and
 * delete each read their own body, then pass a callback to one shared step that checks the
 * feature, takes the lock, reads and parses the file and lets the callback build the new key list.
 * Only after that does the step answer a preview or write. Callbacks see parsed keys alone; other
 * lines travel beside them and are written back, so a key change does not lose them.
 */
#include "internal/files/routes_sshkeys.h"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/namedlock.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/da/runas.h"
#include "internal/files/sshkeys.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::files {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using httpapi::writeError;
using nlohmann::ordered_json;

// Caps the request body, not the key alone: a 17000-character key is refused as a bad request
// before it is parsed.
constexpr size_t kAddBodyLimit = 16384;
constexpr size_t kDeleteBodyLimit = 2048;
constexpr auto kMkdirLimit = std::chrono::seconds(10);

// The new key list of a change and the words the preview and audit show.
struct KeyChange {
  // The complete list that replaces the old one, not just the added or removed keys.
  std::vector<SSHKey> keys;
  std::string text;
};
using ChangeFn = std::function<Result<KeyChange>(const std::vector<SSHKey>&)>;

// The file's text read as the account: "" when missing; nullopt after the
// 500 reply when the read failed (its output is then no content).
std::optional<std::string> ReadKeysFile(ResponseWriter& w, const std::string& user,
                                        const std::string& path) {
  platform::CommandOutput out = da::readAsUser({}, user, path);
  if (out.err) {
    // The command's own output says more (such as "Permission denied"); the error message stands
    // in when nothing was printed.
    writeError(w, 500, "internal", out.output.empty() ? out.err->message() : out.output);
    return std::nullopt;
  }
  return out.output;
}

// The read-change-write step shared by add and remove.
void sshKeysChange(Server& s, ResponseWriter& w, Request& r, std::string_view title,
                   const ChangeFn& change) {
  httpapi::JobStep step(s, r, {.layout = httpapi::PreviewLayout::kTitleFirst});
  const da::Account& account = *httpapi::accountFrom(r);
  if (!sshAllowed(account)) {
    writeError(w, 403, "feature", "SSH access is not enabled for this account");
    return;
  }
  const std::string& user = account.Username;
  const std::string path = AuthorizedKeysPath(user);
  // The file is the account's alone: a per-account lock (not the panel's
  // write lock) keeps two changes from reading the same old file.
  da::NamedLock lock("ssh_keys", user);
  std::optional<std::string> text = ReadKeysFile(w, user, path);
  // A failed read must end here: taken as an empty file, it would let the write below replace the
  // existing keys with the new one alone.
  if (!text) return;
  AuthorizedKeys file = ParseAuthorizedKeys(*text);
  // Runs for dry runs too, so a preview gives the same 400 as the real change would.
  auto changed = change(file.keys);
  if (!changed) {
    writeError(w, 400, "invalid", changed.error().message());
    return;
  }
  da::PreviewItem item;
  item.Kind = "file";
  item.Target = path;
  item.Why = changed->text;
  const std::vector<da::PreviewItem> preview = {item};
  // True means the reply has been sent, for a preview or a refusal. Nothing on disk may change
  // above this line.
  if (step.Answered(w, [&] { return httpapi::JobPreview{std::string(title), preview}; })) return;
  // The umask makes a new directory private from the start; the chmod narrows one that already
  // existed, which mkdir -p leaves as it is.
  platform::CommandOutput made = da::RunAsUser(
      {}, user, "", false, kMkdirLimit,
      {"/bin/sh", "-c", "umask 077; mkdir -p \"$HOME/.ssh\"; chmod 700 \"$HOME/.ssh\""});
  if (made.err) {
    writeError(w, 500, "internal", "could not create ~/.ssh");
    return;
  }
  auto written =
      da::writeAsUser({}, user, path, RenderAuthorizedKeys(changed->keys, file.other), "600");
  if (!written) {
    writeError(w, 500, "internal", written.error().message());
    return;
  }
  ordered_json reply = ordered_json::object();
  reply["ok"] = true;
  reply["title"] = title;
  reply["changes"] = httpapi::previewJSON(preview);
  // Reached only after the write succeeded, so a failed change does not get this audit entry.
  step.Done(w, "ssh_keys", {{"user", user}, {"change", changed->text}, {"ip", step.ip()}}, reply);
}

}  // namespace

bool sshAllowed(const da::Account& account) {
  auto it = account.Features.find("ssh");
  return it != account.Features.end() && it->second;
}

void handleSSHKeys(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  ordered_json reply = ordered_json::object();
  // Answers 200 with an empty list instead of the 403 that add and delete give, and does not touch
  // the file.
  if (!sshAllowed(account)) {
    reply["allowed"] = false;
    reply["keys"] = ordered_json::array();
    httpapi::writeJSON(w, 200, reply);
    return;
  }
  std::optional<std::string> text =
      ReadKeysFile(w, account.Username, AuthorizedKeysPath(account.Username));
  if (!text) return;
  AuthorizedKeys file = ParseAuthorizedKeys(*text);
  reply["allowed"] = true;
  reply["keys"] = ordered_json::array();
  for (const SSHKey& k : file.keys) reply["keys"].push_back(k);
  // Only the count is sent, not the text of these lines.
  reply["other_lines"] = file.other.size();
  reply["host"] = s.gitHost(r);
  reply["user"] = account.Username;
  httpapi::writeJSON(w, 200, reply);
}

void handleSSHKeyAdd(Server& s, ResponseWriter& w, Request& r) {
  std::string line;
  if (!httpapi::readJSON(w, r, BodyFields().Add("key", &line), kAddBodyLimit)) return;
  sshKeysChange(s, w, r, "Add SSH key", [&](const std::vector<SSHKey>& keys) -> Result<KeyChange> {
    SSHKey key = TRY(ParseSSHKey(line));
    // Compared by fingerprint, so the same key under another comment is a duplicate. This runs
    // before the limit check, so a known key gets this message even when the list is full.
    for (const SSHKey& k : keys) {
      if (k.Fingerprint == key.Fingerprint) {
        return Fail(Error("this key is already authorized"));
      }
    }
    // Counts parsed keys only: 99 still accepts one more, 100 does not.
    if (keys.size() >= 100) return Fail(Error("too many keys"));
    KeyChange c;
    c.keys = keys;
    // Built before the move below empties `key`. A key without a comment leaves a trailing space
    // here.
    c.text = "add " + key.Type + " " + key.Fingerprint + " " + key.Comment;
    c.keys.push_back(std::move(key));
    return c;
  });
}

void handleSSHKeyDelete(Server& s, ResponseWriter& w, Request& r) {
  std::string fingerprint;
  if (!httpapi::readJSON(w, r, BodyFields().Add("fingerprint", &fingerprint), kDeleteBodyLimit)) {
    return;
  }
  sshKeysChange(s, w, r, "Remove SSH key",
                [&](const std::vector<SSHKey>& keys) -> Result<KeyChange> {
                  KeyChange c;
                  for (const SSHKey& k : keys) {
                    if (k.Fingerprint != fingerprint) c.keys.push_back(k);
                  }
                  // An equal size means nothing matched. Removing A from [A, B, A] leaves [B], so
                  // 1 against 3 counts as a change.
                  if (c.keys.size() == keys.size()) return Fail(Error("no such key"));
                  c.text = "remove " + fingerprint;
                  return c;
                });
}

}  // namespace zorvik::files
