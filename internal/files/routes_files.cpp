/*
 * Serves the file manager of one account. Every handler but the previews opens a UserFS for the
 * account on the request, and sandbox errors go through fsErr to become replies. Reads answer
 * directly, with listings and zip archives sent in pieces. Save, upload, mkdir and rename change
 * files at once under a JobStep and write their own audit record, while the batch operations only
 * build a change set and leave running it to httpapi::commit. Once a streamed reply has begun, an
 * error can no longer be sent as JSON, so those handlers do their checks first.
 */
#include "internal/files/routes_files.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/auth/session.h"
#include "internal/base/jsonstr.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/files/ops.h"
#include "internal/files/userfs.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/mime.h"
#include "internal/httpapi/multipart.h"
#include "internal/httpapi/servefile.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::files {

using httpapi::BodyFields;
using httpapi::readJSON;
using httpapi::writeError;
using httpapi::writeJSON;
using nlohmann::ordered_json;

namespace {

// 2 MiB plus 4 KiB. The cap applies to the JSON body, so escapes and the path count towards it as
// well as the text.
constexpr size_t kWriteBodyCap = 2101248;
constexpr size_t kMkdirBodyCap = 4096;
constexpr size_t kRenameBodyCap = 8192;
constexpr size_t kPathsBodyCap = 1048576;
constexpr size_t kMaxItems = 1000;
// 10 MiB, used when maxfilesize is not set.
constexpr int64_t kDefaultMaxUpload = 10485760;
constexpr size_t kPathPartCap = 4096;
// The bytes of a listing reply handed to the writer at a time.
constexpr size_t kListPiece = 64 * 1024;

// One body shape shared by the batch routes. Each uses only some of the fields, and those the
// client leaves out keep their empty or false defaults.
struct PathsReq {
  std::vector<std::string> paths;
  std::string to;
  std::string mode;
  bool recursive = false;
  std::string format;
  std::string archive;
};

int64_t MaxUpload(const Server& s) { return s.Config()->cfg.Int("maxfilesize", kDefaultMaxUpload); }

// When this returns nothing the error reply has already been written, so a caller must simply
// return.
std::optional<UserFS> userFS(ResponseWriter& w, const Request& r) {
  auto fs = UserFS::New(*httpapi::accountFrom(r));
  if (!fs) {
    writeError(w, 500, "internal", "cannot open your home directory: " + fs.error().message());
    return std::nullopt;
  }
  return std::move(*fs);
}

// The one mapping of sandbox errors to replies.
void fsErr(ResponseWriter& w, const Error& e) {
  // The reply uses the fixed text and not the error's own message, so details added to the error
  // along the way are not sent to the client.
  if (e.Is(ErrOutsideHome)) {
    writeError(w, 403, "forbidden", ErrOutsideHome.text);
    return;
  }
  // The multipart reader's end-of-input condition.
  if (e.Is(httpapi::kUnexpectedEnd)) {
    writeError(w, 400, "invalid", "unexpected end of input");
    return;
  }
  writeError(w, 400, "invalid", e.message());
}

struct Actor {
  std::string user, as, ip;
};
Actor ActorOf(const Server& s, const Request& r) {
  const auth::Session* session = httpapi::sessionFrom(r);
  // A request may have no session; the login-as name is then empty and the record still names the
  // account.
  return {httpapi::accountFrom(r)->Username, session ? session->LoginAs : std::string(),
          httpapi::clientIP(r, s.trust())};
}

void auditFS(const Server& s, const Request& r, std::string_view what, std::vector<LogAttr> attrs,
             LogLevel level = LogLevel::kInfo) {
  Actor a = ActorOf(s, r);
  // The four fixed attributes come first, so each file manager record begins alike whatever the
  // handler adds.
  std::vector<LogAttr> all = {{"what", what}, {"user", a.user}, {"as", a.as}, {"ip", a.ip}};
  for (LogAttr& x : attrs) all.push_back(std::move(x));
  s.audit().Log(level, "filemanager", all);
}

// The preview of a direct write: one file item; nothing is written, with
// writes on or off.
httpapi::JobPreview DirectPreview(std::string title, std::string target, std::string why) {
  da::PreviewItem item;
  item.Kind = "file";
  item.Target = std::move(target);
  item.Why = std::move(why);
  return {std::move(title), {std::move(item)}};
}

// Reads and checks the body shared by the batch routes. As with userFS, an empty result means the
// reply has been written.
std::optional<std::pair<UserFS, PathsReq>> fmPaths(ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return std::nullopt;
  PathsReq req;
  if (!readJSON(w, r,
                BodyFields()
                    .Add("paths", &req.paths)
                    .Add("to", &req.to)
                    .Add("mode", &req.mode)
                    .Add("recursive", &req.recursive)
                    .Add("format", &req.format)
                    .Add("archive", &req.archive),
                kPathsBodyCap)) {
    return std::nullopt;
  }
  // An archive alone is enough because extraction names its input there and not in paths. A
  // handler that needs a path must therefore check for one itself.
  if (req.paths.empty() && req.archive.empty()) {
    writeError(w, 400, "invalid", "paths required");
    return std::nullopt;
  }
  if (req.paths.size() > kMaxItems) {
    writeError(w, 400, "invalid", "too many items");
    return std::nullopt;
  }
  return std::make_pair(std::move(*fs), std::move(req));
}

// Commits a batch operation's change set: its commands run as the account
// and write no data-tree file, so no process-wide write lock is taken.
void commitBatch(Server& s, ResponseWriter& w, Request& r, const Result<da::ChangeSet>& set,
                 std::string_view what) {
  // Planning errors come from the sandbox, so they are answered in the same way as in the direct
  // handlers.
  if (!set) {
    fsErr(w, set.error());
    return;
  }
  httpapi::WriteMode mode = httpapi::writeModeOf(s, r);
  mode.lock = false;
  httpapi::commit(s, w, r, *set, what, mode);
}

// build is called once, and only after the home is open and the body has passed its checks. It
// returns the change set or an error, and both go to commitBatch.
template <typename Build>
void batch(Server& s, ResponseWriter& w, Request& r, std::string_view what, Build build) {
  auto in = fmPaths(w, r);
  if (!in) return;
  commitBatch(s, w, r, build(in->first, in->second), what);
}

}  // namespace

