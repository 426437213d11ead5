/*
 * Lists the package updates waiting on the system and starts installing them. Both handlers get
 * the tool from pkgBin and answer 501 when there is none. The list handler runs its command within
 * the request, parses the text in apt's or dnf's form and returns the sorted rows with the end of
 * the raw output. The update handler checks the body and the names before it builds a command
 * line, may answer with a preview of it, and otherwise starts it as a background job and replies
 * at once.
 */
#include "internal/admin/ospackages.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/admin/reqtoken.h"
#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/platform/os.h"

namespace zorvik::admin {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

constexpr auto kAptListLimit = std::chrono::seconds(120);
constexpr auto kCheckUpdateLimit = std::chrono::seconds(180);
constexpr size_t kMaxCheckUpdateLine = 64 * 1024;
constexpr size_t kUpdateBodyLimit = 1 << 20;

// The white-space separated fields of a line.
std::vector<std::string_view> Fields(std::string_view line) {
  // The returned views point into `line`, so they are valid only as long as its text is.
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) i++;
    size_t start = i;
    while (i < line.size() && !space(line[i])) i++;
    // Trailing blanks leave `i` at the end with nothing after `start`; the check keeps them from
    // adding an empty field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Calls `fn` with each line of `text` (without its line feed).
template <typename Fn>
void EachLine(std::string_view text, Fn fn) {
  // `fn` returns false to stop early. A final line feed adds no empty line: "a\nb\n" gives "a" and
  // "b".
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!fn(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void SortByName(std::vector<SysPackage>& packages) {
  // The stable sort keeps entries with the same name in the order the tool printed them. Names
  // compare by byte, so capitals come first.
  std::stable_sort(packages.begin(), packages.end(),
                   [](const SysPackage& a, const SysPackage& b) { return a.Name < b.Name; });
}

// The update body: the names, or nullopt after a 400 reply. Only a missing
// or blank body, {} or an empty list stand for every package, so a garbled
// request never turns into an update of everything.
std::optional<std::vector<std::string>> ReadUpdateBody(ResponseWriter& w, Request& r) {
  auto refuse = [&](std::string_view cause) {
    httpapi::writeError(w, 400, "bad_request", "invalid JSON body: " + std::string(cause));
    return std::nullopt;
  };
  Result<std::string> text = r.ReadBodyUpTo(kUpdateBodyLimit);
  if (!text) {
    // The rest of an oversized body may still be on its way, so the connection is not kept for
    // another request.
    if (text.error().Is(httpapi::kBodyTooLarge)) w.Header().Set("Connection", "close");
    return refuse(text.error().message());
  }
  std::vector<std::string> names;
  if (TrimSpace(*text).empty()) return names;
  Result<nlohmann::json> parsed = httpapi::ParseFirstJSON(*text);
  if (!parsed) return refuse(parsed.error().message());
  if (!parsed->is_object()) return refuse("the body must be a JSON object");
  // A null list is refused here by name, because an empty `names` would mean every package. A
  // missing key passes and does mean that.
  if (auto it = parsed->find("packages"); it != parsed->end() && it->is_null()) {
    return refuse("packages must be a list of names");
  }
  httpapi::BodyFields fields;
  fields.Add("packages", &names);
  if (Result<void> ok = fields.Decode(*parsed); !ok) return refuse(ok.error().message());
  return names;
}

}  // namespace

void to_json(ordered_json& j, const SysPackage& p) {
  j = ordered_json::object();
  j["name"] = p.Name;
  j["version"] = p.Version;
  j["repo"] = p.Repo;
  if (!p.Installed.empty()) j["installed"] = p.Installed;
}

// "bash/stable 5.2-1 amd64 [upgradable from: 5.1-2]" gives name "bash", repo "stable", version
// "5.2-1" and installed "5.1-2".
std::vector<SysPackage> ParseAptUpgradable(std::string_view text) {
  constexpr std::string_view kFrom = "upgradable from: ";
  std::vector<SysPackage> out;
  EachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> f = Fields(line);
    // Skips other output, such as apt's "Listing..." heading, which lacks the word.
    if (line.find("upgradable") == std::string_view::npos || f.size() < 2) return true;
    SysPackage p;
    Cut name = CutString(f[0], "/");
    p.Name = std::string(name.before);
    p.Repo = std::string(name.after);
    p.Version = std::string(f[1]);
    if (size_t at = line.find(kFrom); at != std::string_view::npos) {
      std::string_view installed = line.substr(at + kFrom.size());
      if (!installed.empty() && installed.back() == ']') installed.remove_suffix(1);
      p.Installed = std::string(installed);
    }
    out.push_back(std::move(p));
    return true;
  });
  return out;
}

// A row has exactly three fields: "bash.x86_64 5.2-1.el9 baseos" gives name, version and repo, the
// architecture staying in the name. The installed version is not in this output and is left empty.
std::vector<SysPackage> ParseCheckUpdate(std::string_view text) {
  std::vector<SysPackage> out;
  EachLine(text, [&](std::string_view line) {
    // An overlong line ends the parsing instead of being skipped; rows found before it are kept.
    if (line.size() > kMaxCheckUpdateLine) return false;
    std::vector<std::string_view> f = Fields(line);
    if (f.size() != 3 || f[0].starts_with("Obsoleting") || f[0].starts_with("Last")) return true;
    out.push_back(SysPackage{std::string(f[0]), std::string(f[1]), std::string(f[2]), ""});
    return true;
  });
  return out;
}

