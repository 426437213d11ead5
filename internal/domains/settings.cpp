/*
 * Plans edits of a domain's settings file as a change set, and reads its FTP settings and the list
 * of domains an account holds. ModifyDomain works on an in-memory copy of the loaded file:
 * switches, limits and the PHP slot are checked and applied in turn, and each key whose text
 * differs is recorded. The file write and the tasks are added once every check has passed, so
 * nothing reaches the disk here and a refusal leaves nothing to apply.
 */
#include "internal/domains/settings.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"
#include "internal/da/tasks.h"

namespace zorvik::domains {
namespace {

struct SwitchStep {
  std::string_view key;
  std::optional<bool> DomainSettings::*member;
  bool yes_no;               // "yes"/"no" instead of "ON"/"OFF"
  std::string_view feature;  // needed to switch it on; "" for none
};

// Row order matters: it is the order in which keys are named in the write's reason, and the first
// refused row decides the error. A new key that also needs the cache task has to be added to the
// test at the end of ModifyDomain.
constexpr std::array<SwitchStep, 6> kSwitches = {{
    {"php", &DomainSettings::PHP, false, "php"},
    {"cgi", &DomainSettings::CGI, false, "cgi"},
    {"ssl", &DomainSettings::SSL, false, "ssl"},
    {"force_ssl", &DomainSettings::ForceSSL, true, ""},
    {"open_basedir", &DomainSettings::OpenBasedir, false, ""},
    {"safemode", &DomainSettings::SafeMode, false, ""},
}};

// A feature missing from the map counts as off, like one stored as false.
bool HasFeature(const da::Account& account, std::string_view feature) {
  auto it = account.Features.find(std::string(feature));
  return it != account.Features.end() && it->second;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FTPConf& c) {
  j = nlohmann::ordered_json::object();
  j["anonymous"] = c.Anonymous;
  j["anonymous_upload"] = c.AnonymousUpload;
  j["default_root"] = c.DefaultRoot;
  j["max_clients"] = c.MaxClients;
  j["max_login_attempts"] = c.MaxLoginAttempts;
  j["server_admin"] = c.ServerAdmin;
  j["server_name"] = c.ServerName;
}

std::string_view onOffStr(bool on) { return on ? "ON" : "OFF"; }
std::string_view yesNoStr(bool yes) { return yes ? "yes" : "no"; }

Result<void> checkDomainOwned(const da::Root& root, const da::Account& account,
                              std::string_view domain) {
  const std::vector<std::string> names = TRY(da::Domains(root, account.Username));
  for (const std::string& name : names) {
    if (EqualFold(name, domain)) return Ok();
  }
  return Fail(kNotFound);
}

Result<FTPConf> LoadFTPConf(const da::Root& root, std::string_view user, std::string_view domain) {
  const std::string path = TRY(da::domainFile(root, user, domain, ".ftp"));
  const da::KV kv = TRY(da::ReadKVOptional(path));
  FTPConf c;
  c.Anonymous = kv.Bool("Anonymous");
  c.AnonymousUpload = kv.Bool("AnonymousUpload");
  c.DefaultRoot = kv.Get("DefaultRoot");
  // Text that is no number becomes 0 instead of an error: " 7 " reads as 7 and "x" as 0.
  c.MaxClients = da::parseInt(kv.Get("MaxClients"));
  c.MaxLoginAttempts = da::parseInt(kv.Get("MaxLoginAttempts"));
  c.ServerAdmin = kv.Get("ServerAdmin");
  c.ServerName = kv.Get("ServerName");
  c.Raw = kv.Map();
  return c;
}

Result<da::ChangeSet> ModifyDomain(const da::Root& root, const da::Account& account,
                                   std::string_view domain, const DomainSettings& settings) {
  const da::Domain loaded = TRY(da::LoadDomain(root, account.Username, domain));
  da::KV kv = loaded.KV();
  da::ChangeSet set;
  set.Title = "Modify domain " + loaded.Name;
  std::vector<std::string> changed;
  // Compares stored text, not meaning: asking for php on when the file says "on" counts as a
  // change to "ON". Keys that already match stay out of the list, which is what avoids needless
  // writes and tasks.
  auto set_key = [&](std::string_view key, std::string_view text) {
    if (kv.Get(key) == text) return;
    kv.Set(key, text);
    changed.emplace_back(key);
  };

  for (const SwitchStep& step : kSwitches) {
    const std::optional<bool>& want = settings.*step.member;
    if (!want) continue;
    // Turning a switch off skips this test, so an account that lost a feature can still disable
    // it. The test comes before the comparison, so asking for "on" without the feature fails even
    // if the file already says ON.
    if (*want && !step.feature.empty() && !HasFeature(account, step.feature)) {
      return Fail(Errorf("{} is not enabled for this account", step.feature));
    }
    set_key(step.key, step.yes_no ? yesNoStr(*want) : onOffStr(*want));
  }

  struct LimitStep {
    std::string_view key;
    const std::optional<da::Limit>& want;
  };
  for (const LimitStep& step :
       {LimitStep{"bandwidth", settings.Bandwidth}, LimitStep{"quota", settings.Quota}}) {
    if (!step.want) continue;
    const std::string_view key = step.key;
    const da::Limit& value = *step.want;
    auto own = account.Limits.find(std::string(key));
    // Compared when both sides are finite: with an account limit of 5000, a request for 5000
    // passes and 6000 is refused, while an unlimited request goes through.
    if (own != account.Limits.end() && !own->second.Unlimited && !value.Unlimited &&
        value.Value > own->second.Value) {
      return Fail(
          Errorf("domain {} cannot exceed the account limit of {}", key, own->second.String()));
    }
    if (!value.Unlimited && value.Value < 0) {
      return Fail(Errorf("{} cannot be negative", key));
    }
    set_key(key, value.String());
  }

  if (settings.PHPSelect) {
    const std::string slot = TrimSpaceCopy(*settings.PHPSelect);
    if (!slot.empty() && slot != "1" && slot != "2" && slot != "3" && slot != "4") {
      return Fail(Error("php1_select must be 1-4"));
    }
    // Slot 1 and blank text are stored as the absence of the key. Deleting it when it is present,
    // and not otherwise, keeps a repeated request from counting as a change.
    if (slot == "2" || slot == "3" || slot == "4") {
      set_key("php1_select", slot);
    } else if (kv.Has("php1_select")) {
      kv.Delete("php1_select");
      changed.emplace_back("php1_select");
    }
  }

  if (changed.empty()) return set;

  // The file LoadDomain read, not one named after its "domain" key: that key
  // could name another domain's file.
  const std::string path = TRY(da::domainFile(root, account.Username, domain, ".conf"));
  const std::string data = TRY(kv.BytesSorted());
  set.WriteFile(path, data, 0600, "domain settings: " + Join(changed, ", "));
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", account.Username})));
  // One cache task serves however many of these keys changed, hence the break.
  for (const std::string& key : changed) {
    if (key == "php" || key == "php1_select" || key == "open_basedir" || key == "safemode") {
      TRY(set.Enqueue(da::NewTask("cache", "safemode")));
      break;
    }
  }
  return set;
}

}  // namespace zorvik::domains
