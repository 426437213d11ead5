// The browser terminal's routes (feat_terminal), all behind AuthAny:
//   POST /api/user/terminal               handleTermOpen   {"ok", "id"}
//   GET  /api/user/terminal/{id}/sse      handleTermSSE    the event stream
//   POST /api/user/terminal/{id}/input    handleTermInput  204
//   POST /api/user/terminal/{id}/resize   handleTermResize 204
//   POST /api/user/terminal/{id}/close    handleTermClose  204
//   GET  /api/user/terminal               handleTermInfo   {"allowed", "reason", "idle_minutes"}
// A terminal is reachable only from the stored login session that opened it
// while that session acts as the same account; anything else is 404.
#ifndef ZORVIK_INTERNAL_FILES_ROUTES_TERMINAL_H_
#define ZORVIK_INTERNAL_FILES_ROUTES_TERMINAL_H_

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::files {

void handleTermOpen(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleTermSSE(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleTermInput(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleTermResize(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleTermClose(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleTermInfo(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ROUTES_TERMINAL_H_
