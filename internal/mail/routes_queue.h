// The administrator's mail queue routes, among the host tools ("feat_server"
// rows of the folder's table) behind requireLevel("admin"):
//   GET  /api/admin/mail-queue         handleMailQueue
//   GET  /api/admin/mail-queue/{id}    handleMailMessage
//   POST /api/admin/mail-queue/action  handleMailQueueAction
// Reads run exim directly under the request (a client that goes away stops
// them); every action is a change set of exim commands through commit, audited
// as "mail_queue". The executable is the `exim_bin` setting.
#ifndef ZORVIK_INTERNAL_MAIL_ROUTES_QUEUE_H_
#define ZORVIK_INTERNAL_MAIL_ROUTES_QUEUE_H_

#include <string>

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::mail {

// The `exim_bin` setting when the configuration has the key (even empty),
// else "/usr/sbin/exim"; read at every use.
std::string eximBin(const httpapi::Server& s);

// `exim -bp` (60 s): 200 {"messages": the first 2000, "count", "frozen": how
// many of those are frozen}; a failed run answers 500 "internal" "exim -bp: "
// + error + " " + the trimmed output.
void handleMailQueue(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// 200 {"id", "headers", "body", "log"} from -Mvh, -Mvb and -Mvl (20 s each,
// their output whatever the exit); the body capped by CapMessageBody. An id
// failing the pattern answers 400 "invalid" "invalid message id" before exim
// runs.
void handleMailMessage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// {action, ids}: the set of QueueActionSet (its refusals answer 400
// "invalid") through commit. "delete_frozen" lists the queue first, before
// the write lock, and answers {"changes": [], "no_change": true, "ok": true,
// "title"} without commit when nothing is frozen (also in a dry run or with
// writes off).
void handleMailQueueAction(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_ROUTES_QUEUE_H_
