#include "internal/files/routes.h"

#include "internal/files/routes_files.h"
#include "internal/httpapi/server.h"

namespace zorvik::files {

// The file manager, in the order of its route table. Downloads and uploads
// are streaming routes: their time limits bound progress, not the whole
// transfer.
void registerFiles(httpapi::Server& s) {
  using httpapi::Guard;
  struct Row {
    const char* pattern;
    httpapi::FeatureHandler fn;
    bool streaming;
  };
  static constexpr Row kRoutes[] = {
      {"GET /api/filemanager/list", fmList, false},
      {"GET /api/filemanager/tree", fmTree, false},
      {"GET /api/filemanager/stat", fmStat, false},
      {"GET /api/filemanager/download", fmDownload, true},
      {"GET /api/filemanager/download-archive", fmDownloadArchive, true},
      {"GET /api/filemanager/read", fmRead, false},
      {"GET /api/filemanager/search-files", fmSearch, false},
      {"GET /api/filemanager/disk-usage", fmDiskUsage, false},
      {"GET /api/filemanager/trash", fmTrashList, false},
      {"POST /api/filemanager-actions/write", fmWrite, false},
      {"POST /api/filemanager-actions/upload", fmUpload, true},
      {"POST /api/filemanager-actions/mkdir", fmMkdir, false},
      {"POST /api/filemanager-actions/rename", fmRename, false},
      {"POST /api/filemanager-actions/remove", fmRemove, false},
      {"POST /api/filemanager-actions/trash", fmTrash, false},
      {"POST /api/filemanager-actions/trash/restore", fmTrashRestore, false},
      {"POST /api/filemanager-actions/trash/empty", fmTrashEmpty, false},
      {"POST /api/filemanager-actions/copy-to", fmCopy, false},
      {"POST /api/filemanager-actions/move-to", fmMove, false},
      {"POST /api/filemanager-actions/chmod", fmChmod, false},
      {"POST /api/filemanager-actions/create-archive", fmCreateArchive, false},
      {"POST /api/filemanager-actions/extract-archive", fmExtract, false},
  };
  for (const Row& row : kRoutes) {
    httpapi::RouteOptions options;
    options.streaming = row.streaming;
    s.Register(row.pattern, Guard::kAny, "", httpapi::BindHandler(s, row.fn), options);
  }
}

}  // namespace zorvik::files
