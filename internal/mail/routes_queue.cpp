#include "internal/mail/routes_queue.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/httpapi/clientgone.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/mail/queue.h"

namespace zorvik::mail {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

constexpr std::chrono::seconds kListLimit{60};
// The queue listing is read whole: deleting the frozen messages needs every
// id, and a queue of half a million messages prints about 50 MiB.
constexpr size_t kQueueListCap = 64 << 20;
constexpr std::chrono::seconds kViewLimit{20};
constexpr size_t kMaxListed = 2000;

// A token cancelled when the request's client goes away, for as long as this
// object lives, so an abandoned listing or view does not keep exim running.
class RequestToken {
 public:
  explicit RequestToken(const Request& r)
      : token_(platform::CancelToken::Make()), watch_(r, token_) {}

  const platform::CancelToken& token() const { return token_; }

 private:
  platform::CancelToken token_;
  httpapi::ClientGoneWatch watch_;
};

}  // namespace

std::string eximBin(const Server& /*s*/) {
  return da::EximBin();
}

void handleMailQueue(Server& s, ResponseWriter& w, Request& r) {
  platform::CommandOutput out;
  {
    RequestToken ctx(r);
    out = s.runOut(ctx.token(), kListLimit, eximBin(s), {"-bp"}, kQueueListCap);
  }
  if (!out.ok()) {
    httpapi::writeError(w, 500, "internal",
                        "exim -bp: " + out.err->message() + " " + TrimSpaceCopy(out.output));
    return;
  }
  std::vector<QueueMessage> messages = parseEximQueue(out.output);
  if (messages.size() > kMaxListed) messages.resize(kMaxListed);
  size_t frozen = 0;
  for (const QueueMessage& m : messages) frozen += m.Frozen ? 1 : 0;
  ordered_json reply = ordered_json::object();
  reply["messages"] = messages;
  reply["count"] = messages.size();
  reply["frozen"] = frozen;
  httpapi::writeJSON(w, 200, reply);
}

void handleMailMessage(Server& s, ResponseWriter& w, Request& r) {
  const std::string id = r.PathValue("id");
  if (!ValidQueueID(id)) {
    httpapi::writeError(w, 400, "invalid", "invalid message id");
    return;
  }
  const std::string exim = eximBin(s);
  std::string texts[3];
  {
    RequestToken ctx(r);
    const char* options[3] = {"-Mvh", "-Mvb", "-Mvl"};
    // A message no longer queued makes exim fail; its own message is the text.
    for (int i = 0; i < 3; i++) {
      texts[i] = s.runOut(ctx.token(), kViewLimit, exim, {options[i], id}).output;
    }
  }
  ordered_json reply = ordered_json::object();
  reply["id"] = id;
  reply["headers"] = std::move(texts[0]);
  reply["body"] = CapMessageBody(std::move(texts[1]));
  reply["log"] = std::move(texts[2]);
  httpapi::writeJSON(w, 200, reply);
}

void handleMailQueueAction(Server& s, ResponseWriter& w, Request& r) {
  std::string action;
  std::vector<std::string> ids;
  if (!httpapi::readJSON(w, r, BodyFields().Add("action", &action).Add("ids", &ids))) return;
  const std::string exim = eximBin(s);
  std::vector<std::string> frozen;
  if (action == "delete_frozen") {
    // The ids are checked before exim runs at all.
    if (auto checked = QueueActionSet(exim, action, ids, {}); !checked) {
      httpapi::writeDAError(s.log(), w, r, checked.error());
      return;
    }
    RequestToken ctx(r);
    // A failed listing still names what it printed.
    frozen = FrozenIDs(
        parseEximQueue(s.runOut(ctx.token(), kListLimit, exim, {"-bp"}, kQueueListCap).output));
  }
  Result<da::ChangeSet> set = QueueActionSet(exim, action, ids, frozen);
  if (!set) {
    httpapi::writeDAError(s.log(), w, r, set.error());
    return;
  }
  if (set->Empty()) {
    nlohmann::json reply = {{"changes", nlohmann::json::array()},
                            {"no_change", true},
                            {"ok", true},
                            {"title", set->Title}};
    httpapi::writeJSON(w, 200, reply);
    return;
  }
  httpapi::commit(s, w, r, *set, "mail_queue");
}

}  // namespace zorvik::mail
