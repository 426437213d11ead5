// The file manager's routes: nine reads under /api/filemanager/ and thirteen
// writes under /api/filemanager-actions/, all open to every signed-in account
// and acting on the home of the account the request acts as.
//
// Four small writes (write, upload, mkdir, rename) are done at once by the
// panel through the sandbox: they check `writes` themselves (403
// "ZorvikPanel is in read-only mode."), answer dry_run=1 with a preview of
// one item and never write then, and write their own "filemanager" audit
// record. The nine batch operations are change sets of commands run as the
// account, handed to commit (preview, read-only refusal, apply) without the
// process-wide write lock.
#ifndef ZORVIK_INTERNAL_FILES_ROUTES_FILES_H_
#define ZORVIK_INTERNAL_FILES_ROUTES_FILES_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::files {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;

void fmList(Server& s, ResponseWriter& w, Request& r);
void fmTree(Server& s, ResponseWriter& w, Request& r);
void fmStat(Server& s, ResponseWriter& w, Request& r);
void fmDownload(Server& s, ResponseWriter& w, Request& r);
void fmDownloadArchive(Server& s, ResponseWriter& w, Request& r);
void fmRead(Server& s, ResponseWriter& w, Request& r);
void fmSearch(Server& s, ResponseWriter& w, Request& r);
void fmDiskUsage(Server& s, ResponseWriter& w, Request& r);
void fmTrashList(Server& s, ResponseWriter& w, Request& r);
void fmWrite(Server& s, ResponseWriter& w, Request& r);
void fmUpload(Server& s, ResponseWriter& w, Request& r);
void fmMkdir(Server& s, ResponseWriter& w, Request& r);
void fmRename(Server& s, ResponseWriter& w, Request& r);
void fmRemove(Server& s, ResponseWriter& w, Request& r);
void fmTrash(Server& s, ResponseWriter& w, Request& r);
void fmTrashRestore(Server& s, ResponseWriter& w, Request& r);
void fmTrashEmpty(Server& s, ResponseWriter& w, Request& r);
void fmCopy(Server& s, ResponseWriter& w, Request& r);
void fmMove(Server& s, ResponseWriter& w, Request& r);
void fmChmod(Server& s, ResponseWriter& w, Request& r);
void fmCreateArchive(Server& s, ResponseWriter& w, Request& r);
void fmExtract(Server& s, ResponseWriter& w, Request& r);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ROUTES_FILES_H_