// Names go onto a command line, so the first character must be a letter or digit: a name starting
// with "-" would be read as an option. Blanks, "/" and "=" are refused too. The length is 1 to
// 121.
bool ValidSysPackageName(std::string_view name) {
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (name.empty() || name.size() > 121 || !alnum(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) {
    return alnum(c) || c == '.' || c == '_' || c == '+' || c == ':' || c == '-';
  });
}

std::vector<std::string> UpdateArgs(std::string_view tool, const std::vector<std::string>& names) {
  std::vector<std::string> args;
  // apt itself takes apt-get's arguments; "apt -y update NAMES" would only
  // refresh the lists and fail on the names.
  if (tool.ends_with("apt-get") || BaseName(tool) == "apt") {
    // With this dpkg option, configuration files changed on the server are kept without a
    // question, which a background job could not answer.
    args = {"-y", "-o", "Dpkg::Options::=--force-confold"};
    if (names.empty()) {
      args.emplace_back("upgrade");
    } else {
      args.emplace_back("install");
      // Plain "install" would also add packages that are not there yet; this option limits it to
      // upgrading installed ones.
      args.emplace_back("--only-upgrade");
      args.insert(args.end(), names.begin(), names.end());
    }
    return args;
  }
  // Without names this is "-y update", which updates everything.
  args = {"-y", "update"};
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

// A configured path wins over the detected package manager. An empty result means that no tool is
// known, and callers must check for it before running anything.
std::string pkgBin(const Server& s) {
  std::string configured = da::PkgBin();
  if (!configured.empty()) return configured;
  const std::string manager = s.os().PackageManager();
  if (manager == "dnf") return "/usr/bin/dnf";
  if (manager == "yum") return "/usr/bin/yum";
  if (manager == "apt-get") return "/usr/bin/apt-get";
  return "";
}

void handlePackagesList(Server& s, ResponseWriter& w, Request& r) {
  const std::string tool = pkgBin(s);
  if (tool.empty()) {
    httpapi::writeError(w, 501, "unsupported", "no supported package manager");
    return;
  }
  // The family alone does not decide: a tool path containing "dnf" or "yum" selects check-update
  // and its parser even on a Debian system. The command and the parser must both follow this one
  // flag.
  const bool apt = s.os().Family == platform::kFamilyDebian &&
                   tool.find("dnf") == std::string::npos && tool.find("yum") == std::string::npos;
  platform::CommandOutput out;
  {
    RequestToken ctx(r);
    // The tool's exit status is not looked at: check-update exits 100 when
    // updates wait, and whatever a failing tool printed is still shown.
    out = apt ? s.runOut(ctx.token(), kAptListLimit, da::AptBin(), {"list", "--upgradable"})
              : s.runOut(ctx.token(), kCheckUpdateLimit, tool, {"-q", "check-update"});
  }
  std::vector<SysPackage> packages =
      apt ? ParseAptUpgradable(out.output) : ParseCheckUpdate(out.output);
  SortByName(packages);
  std::string_view raw = out.output;
  // The cut comes after parsing, so long output loses no rows; only the text shown is shortened,
  // to its end.
  if (raw.size() > kMaxRawOutput) raw.remove_prefix(raw.size() - kMaxRawOutput);
  ordered_json reply = ordered_json::object();
  // Set up first so that no updates gives an empty list instead of a missing key.
  reply["packages"] = ordered_json::array();
  for (const SysPackage& p : packages) reply["packages"].push_back(p);
  reply["manager"] = s.os().PackageManager();
  reply["raw"] = std::string(raw);
  httpapi::writeJSON(w, 200, reply);
}

void handlePackagesUpdate(Server& s, ResponseWriter& w, Request& r) {
  // No value means the 400 reply has already been sent, whereas an empty list is a valid request
  // for all packages.
  std::optional<std::vector<std::string>> names = ReadUpdateBody(w, r);
  if (!names) return;
  const std::string tool = pkgBin(s);
  if (tool.empty()) {
    httpapi::writeError(w, 501, "unsupported", "no supported package manager");
    return;
  }
  // One bad name refuses the whole request before anything has started, so there is never a
  // partial update.
  for (const std::string& name : *names) {
    if (!ValidSysPackageName(name)) {
      httpapi::writeError(w, 400, "invalid", "invalid package name " + name);
      return;
    }
  }
  const std::vector<std::string> args = UpdateArgs(tool, *names);
  const std::string title = "Update system packages";
  httpapi::JobStep step(s, r);
  // This must stay ahead of Start: when it has answered, the job must not run. The preview is
  // built from the same `tool` and `args` that the job gets.
  if (step.Answered(w, [&] {
        da::PreviewItem item;
        item.Kind = "command";
        item.Target = platform::CommandLine(tool, args);
        item.Why = "runs in the background; follow the log";
        return httpapi::JobPreview{title, {item}};
      })) {
    return;
  }
  const da::Account* account = httpapi::accountFrom(r);
  const std::string user = account ? account->Username : "";
  // The variable keeps Debian's package scripts from asking questions, since nobody is at a
  // terminal to answer them. It is set for the other tools as well.
  auto job = s.jobsRunner().Start(kPackagesJobKind, title, user, "/",
                                  {"DEBIAN_FRONTEND=noninteractive"}, tool, args);
  if (!job) {
    httpapi::WriteJobStartError(s.log(), w, r, job.error());
    return;
  }
  ordered_json reply = ordered_json::object();
  // Says that the job was started, not that the update succeeded; the outcome is known only from
  // the job.
  reply["ok"] = true;
  reply["job"] = (*job)->view();
  step.Done(w, "job_start",
            {{"kind", std::string(kPackagesJobKind)},
             {"job", (*job)->ID},
             {"cmd", (*job)->Command},
             {"user", user},
             {"ip", step.ip()}},
            reply);
}

}  // namespace zorvik::admin
