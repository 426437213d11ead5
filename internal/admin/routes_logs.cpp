/*
 * Answers the log catalogue and the content of a single log as JSON. Both handlers work out the
 * log directories anew for each request, so a changed setting moves the logs without a restart. A
 * read goes from id to catalogue row, to open descriptor, to tail or search, and the first step
 * that fails writes its error and ends the request. The tail or search works on the descriptor,
 * not the path.
 */
#include "internal/admin/routes_logs.h"

#include <nlohmann/json.hpp>

#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::admin {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

constexpr std::string_view kNotPresent = "log file not present on this server";

}  // namespace

LogDirs LogDirsOf(const Server& s) {
  LogDirs dirs;
  dirs.root = da::PathSetting("log_root");
  dirs.panel = PanelLogDir();
  dirs.custombuild = s.cbDir();
  return dirs;
}

void handleLogsCatalog(Server& s, ResponseWriter& w, Request&) {
  ordered_json reply = ordered_json::object();
  reply["logs"] = LogCatalog(LogDirsOf(s));
  httpapi::writeJSON(w, 200, reply);
}

void handleLogRead(Server& s, ResponseWriter& w, Request& r) {
  Result<LogFile> file = FindLog(LogDirsOf(s), r.PathValue("id"));
  if (!file) {
    httpapi::WriteErrorOf(s.log(), w, r, file.error(), kNotPresent);
    return;
  }
  const int64_t lines = da::parseInt(r.Query("lines"));
  const std::string grep = r.Query("grep");
  Result<platform::UniqueFd> fd = OpenLog(*file);
  if (!fd) {
    // Gone, or replaced by something else, since it was found.
    if (fd.error().Is(kNotFound)) {
      httpapi::writeError(w, 404, "not_found", kNotPresent);
    } else {
      httpapi::writeError(w, 500, "internal", fd.error().message());
    }
    return;
  }
  // Only an empty grep picks the tail here. A grep of two spaces goes to GrepLog, which treats it
  // as no filter.
  Result<TailResult> res =
      grep.empty() ? TailLog(fd->get(), lines) : GrepLog(fd->get(), grep, lines);
  if (!res) {
    httpapi::writeError(w, 500, "internal", res.error().message());
    return;
  }
  ordered_json reply = ordered_json::object();
  reply["file"] = *file;
  reply["result"] = *res;
  httpapi::writeJSON(w, 200, reply);
}

}  // namespace zorvik::admin
