// The login-key listing and writes.
#include "internal/httpapi/routes_loginkeys.h"

#include <nlohmann/json.hpp>
#include <string>

#include "internal/auth/password.h"
#include "internal/auth/session.h"
#include "internal/auth/verify.h"
#include "internal/da/accounts.h"
#include "internal/da/loginkeys_manage.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::httpapi {
namespace {

using nlohmann::ordered_json;

// Create and update both read their bodies under this cap.
constexpr size_t kLoginKeyBodyLimit = 16384;
constexpr size_t kKeyLength = 40;

// The fields of a LoginKeySpec in a request body.
BodyFields SpecFields(da::LoginKeySpec& spec) {
  BodyFields f;
  // The binder keeps pointers into spec, so spec must outlive it. "password" is not bound here:
  // only create adds it, so an update that sends one is refused as an unknown field.
  f.Add("name", &spec.Name)
      .Add("expiry", &spec.Expiry)
      .Add("client_read_only", &spec.ReadOnly)
      .Add("allow_htm", &spec.AllowHTM)
      .Add("commands", &spec.Commands)
      .Add("ips", &spec.IPs)
      .Add("max_uses", &spec.MaxUses)
      .Add("notify", &spec.NotifyOnUse);
  return f;
}

// Update and delete: a missing key is 404, any other refusal 400.
PlanErrorReply KeyPlanError() { return notFoundAs("key not found"); }

}  // namespace

void Server::handleLoginKeys(ResponseWriter& w, Request& r) {
  // A request signed in with a login key gets its 403 from this call, so the handler just returns.
  // It comes first so that such a request reads and plans nothing.
  if (refuseLoginKey(w, r)) return;
  auto keys = da::LoginKeys(root(), accountFrom(r)->Username);
  if (!keys) {
    writeError(w, 500, "internal", keys.error().message());
    return;
  }
  // Starting from an array makes an account without keys answer [] instead of null.
  ordered_json list = ordered_json::array();
  for (const da::LoginKeyMeta& k : *keys) list.push_back(k);
  ordered_json out = ordered_json::object();
  out["keys"] = std::move(list);
  writeJSON(w, 200, out);
}

void Server::handleLoginKeyCreate(ResponseWriter& w, Request& r) {
  if (refuseLoginKey(w, r)) return;
  da::LoginKeySpec spec;
  std::string password;
  BodyFields fields = SpecFields(spec);
  fields.Add("password", &password);
  if (!readJSON(w, r, fields, kLoginKeyBodyLimit)) return;
  const auth::Session& session = *sessionFrom(r);
  const da::Account& account = *accountFrom(r);
  // The password is asked only when the account acts as itself; a session with LoginAs set skips
  // it. Without a verifier the create is refused, not let through.
  if (session.LoginAs.empty() &&
      (verifier() == nullptr || !verifier()->VerifyPassword(account.Username, password))) {
    writeError(w, 403, "forbidden", "current password is incorrect");
    return;
  }
  // The plain key lives only in this handler: the plan below gets the hash.
  auto key = auth::RandomPassword(kKeyLength);
  if (!key) {
    writeError(w, 500, "internal", key.error().message());
    return;
  }
  // Done before the lock is taken, so hashing holds up no other write.
  auto hash = auth::HashPassword(*key);
  if (!hash) {
    writeError(w, 500, "internal", hash.error().message());
    return;
  }

  // Decided once, so the lock and the branch below cannot disagree about whether this request
  // writes.
  const WriteMode mode = writeModeOf(*this, r);
  // Held from the check that the name is free to the write of key.conf.
  RequestWriteLock lock(mode.applies());
  auto set = da::CreateLoginKey(root(), account, *hash, spec);
  if (!set) {
    WriteErrorOf(log(), w, r, set.error());
    return;
  }
  if (!mode.applies()) {
    // The preview or the read-only refusal; the key is dropped unseen.
    commit(*this, w, r, *set, "login_key_create", mode);
    return;
  }
  // Taken before the change is applied, so the reply describes key.conf as new.
  const std::vector<da::PreviewItem> preview = set->Preview();
  std::optional<da::ApplyResult> result = applyDirect(*this, w, r, *set, "login_key_create");
  if (!result) return;
  // Logged only after the write went through, with the key's name and never the key itself.
  audit().Info("write", {{"what", "login_key_create"},
                         {"user", account.Username},
                         {"key", spec.Name},
                         {"ip", clientIP(r, trust())}});
  ordered_json extra = ordered_json::object();
  extra["key"] = *key;
  extra["note"] = "Copy this key now; it is stored hashed and cannot be shown again.";
  writeDirectReply(w, preview, *result, *set, std::move(extra));
}

void Server::handleLoginKeyUpdate(ResponseWriter& w, Request& r) {
  if (refuseLoginKey(w, r)) return;
  da::LoginKeySpec spec;
  BodyFields fields = SpecFields(spec);
  if (!readJSON(w, r, fields, kLoginKeyBodyLimit)) return;
  // Set after the body is read, so the path wins: a body with "name": "ignored" sent to
  // .../keys/deploy still updates deploy.
  spec.Name = r.PathValue("name");
  const da::Account& account = *accountFrom(r);
  // The spec starts from defaults, so an option the body omits is reset, not kept: a key made with
  // max_uses 3 loses that limit when an update leaves it out.
  planAndCommit(
      *this, w, r, "login_key_update", [&] { return da::UpdateLoginKey(root(), account, spec); },
      KeyPlanError());
}

void Server::handleLoginKeyDelete(ResponseWriter& w, Request& r) {
  if (refuseLoginKey(w, r)) return;
  const std::string name = r.PathValue("name");
  const da::Account& account = *accountFrom(r);
  planAndCommit(
      *this, w, r, "login_key_delete", [&] { return da::DeleteLoginKey(root(), account, name); },
      KeyPlanError());
}

}  // namespace zorvik::httpapi