// --- Reads ---------------------------------------------------------------------

void fmList(Server& s, ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return;
  std::string path = r.Query("path");
  // Resolved separately to get the path as seen from the home, which the reply shows in place of
  // the text that was sent. This and the listing must succeed before the header below fixes the
  // status at 200.
  auto resolved = fs->Resolve(path);
  if (!resolved) return fsErr(w, resolved.error());
  auto list = fs->List(path);
  if (!list) return fsErr(w, list.error());
  // Up to 5000 entries make a reply of about a megabyte: it goes out as it
  // is encoded, a piece at a time, and is never held whole.
  httpapi::writeJSONHeader(w, 200);
  std::string out = "{\"path\":";
  AppendJSONString(out, resolved->rel);
  out += ",\"entries\":[";
  // A piece is sent after the entry that brings it to 64 KiB, so the buffer runs over by part of
  // an entry. The extra 8 KiB leaves room for that, and one allocation usually serves the whole
  // listing.
  out.reserve(kListPiece + 8192);
  // Shared by all entries, so work done for one time can be used again for the next.
  LocalTimeCache times;
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += ',';
    AppendEntryJSON(out, (*list)[i], &times);
    if (out.size() >= kListPiece) {
      // A failed write means the client can no longer be reached, so encoding the rest would be
      // wasted.
      if (!w.Write(out)) return;
      out.clear();
    }
  }
  out += "],\"home\":\"/\",\"max_upload\":";
  out += std::to_string(MaxUpload(s));
  out += "}\n";
  (void)w.Write(out);
}

void fmTree(Server&, ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return;
  auto dirs = fs->Tree(r.Query("path"), 1);
  if (!dirs) return fsErr(w, dirs.error());
  writeJSON(w, 200, ordered_json{{"dirs", EntriesJSON(*dirs)}});
}

void fmStat(Server&, ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return;
  auto e = fs->Stat(r.Query("path"));
  if (!e) return fsErr(w, e.error());
  writeJSON(w, 200, EntryJSON(*e));
}

