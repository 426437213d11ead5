// Export and import of an account's database.
#include "internal/databases/routes_mysql_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/changeset.h"
#include "internal/databases/dumpfile.h"
#include "internal/databases/names.h"
#include "internal/databases/routes_mysql.h"
#include "internal/databases/routes_mysql_steps.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/multipart.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::databases {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

namespace {

// The export's reply goes out through one buffer of this size, so its memory does not grow with
// the dump: 150,000 bytes leave as 65,536, 65,536 and 18,928.
constexpr size_t kCopyChunk = 64 * 1024;

// The export and import name test: the lexical one, and no other account
// owning the name (alice_bob's databases are not alice's). A name the
// identifier rule refuses is left to the dump, which refuses it itself.
bool NameIsAccounts(const Server& s, const da::Account& account, const std::string& db) {
  // The lexical test comes first because it needs no look at the tree; most foreign names end
  // here.
  if (!exportNameOK(account.Username, db)) return false;
  // For alice, "alice_a.b" gives true through the first half, so true does not mean that the
  // database exists or that its name is valid. "alice_bob_x" goes on to ownsName, which refuses it
  // when an account alice_bob owns it.
  return !validDBIdent(db) || ownsName(s.root(), account.Username, db, /*is_user=*/false);
}

// The "file" part of the import body as the client's input.
class PartReader : public ByteReader {
 public:
  // Keeps a reference only: the multipart reader must outlive this object and already stand at the
  // file part, since Read takes from whichever part is current.
  explicit PartReader(httpapi::MultipartReader& mp) : mp_(mp) {}
  Result<size_t> Read(char* buf, size_t n) override { return mp_.Read(buf, n); }

 private:
  httpapi::MultipartReader& mp_;
};

}  // namespace

// The dump is written to a file in full before any of the reply is sent. A failed dump can
// therefore still answer 502, and Content-Length is known in advance.
void handleMySQLExport(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string db = r.PathValue("db");
  if (!NameIsAccounts(s, account, db)) {
    httpapi::writeError(w, 404, "not_found", "database not found");
    return;
  }
  auto client = mysqlOr503(s, w);
  // mysqlOr503 has already answered when it returns null; a second reply must not be written.
  if (!client) return;
  auto file = DumpFile::Create();
  if (!file) {
    httpapi::writeError(w, 500, "internal", file.error().message());
    return;
  }
  {
    // The inner block ends the watch on the client's connection once the dump is done, before the
    // reply is written.
    RequestContext ctx(r);
    auto dumped = client->Dump(ctx.token(), db, (*file)->Writer());
    if (!dumped) {
      httpapi::writeError(w, 502, "mysql_error", "export failed: " + dumped.error().message());
      return;
    }
  }
  // Writing left the file at its end. Rewinding makes the read loop start at the first byte and
  // gives the size for the audit entry and the header.
  auto size = (*file)->Rewind();
  if (!size) {
    httpapi::writeError(w, 500, "internal", size.error().message());
    return;
  }
  // Recorded before the first byte is sent, so an export whose download breaks off is in the log
  // too.
  s.audit().Info("mysql_export", {{"user", account.Username},
                                  {"db", db},
                                  {"ip", httpapi::clientIP(r, s.trust())},
                                  {"bytes", *size}});
  w.Header().Set("Content-Type", "application/gzip");
  w.Header().Set("Content-Disposition", "attachment; filename=" + Quote(db + ".sql.gz"));
  w.Header().Set("Content-Length", std::to_string(*size));
  w.Header().Set("Cache-Control", "no-store");
  // From here on the status is fixed, so the loop below can only stop early; the client notices by
  // the missing bytes.
  w.WriteHeader(200);
  std::vector<char> buf(kCopyChunk);
  while (true) {
    ssize_t n = ::read((*file)->fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the end, or a read error that only ends the reply early
    if (!w.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) return;
  }
}

void handleMySQLImport(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string db = r.PathValue("db");
  if (!NameIsAccounts(s, account, db)) {
    httpapi::writeError(w, 404, "not_found", "database not found");
    return;
  }
  // Writes off refuses a dry run too, with commit's text.
  httpapi::JobStep step(s, r,
                        {.refusal = httpapi::kWritesDisabledMessage, .dry_run_needs_writes = true});
  // True when the step has replied itself, with the refusal or the preview, so the handler must
  // stop. Only a real import with writes on goes on to the client.
  if (step.Answered(w, [&] {
        // The preview of an import: what would run, without reading the upload.
        da::PreviewItem item;
        item.Kind = "sql";
        item.Target = "the uploaded dump, run in " + db;
        item.Why = "statements of the file run as they stand, as a one-time user of " +
                   account.Username + " with access to this database only";
        return httpapi::JobPreview{"Import into database " + db, {item}};
      })) {
    return;
  }
  auto client = mysqlOr503(s, w);
  if (!client) return;
  // Lives to the end of the handler, so a client that goes away stops the listing and the import
  // alike.
  RequestContext ctx(r);
  // The name test does not prove that the database exists. This list does, and it also stops a
  // name that passed only because the identifier rule refuses it.
  auto dbs = client->ListDatabases(ctx.token(), account);
  if (!dbs) {
    httpapi::writeError(w, 502, "mysql_error", dbs.error().message());
    return;
  }
  bool listed = false;
  for (const Database& d : *dbs) listed |= d.Name == db;
  if (!listed) {
    httpapi::writeError(w, 404, "not_found", "database not found");
    return;
  }

  // Set before the multipart reader is made, so the cap covers every byte read from the body,
  // fields ahead of the file included.
  r.LimitBody(kImportBodyLimit);
  auto mp = httpapi::MultipartReader::ForRequest(r);
  if (!mp) {
    httpapi::writeError(w, 400, "bad_request", "multipart upload expected");
    return;
  }
  // Passes over parts until the first one named "file" and leaves the reader standing there, which
  // PartReader relies on. With "note" before "file" it goes round twice.
  while (true) {
    auto next = (*mp)->NextPart();
    if (!next) {
      httpapi::writeError(w, 400, "bad_request", next.error().message());
      return;
    }
    // Two levels: an error above means a broken body, while a good result holding false means that
    // the form ended without the file.
    if (!*next) {
      httpapi::writeError(w, 400, "bad_request", "no file field");
      return;
    }
    if ((*mp)->FormName() == "file") break;
  }
  const std::string file_name = (*mp)->FileName();
  const std::string ip = httpapi::clientIP(r, s.trust());
  PartReader part(**mp);
  // The upload is read from the network while the import runs. A body that breaks off inside the
  // file can therefore show up only as an error of Import, with 502, and not as the 400 of the
  // loop above.
  auto imported = client->Import(ctx.token(), account.Username, db, part);
  if (!imported) {
    s.audit().Error("mysql_import_failed", {{"user", account.Username},
                                            {"db", db},
                                            {"file", file_name},
                                            {"ip", ip},
                                            {"err", imported.error().message()}});
    httpapi::writeError(w, 502, "mysql_error", "import failed: " + imported.error().message());
    return;
  }
  s.audit().Info("mysql_import",
                 {{"user", account.Username}, {"db", db}, {"file", file_name}, {"ip", ip}});
  httpapi::writeJSON(w, 200, ordered_json{{"ok", true}, {"database", db}, {"file", file_name}});
}

}  // namespace zorvik::databases
