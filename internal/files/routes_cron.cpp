/*
 * Serves an account's cron jobs: one handler lists them and four change them. Each write handler
 * reads a size-limited JSON body into local variables, takes the account from the request, and
 * hands planAndCommit a callback that builds the change set, plus a function that turns a planning
 * error into a reply. Body errors are answered before any planning starts. The list handler
 * compares the stored jobs with what the crontab tool reports as installed.
 */
#include "internal/files/routes_cron.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/paths.h"
#include "internal/files/cron.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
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

constexpr size_t kJobBodyLimit = 16384;
constexpr size_t kMailtoBodyLimit = 4096;

// The returned fields hold pointers into job, so job must outlive them; readJSON fills it through
// them.
BodyFields JobFields(CronJob& job) {
  BodyFields f;
  f.Add("id", &job.ID)
      .Add("minute", &job.Minute)
      .Add("hour", &job.Hour)
      .Add("day", &job.Day)
      .Add("month", &job.Month)
      .Add("weekday", &job.Weekday)
      .Add("command", &job.Command);
  return f;
}

// Used where a planning error means bad input. Update and delete use notFoundAs instead, so that a
// missing job becomes a 404.
void InvalidReply(ResponseWriter& w, const Error& err) {
  writeError(w, 400, "invalid", err.message());
}

}  // namespace

std::string crontabBin(const Server& /*s*/) {
  return da::CrontabBin();
}

void handleCronList(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  auto tab = LoadCrontab(s.root(), account.Username);
  if (!tab) {
    writeError(w, 500, "internal", tab.error().message());
    return;
  }
  // A failed read is not an error for the page: the installed text becomes empty and in_sync
  // false, while the stored jobs are still listed.
  auto installed = ReadCrontabInstalled(crontabBin(s), account.Username);
  std::string text = installed ? *installed : "";
  auto cron = account.Features.find("cron");
  ordered_json reply = ordered_json::object();
  // An account without a cron entry in its features counts as having cron switched off.
  reply["enabled"] = cron != account.Features.end() && cron->second;
  reply["env"] = ordered_json::object();
  for (const std::string& k : tab->Env.Keys()) reply["env"][k] = tab->Env.Get(k);
  reply["jobs"] = ordered_json::array();
  for (const CronJob& j : tab->Jobs) reply["jobs"].push_back(j);
  reply["installed"] = text;
  // Nothing installed never matches: the rendered text has its MAILTO line.
  reply["in_sync"] = installed && cronInSync(text, tab->CrontabText());
  httpapi::writeJSON(w, 200, reply);
}

void handleCronAdd(Server& s, ResponseWriter& w, Request& r) {
  CronJob job;
  if (!httpapi::readJSON(w, r, JobFields(job), kJobBodyLimit)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "cron_add",
      [&]() -> Result<da::ChangeSet> {
        // Only the change set is passed on. When planning fails, TRY returns the error from the
        // callback and InvalidReply answers.
        AddedJob added = TRY(AddCronJob(s.root(), account, crontabBin(s), job));
        return std::move(added.set);
      },
      InvalidReply);
}

void handleCronUpdate(Server& s, ResponseWriter& w, Request& r) {
  CronJob job;
  if (!httpapi::readJSON(w, r, JobFields(job), kJobBodyLimit)) return;
  const std::string id_text = r.PathValue("id");
  // The digit test turns away signs and blanks, so "-1" is refused, and a number too large for 64
  // bits gives no value. The 0 put in below for a bad id never reaches UpdateCronJob, because the
  // handler returns first.
  const std::optional<int64_t> parsed =
      AllDigits(id_text) ? ParseInt64(id_text) : std::optional<int64_t>();
  const int64_t id = parsed.value_or(0);
  if (!parsed) {
    writeError(w, 400, "invalid", "bad job id");
    return;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "cron_update",
      [&] { return UpdateCronJob(s.root(), account, crontabBin(s), id, job); },
      httpapi::notFoundAs("job not found"));
}

void handleCronDelete(Server& s, ResponseWriter& w, Request& r) {
  std::vector<int64_t> ids;
  BodyFields fields;
  fields.AddCustom("ids", [&](const nlohmann::json& v) -> Result<void> {
    // A null is read like a missing field and leaves the list empty; the planner then answers for
    // it with "no such job". A single element that is not an integer refuses the whole body, so
    // "1" in quotes is not accepted as a number.
    if (v.is_null()) return Ok();
    if (!v.is_array())
      return Fail(Error("json: cannot unmarshal into field \"ids\" of type []int64"));
    for (const nlohmann::json& n : v) {
      if (!n.is_number_integer()) {
        return Fail(Error("json: cannot unmarshal into field \"ids\" of type []int64"));
      }
      ids.push_back(n.get<int64_t>());
    }
    return Ok();
  });
  if (!httpapi::readJSON(w, r, fields, kJobBodyLimit)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "cron_delete", [&] { return DeleteCronJobs(s.root(), account, ids, crontabBin(s)); },
      httpapi::notFoundAs("no such job"));
}

void handleCronMailto(Server& s, ResponseWriter& w, Request& r) {
  std::string mailto;
  if (!httpapi::readJSON(w, r, BodyFields().Add("mailto", &mailto), kMailtoBodyLimit)) return;
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "cron_mailto",
      [&] { return SetCronMailto(s.root(), account, mailto, crontabBin(s)); }, InvalidReply);
}

}  // namespace zorvik::files