void fmDownload(Server&, ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return;
  auto f = fs->Open(r.Query("path"));
  if (!f) return fsErr(w, f.error());
  httpapi::Headers& h = w.Header();
  h.Set("Content-Type", std::string(httpapi::MimeTypeOfName(f->name)));
  // The browser is told to save the file instead of opening it on the panel's own site, and
  // nosniff keeps it from guessing a type other than the one derived from the name.
  h.Set("Content-Disposition", "attachment; filename=" + Quote(f->name));
  h.Set("X-Content-Type-Options", "nosniff");
  httpapi::ServeFileContent(w, r, f->fd.get(), f->info.st_size, f->info.st_mtime);
}

void fmDownloadArchive(Server& s, ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return;
  std::vector<std::string> paths;
  // The parameter may be repeated: ?path=/a&path=/b puts both into one archive, in that order.
  for (const auto& [k, v] : r.QueryPairs()) {
    if (k == "path") paths.push_back(v);
  }
  if (paths.empty()) return writeError(w, 400, "invalid", "path required");
  // Every path is resolved and opened before the first byte, so a refusal
  // is still a JSON error.
  auto plan = fs->PrepareZip(paths);
  if (!plan) return fsErr(w, plan.error());
  w.Header().Set("Content-Type", "application/zip");
  w.Header().Set("Content-Disposition", "attachment; filename=\"files.zip\"");
  // A failed write to the client becomes an error that stops WriteZip, so no more files are read
  // for nobody.
  auto sink = [&w](std::string_view bytes) -> Result<void> {
    TRY(w.Write(bytes));
    return Ok();
  };
  auto res = fs->WriteZip(*plan, sink);
  if (!res) {
    s.log().Warn("zip download", {{"err", res.error()}});
    // The status and perhaps part of the archive are already out. Returning normally would end a
    // cut-off zip as if it were complete, so the reply is abandoned instead.
    throw httpapi::AbortReply{};
  }
}

void fmRead(Server&, ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return;
  std::string path = r.Query("path");
  auto text = fs->ReadText(path);
  if (!text) return fsErr(w, text.error());
  ordered_json out = ordered_json::object();
  out["path"] = path;
  out["content"] = std::move(*text);
  writeJSON(w, 200, out);
}

void fmSearch(Server&, ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return;
  int limit = 0;
  std::string text = r.Query("limit");
  // At most nine digits, so the largest value is 999999999, which fits an int, and stoi cannot
  // throw. An empty, signed or longer text leaves the limit at 0.
  if (!text.empty() && text.size() <= 9 &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    limit = std::stoi(text);
  }
  auto hits = fs->Search(r.Query("path"), r.Query("q"), limit);
  if (!hits) return fsErr(w, hits.error());
  writeJSON(w, 200, ordered_json{{"entries", EntriesJSON(*hits)}});
}

void fmDiskUsage(Server&, ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return;
  auto u = fs->DiskUsage(r.Query("path"));
  if (!u) return fsErr(w, u.error());
  ordered_json out = ordered_json::object();
  out["bytes"] = u->bytes;
  out["entries"] = u->entries;
  writeJSON(w, 200, out);
}

void fmTrashList(Server&, ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return;
  auto list = fs->List("/.trash");
  // A listing that fails gives an empty list, not an error: an account that has never trashed
  // anything may have no such folder.
  writeJSON(w, 200, ordered_json{{"entries", list ? EntriesJSON(*list) : ordered_json::array()}});
}

// --- Direct writes -------------------------------------------------------------

