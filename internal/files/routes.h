// The routes of files, backups, cron, FTP, SSH and the terminal. The handlers of this folder are
// free functions over the server (void handleX(httpapi::Server&, ResponseWriter&, Request&)); the
// route assembly binds them to their core-table rows and calls the registrars below in their slots
// of the registrar list.
#ifndef ZORVIK_INTERNAL_FILES_ROUTES_H_
#define ZORVIK_INTERNAL_FILES_ROUTES_H_

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::files {

// The "feat_files" slot of the registrar list.
void registerFiles(httpapi::Server& s);
// The "feat_terminal" slot of the registrar list.
void registerTerminal(httpapi::Server& s);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ROUTES_H_
