#include "internal/admin/routes_settings.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/admin/settingsedit.h"
#include "internal/auth/session.h"
#include "internal/da/kv.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::admin {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

constexpr size_t kBodyLimit = 65536;
constexpr std::string_view kWhat = "zorvik_settings";

// A file read as far as it can be: a missing file is empty, and what was
// read before an error is shown.
da::KV ReadShown(std::string_view path) {
  da::KV so_far;
  Result<da::KV> kv = da::ReadKVOptional(path, &so_far);
  return kv ? std::move(*kv) : so_far;
}

// The configuration in force without the hidden keys: {key: value} and
// {key: layer}.
void Effective(const da::Config& cfg, bool (*hidden)(std::string_view), ordered_json& out) {
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> sources;
  for (const auto& [key, source] : cfg.Sources()) {
    if (hidden(key)) continue;
    values.emplace(key, cfg.Get(key));
    sources.emplace(key, source);
  }
  out["effective"] = values;
  out["sources"] = sources;
}

}  // namespace

void handleZorvikSettingsGet(Server& s, ResponseWriter& w, Request&) {
  auto snap = s.Config();
  const std::string custom = s.override_path();
  ordered_json out = ordered_json::object();
  out["override_path"] = custom;
  out["da_conf_path"] = s.root().ConfFile();
  out["custom"] = custom.empty() ? std::map<std::string, std::string>()
                                 : Visible(ReadShown(custom), HiddenInPanelView);
  out["directadmin"] = Visible(ReadShown(s.root().ConfFile()), HiddenInPanelView);
  Effective(snap->cfg, HiddenInPanelView, out);
  out["zorvik_keys"] = ZorvikKeys();
  httpapi::writeJSON(w, 200, out);
}

void handleZorvikSettingsSet(Server& s, ResponseWriter& w, Request& r) {
  std::map<std::string, std::string> set;
  std::vector<std::string> unset;
  if (!httpapi::readJSON(w, r, BodyFields().Add("set", &set).Add("unset", &unset), kBodyLimit)) {
    return;
  }
  const std::string path = s.override_path();
  if (path.empty()) {
    httpapi::writeError(w, 400, "invalid", "no custom config file is configured (--custom)");
    return;
  }
  // Every preview masks the values of the keys the settings view hides,
  // not only those of the change engine's secret keys.
  httpapi::WriteMode mode = httpapi::writeModeOf(s, r);
  mode.shown_preview = MaskSettingValues;
  {
    // The file is read, merged and replaced under one hold of the write
    // lock, so no other change of it is lost in between.
    httpapi::RequestWriteLock lock(mode.applies());
    Result<da::ChangeSet> plan = PlanSettingsChange(path, set, unset);
    if (!plan) {
      if (plan.error().Is(kSettingRefused)) {
        httpapi::writeError(w, 400, "invalid", plan.error().message());
      } else {
        httpapi::writeError(w, 500, "internal", plan.error().message());
      }
      return;
    }
    httpapi::commit(s, w, r, *plan, kWhat, mode);
  }
  if (mode.applies()) {
    // A failed reload keeps the configuration in force; the reply stands.
    (void)s.Reload();
  }
}

void handleAdminSettings(Server& s, ResponseWriter& w, Request&) {
  auto snap = s.Config();
  ordered_json out = ordered_json::object();
  Effective(snap->cfg, HiddenInAdminView, out);
  out["local"] = Visible(ReadShown(s.root().ConfFile()), HiddenInAdminView);
  out["runtime"] = Visible(ReadShown(s.root().RuntimeConfFile()), HiddenInAdminView);
  out["override_path"] = s.override_path();
  out["da_conf_path"] = s.root().ConfFile();
  httpapi::writeJSON(w, 200, out);
}

}  // namespace zorvik::admin