// The four direct writes refuse in read-only mode before they read their
// body (a malformed one too); a dry run reads it for the preview.
void fmWrite(Server& s, ResponseWriter& w, Request& r) {
  httpapi::JobStep step(s, r);
  if (step.Refused(w)) return;
  std::string path, content;
  BodyFields fields;
  fields.Add("path", &path).Add("content", &content);
  if (step.dryRun()) {
    if (!readJSON(w, r, fields, kWriteBodyCap)) return;
    // The preview is made before the home is opened, so it shows the path as sent and does not
    // tell whether the save would succeed.
    return step.Preview(w, DirectPreview("Save " + path, path, "write"));
  }
  auto fs = userFS(w, r);
  if (!fs) return;
  if (!readJSON(w, r, fields, kWriteBodyCap)) return;
  if (auto e = fs->WriteText(path, content); !e) return fsErr(w, e.error());
  // Logged only after the write has succeeded. The record holds the size of the text, never the
  // text itself.
  auditFS(s, r, "write", {{"path", path}, {"bytes", static_cast<int64_t>(content.size())}});
  step.Done(w, ordered_json{{"ok", true}});
}

void fmUpload(Server& s, ResponseWriter& w, Request& r) {
  httpapi::JobStep step(s, r);
  // A fixed preview, given without reading the body, so no file data is taken in for a dry run.
  if (step.dryRun()) return step.Preview(w, DirectPreview("Upload files", "upload", "upload"));
  if (step.Refused(w)) return;
  auto fs = userFS(w, r);
  if (!fs) return;
  const int64_t limit = MaxUpload(s);
  // Room for four files of the largest size plus 1 MiB for the form around them: 42991616 bytes
  // with the default limit. A negative setting could make the sum negative, and the cast to an
  // unsigned type would turn that into a huge cap, hence the floor of 0.
  int64_t cap = 4 * limit + 1048576;
  if (cap < 0) cap = 0;
  r.LimitBody(static_cast<size_t>(cap));
  auto mp = httpapi::MultipartReader::ForRequest(r);
  if (!mp) return writeError(w, 400, "invalid", "multipart form expected");
  std::string dir;
  std::vector<std::string> saved;
  // Stops the request at the first error. Files saved before it stay in place, so the record lists
  // them beside the error.
  auto failed = [&](const Error& e) {
    auditFS(s, r, "upload", {{"dir", dir}, {"files", saved}, {"err", e}}, LogLevel::kWarn);
    fsErr(w, e);
  };
  while (true) {
    auto next = (*mp)->NextPart();
    if (!next) return failed(next.error());
    if (!*next) break;
    // Parts are handled in the order they arrive, so the path field must come before the files it
    // applies to; a file ahead of it is saved with an empty directory. A later path field changes
    // the directory for the files after it.
    if ((*mp)->FormName() == "path") {
      std::string text;
      char buf[1024];
      // Reads in pieces of up to 1 KiB and keeps no more than 4096 bytes of the field.
      while (text.size() < kPathPartCap) {
        auto n = (*mp)->Read(buf, std::min(sizeof(buf), kPathPartCap - text.size()));
        if (!n || *n == 0) break;
        text.append(buf, *n);
      }
      dir = std::move(text);
      continue;
    }
    std::string name = (*mp)->FileName();
    // Form fields other than path, and file inputs left blank, have no file name and are skipped.
    if (name.empty()) continue;
    // A browser may send a Windows path: its last segment is the name.
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    // "C:\docs\a.txt" has become "C:/docs/a.txt" by now and ends up as "a.txt". A name made only
    // of slashes is set to "/" here, because the loop in the other branch needs some other
    // character to stop at.
    if (name.find_first_not_of('/') == std::string::npos) {
      name = "/";
    } else {
      while (name.back() == '/') name.pop_back();
      if (size_t k = name.rfind('/'); k != std::string::npos) name.erase(0, k + 1);
    }
    httpapi::MultipartReader* reader = mp->get();
    // The file is streamed from the request through the callback and is not held whole in memory.
    // The limit applies to each file on its own, while the body cap covers them all together.
    auto rel = fs->SaveUpload(
        dir, name, [reader](char* buf, size_t n) { return reader->Read(buf, n); }, limit);
    if (!rel) return failed(rel.error());
    saved.push_back(*rel);
  }
  auditFS(s, r, "upload", {{"dir", dir}, {"files", saved}});
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["saved"] = saved;
  step.Done(w, out);
}

