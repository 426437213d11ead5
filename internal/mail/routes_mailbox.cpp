// The mailbox rows of the core table and the listing.
#include "internal/mail/routes_mailbox.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/limit.h"
#include "internal/domains/routes_domains.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/mail/forwarders.h"
#include "internal/mail/mailbox_write.h"
#include "internal/mail/mailfiles.h"
#include "internal/mail/routes_mail.h"

namespace zorvik::mail {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr size_t kCreateBodyLimit = 16384;
constexpr size_t kSmallBodyLimit = 4096;

// The body of the create and quota routes. send_limit stays unset when the
// body leaves it out (or sends null).
struct EmailReq {
  std::string name;
  std::string password;
  // Stays 0 when the body omits it and goes to the writer like a sent value, so a quota request
  // that carries only send_limit asks for a quota of 0.
  int64_t quota_mb = 0;
  std::optional<int64_t> send_limit;
};

// The returned fields hold pointers and a reference into req, so req must outlive the decoding
// that uses them.
BodyFields EmailReqFields(EmailReq& req) {
  BodyFields f;
  f.Add("name", &req.name).Add("password", &req.password).Add("quota_mb", &req.quota_mb);
  // The optional needs its own decoder: the value is wrapped under the same key and decoded as an
  // int, so a string such as "5" is refused like any other field of the wrong type. The optional
  // is set only after that succeeds, which keeps "left out" apart from a sent 0.
  f.AddCustom("send_limit", [&req](const json& v) -> Result<void> {
    int value = 0;
    BodyFields one;
    one.Add("send_limit", &value);
    TRY(one.Decode(json{{"send_limit", v}}));
    req.send_limit = value;
    return Ok();
  });
  return f;
}

std::string PathName(const Request& r) { return ToLower(r.PathValue("name")); }

// False (and the reply sent) when the send limit passes the server's
// maximum; -1, 0 and an omitted limit always pass.
bool SendLimitAllowed(const Server& s, ResponseWriter& w, std::optional<int64_t> limit) {
  // A maximum of 0, also the default, means no cap. With 100, a limit of 101 is refused and 100
  // passes; -2 passes here as well and is left to the writer to refuse.
  const int64_t max = s.Config()->cfg.Int("max_per_email_send_limit", 0);
  if (max > 0 && limit && *limit > max) {
    httpapi::writeError(w, 400, "invalid", "send limit above the server maximum");
    return false;
  }
  return true;
}

// The policy check and the hash; false with the reply sent on failure.
std::optional<std::string> HashChecked(const Server& s, ResponseWriter& w,
                                       const std::string& password) {
  // The policy comes first, so a refused password costs no hashing. A refusal is the caller's
  // error and answers 400; a failed hash is the server's and answers 500.
  auto checked = auth::PasswordPolicyFrom(s.Config()->cfg).Check(password);
  if (!checked) {
    httpapi::writeError(w, 400, "invalid", checked.error().message());
    return std::nullopt;
  }
  auto hash = auth::HashPassword(password);
  if (!hash) {
    httpapi::writeError(w, 500, "internal", hash.error().message());
    return std::nullopt;
  }
  return *hash;
}

}  // namespace

void handleEmailCreate(Server& s, ResponseWriter& w, Request& r) {
  auto domain = domains::userDomain(s, w, r);
  if (!domain) return;
  EmailReq req;
  if (!httpapi::readJSON(w, r, EmailReqFields(req), kCreateBodyLimit)) return;
  // The policy check and the hash are separate here, not one HashChecked call, because the send
  // limit is tested between them: a request over the maximum is turned away before the hashing is
  // done.
  auto checked = auth::PasswordPolicyFrom(s.Config()->cfg).Check(req.password);
  if (!checked) {
    httpapi::writeError(w, 400, "invalid", checked.error().message());
    return;
  }
  if (!SendLimitAllowed(s, w, req.send_limit)) return;
  auto hash = auth::HashPassword(req.password);
  if (!hash) {
    httpapi::writeError(w, 500, "internal", hash.error().message());
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  // The hash is already made at this point, so the write lock is not held while it is computed,
  // and the plan receives the hash instead of the password.
  httpapi::planAndCommit(s, w, r, "email_create", [&] {
    return CreateEmailAccount(s.root(), account, *domain, req.name, *hash, req.quota_mb,
                              req.send_limit);
  });
}

void handleEmailPassword(Server& s, ResponseWriter& w, Request& r) {
  auto domain = domains::userDomain(s, w, r);
  if (!domain) return;
  std::string password;
  if (!httpapi::readJSON(w, r, BodyFields().Add("password", &password), kSmallBodyLimit)) return;
  // An empty result means the 400 or 500 has already been sent.
  auto hash = HashChecked(s, w, password);
  if (!hash) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string name = PathName(r);
  httpapi::planAndCommit(s, w, r, "email_password", [&] {
    return ChangeEmailPassword(s.root(), account, *domain, name, *hash);
  });
}

void handleEmailQuota(Server& s, ResponseWriter& w, Request& r) {
  auto domain = domains::userDomain(s, w, r);
  if (!domain) return;
  EmailReq req;
  if (!httpapi::readJSON(w, r, EmailReqFields(req), kSmallBodyLimit)) return;
  // Tested before the plan looks for the mailbox, so with a maximum of 100 a limit of 101 on a
  // missing mailbox answers 400, not 404.
  if (!SendLimitAllowed(s, w, req.send_limit)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string name = PathName(r);
  // The mailbox is the one named in the path; the name and password of the body are decoded but
  // not passed on.
  httpapi::planAndCommit(s, w, r, "email_quota", [&] {
    return SetEmailQuota(s.root(), account, *domain, name, req.quota_mb, req.send_limit);
  });
}

void handleEmailDelete(Server& s, ResponseWriter& w, Request& r) {
  auto domain = domains::userDomain(s, w, r);
  if (!domain) return;
  // No body is read: the path alone says what to delete.
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string name = PathName(r);
  httpapi::planAndCommit(s, w, r, "email_delete",
                         [&] { return DeleteEmailAccount(s.root(), account, *domain, name); });
}

}  // namespace zorvik::mail
