/*
 * Decides which settings may be changed or shown and turns a request into a change set for the
 * custom file. PlanSettingsChange reads the file's keys, checks the whole request, applies it in
 * memory and leaves the layout of the text to mergeKVIntoFile; it writes nothing itself. The
 * redaction rules work on lower-cased names and serve both Visible, which leaves whole pairs out,
 * and MaskSettingValues, which keeps the line of a diff but hides its value.
 */
#include "internal/admin/settingsedit.h"

#include <re2/re2.h>

#include "internal/admin/kvmerge.h"
#include "internal/base/strings.h"

namespace zorvik::admin {
namespace {

constexpr std::string_view kTitle = "Update ZorvikPanel settings";
constexpr std::string_view kWhy =
    "custom override file (DirectAdmin's own directadmin.conf is never modified)";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A whole decimal number from 1 to 65535 (digits only).
bool ValidPort(std::string_view v) {
  // At most five digits keep n at 99999 or less, so the int cannot overflow before the range is
  // tested.
  if (v.empty() || v.size() > 5) return false;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535;
}

Error Refused(std::string text) { return Error(std::move(text)).WithId(kSettingRefused); }

// The key of a key=value line: the text before the first "=", trimmed.
std::string_view LineKey(std::string_view line) {
  // Without a "=" find gives npos and the whole line counts as the key. "Some_Secret = x" gives
  // "Some_Secret".
  return TrimSpace(line.substr(0, line.find('=')));
}

}  // namespace

const std::vector<std::string>& ZorvikKeys() {
  static const std::vector<std::string> keys = {
      "port",        "writes",         "backup_dir",     "named_dir",       "mail_root",
      "home_root",   "proftpd_passwd", "chpasswd_bin",   "crontab_bin",     "jobs_dir",
      "exim_bin",    "build_bin",      "pkg_bin",        "session_minutes", "ssl",
      "trust_proxy", "default_skin",   "task_processor",
  };
  return keys;
}

bool ValidSettingKey(std::string_view key) {
  static const RE2 re("^[a-z][a-z0-9_]{0,63}$");
  return RE2::FullMatch(key, re);
}

bool ValidSettingValue(std::string_view value) {
  // The length 3 is needed: without it the view would end at the NUL, and that byte would no
  // longer be looked for.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool HiddenInPanelView(std::string_view key) {
  const std::string lower = ToLower(key);
  return Contains(lower, "pass") || Contains(lower, "secret");
}

bool HiddenInAdminView(std::string_view key) {
  const std::string lower = ToLower(key);
  // The panel rule goes first, so the login_keys exception cannot uncover a name like
  // "login_keys_pass". The exception looks at the start alone: "my_login_keys" stays hidden.
  return HiddenInPanelView(key) ||
         (Contains(lower, "key") && !std::string_view(lower).starts_with("login_keys"));
}

Result<da::ChangeSet> PlanSettingsChange(std::string_view path,
                                         const std::map<std::string, std::string>& set,
                                         const std::vector<std::string>& unset) {
  const da::KV read = TRY(da::ReadKVOptional(path));
  // The keys as the merge sees the file's lines: without leading blanks, and
  // without the indented comments the key=value reader takes for keys (kept
  // as a key, such a line would come back as "# ...=" at the end on every
  // change).
  da::KV kv;
  for (const std::string& key : read.Keys()) {
    std::string_view name = key;
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    if (TrimSpace(name).empty() || name.front() == '#') continue;
    // Looked up under the key as the reader stored it, blanks included, and kept under the trimmed
    // name.
    kv.Set(name, read.Get(key));
  }
  // The whole request is checked before any of it is applied. The map is sorted, so of several bad
  // settings the first by name is reported.
  for (const auto& [key, value] : set) {
    if (!ValidSettingKey(key) || !ValidSettingValue(value)) {
      return Fail(Refused("invalid setting " + key));
    }
    if (key == "port" && !ValidPort(value)) return Fail(Refused("port must be 1-65535"));
  }
  for (const std::string& key : unset) {
    if (!ValidSettingKey(key)) return Fail(Refused("invalid setting " + key));
  }
  for (const auto& [key, value] : set) kv.Set(key, value);
  // Removal comes after setting, so a key in both ends up removed.
  for (const std::string& key : unset) kv.Delete(key);

  da::ChangeSet cs;
  cs.Title = kTitle;
  cs.WriteFile(std::string(path), mergeKVIntoFile(path, kv), 0600, std::string(kWhy));
  return cs;
}

std::vector<da::PreviewItem> MaskSettingValues(std::vector<da::PreviewItem> items) {
  for (da::PreviewItem& item : items) {
    // Items without a diff, such as commands, pass unchanged.
    if (item.Diff.empty()) continue;
    std::string out;
    for (const std::string& line : Split(item.Diff, "\n")) {
      // Too short to hold the two-character diff marker; substr(2) would throw here.
      if (line.size() < 2) {
        out += line;
      } else {
        std::string_view body = std::string_view(line).substr(2);
        size_t eq = body.find('=');
        if (eq != std::string_view::npos && HiddenInPanelView(LineKey(body))) {
          // Keeps the marker, the key and the "=". For "+ db_pass=new" eq is 7, so 10 characters
          // stay and the result is "+ db_pass=****".
          out.append(line, 0, 2 + eq + 1);
          out += "****";
        } else {
          out += line;
        }
      }
      out += '\n';
    }
    out.pop_back();  // Split gave one more piece than there were line feeds
    item.Diff = std::move(out);
  }
  return items;
}

// Takes either redaction rule as `hidden`. The result is sorted by key and no longer in file
// order.
std::map<std::string, std::string> Visible(const da::KV& kv, bool (*hidden)(std::string_view)) {
  std::map<std::string, std::string> out;
  for (const std::string& key : kv.Keys()) {
    if (!hidden(key)) out.emplace(key, kv.Get(key));
  }
  return out;
}

}  // namespace zorvik::admin