void fmMkdir(Server& s, ResponseWriter& w, Request& r) {
  httpapi::JobStep step(s, r);
  if (step.Refused(w)) return;
  std::string path;
  BodyFields fields;
  fields.Add("path", &path);
  if (step.dryRun()) {
    if (!readJSON(w, r, fields, kMkdirBodyCap)) return;
    return step.Preview(w, DirectPreview("Create folder " + path, path, "mkdir"));
  }
  auto fs = userFS(w, r);
  if (!fs) return;
  if (!readJSON(w, r, fields, kMkdirBodyCap)) return;
  auto rel = fs->Mkdir(path);
  if (!rel) return fsErr(w, rel.error());
  // Both the record and the reply use the path returned by Mkdir, not the one sent.
  auditFS(s, r, "mkdir", {{"path", *rel}});
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["path"] = *rel;
  step.Done(w, out);
}

void fmRename(Server& s, ResponseWriter& w, Request& r) {
  httpapi::JobStep step(s, r);
  if (step.Refused(w)) return;
  std::string from, to;
  BodyFields fields;
  fields.Add("from", &from).Add("to", &to);
  if (step.dryRun()) {
    if (!readJSON(w, r, fields, kRenameBodyCap)) return;
    return step.Preview(w, DirectPreview("Rename " + from + " to " + to, from, "rename to " + to));
  }
  auto fs = userFS(w, r);
  if (!fs) return;
  if (!readJSON(w, r, fields, kRenameBodyCap)) return;
  if (auto e = fs->Rename(from, to); !e) return fsErr(w, e.error());
  auditFS(s, r, "rename", {{"from", from}, {"to", to}});
  step.Done(w, ordered_json{{"ok", true}});
}

// --- Batch operations ------------------------------------------------------------

void fmRemove(Server& s, ResponseWriter& w, Request& r) {
  batch(s, w, r, "fm_remove",
        [](const UserFS& fs, const PathsReq& q) { return Remove(fs, q.paths); });
}

void fmTrash(Server& s, ResponseWriter& w, Request& r) {
  batch(s, w, r, "fm_trash",
        [](const UserFS& fs, const PathsReq& q) { return Trash(fs, q.paths); });
}

void fmTrashRestore(Server& s, ResponseWriter& w, Request& r) {
  auto in = fmPaths(w, r);
  if (!in) return;
  // fmPaths lets a body with only an archive through, so this check is what makes reading paths[0]
  // valid. Only the first path is restored; further ones are ignored.
  if (in->second.paths.empty()) return writeError(w, 400, "invalid", "paths required");
  commitBatch(s, w, r, RestoreTrash(in->first, in->second.paths[0], in->second.to),
              "fm_trash_restore");
}

// Takes no input from the body, so it does not use fmPaths, which would insist on paths.
void fmTrashEmpty(Server& s, ResponseWriter& w, Request& r) {
  auto fs = userFS(w, r);
  if (!fs) return;
  commitBatch(s, w, r, EmptyTrash(*fs), "fm_trash_empty");
}

void fmCopy(Server& s, ResponseWriter& w, Request& r) {
  batch(s, w, r, "fm_copy",
        [](const UserFS& fs, const PathsReq& q) { return Copy(fs, q.paths, q.to); });
}

void fmMove(Server& s, ResponseWriter& w, Request& r) {
  batch(s, w, r, "fm_move",
        [](const UserFS& fs, const PathsReq& q) { return Move(fs, q.paths, q.to); });
}

void fmChmod(Server& s, ResponseWriter& w, Request& r) {
  batch(s, w, r, "fm_chmod", [](const UserFS& fs, const PathsReq& q) {
    return Chmod(fs, q.paths, q.mode, q.recursive);
  });
}

void fmCreateArchive(Server& s, ResponseWriter& w, Request& r) {
  batch(s, w, r, "fm_archive", [](const UserFS& fs, const PathsReq& q) {
    return CreateArchive(fs, q.paths, q.to, q.format);
  });
}

// Works from the archive field and the target folder; entries in paths have no effect here.
void fmExtract(Server& s, ResponseWriter& w, Request& r) {
  batch(s, w, r, "fm_extract",
        [](const UserFS& fs, const PathsReq& q) { return ExtractArchive(fs, q.archive, q.to); });
}

}  // namespace zorvik::files
