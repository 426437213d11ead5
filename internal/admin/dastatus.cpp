/*
 * Answers a status request by collecting facts in stages, each adding its own keys to one JSON
 * object. File times come from stat; the version and licence lines come from running the
 * executable with "v" and then "l". A failing stage changes or omits its keys but does not stop
 * the reply. Output of the "l" run passes through SecretStatusKey on both its paths, line by line
 * after a failure and key by key after success.
 */
#include "internal/admin/dastatus.h"

#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "internal/admin/reqtoken.h"
#include "internal/base/buildinfo.h"
#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/da/system_info.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::admin {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

constexpr auto kRunsLimit = std::chrono::seconds(15);

// The modification time of `path` in RFC 3339, nullopt when it cannot be
// examined.
std::optional<std::string> ModTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto t = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec)));
  return da::internal::FormatRFC3339Seconds(t);
}

}  // namespace

// A substring test, so it errs towards hiding: "license_key" matches, but so would "monkey".
bool SecretStatusKey(std::string_view key) {
  std::string lower = ToLower(key);
  return lower.find("key") != std::string::npos || lower.find("secret") != std::string::npos;
}

std::string RedactStatusOutput(std::string_view output) {
  std::vector<std::string> kept;
  for (const std::string& line : Split(output, "\n")) {
    Cut kv = CutString(line, "=");
    // A line without "=" has no key to judge and is kept.
    if (kv.found && SecretStatusKey(kv.before)) continue;
    kept.push_back(line);
  }
  return Join(kept, "\n");
}

void handleLicense(Server& s, ResponseWriter& w, Request& r) {
  const std::string bin = s.root().Dir + "/directadmin";
  ordered_json reply = ordered_json::object();
  reply["zorvik_version"] = BuildVersion();
  reply["zorvik_build_time"] = BuildTime();
  reply["directadmin_bin"] = bin;
  reply["update_channel"] = s.Config()->cfg.Get("update_channel");
  if (std::optional<std::string> mtime = ModTime(bin); !mtime) {
    reply["directadmin_missing"] = true;
  } else {
    reply["directadmin_bin_mtime"] = *mtime;
    RequestToken watch(r);
    // One token is made for both runs, so time spent on the first is taken from the second.
    const platform::CancelToken ctx = watch.token().WithTimeout(kRunsLimit);
    platform::CommandOutput version = s.runOut(ctx, kRunsLimit, bin, {"v"});
    // A failed version run only leaves this key out; the status run still follows.
    if (version.ok()) reply["directadmin_version"] = TrimSpaceCopy(version.output);
    platform::CommandOutput status = s.runOut(ctx, kRunsLimit, bin, {"l"});
    const std::string trimmed = TrimSpaceCopy(status.output);
    if (!status.ok()) {
      reply["license_error"] = RedactStatusOutput(trimmed);
    } else {
      da::KV lines;
      // A line too long for the reader ends the lines taken.
      Result<da::KV> parsed = da::ParseKV(status.output, &lines);
      if (parsed) lines = std::move(*parsed);
      ordered_json license = ordered_json::object();
      for (const std::string& key : lines.Keys()) {
        if (!SecretStatusKey(key)) license[key] = lines.Get(key);
      }
      reply["license"] = std::move(license);
      // Counts the lines of the trimmed output, including those hidden above, so it can exceed the
      // number of keys in "license".
      reply["license_raw_lines"] = Split(trimmed, "\n").size();
    }
  }
  // Outside the branch above, so the time is reported even when the executable is missing.
  if (std::optional<std::string> mtime = ModTime(s.root().Dir + "/conf/license.key")) {
    reply["license_key_mtime"] = *mtime;
  }
  httpapi::writeJSON(w, 200, reply);
}

}  // namespace zorvik::admin
