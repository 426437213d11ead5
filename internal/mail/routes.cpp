/*
 * Ties the method and path of the mail requests to their handler functions, in one table that the
 * HTTP server can take over. A row also carries a group name with a number, the guard and the
 * level that guard asks for. Besides the rows the table holds one hook, run at registration, which
 * clears IMAP password files. The handlers themselves live behind the included headers, so adding
 * a route means declaring the handler there and adding its row here.
 */
#include "internal/mail/routes.h"

#include "internal/mail/imapsync.h"
#include "internal/mail/routes_extra.h"
#include "internal/mail/routes_imapsync.h"
#include "internal/mail/routes_list.h"
#include "internal/mail/routes_mail.h"
#include "internal/mail/routes_mailbox.h"
#include "internal/mail/routes_queue.h"
#include "internal/mail/routes_track.h"

namespace zorvik::mail {

// The table is a local static: it is built on the first call, once even with several threads, and
// later calls return the same object. Callers may therefore keep the reference.
const httpapi::RouteTable& routeTable() {
  // The guard and the level string go together: the kAny rows leave the level empty, and the rows
  // below /api/admin use kLvl with "admin". An admin route entered with kAny would be open to
  // ordinary accounts.
  constexpr httpapi::Guard kAny = httpapi::Guard::kAny;
  constexpr httpapi::Guard kLvl = httpapi::Guard::kLevel;
  // The numbers are written out by hand: core rows run from 38 to 45 and the queue rows from 5 to
  // 7, while the other two groups use 0 throughout. Of the queue rows, the one with {id} and the
  // one ending in "action" differ in method, so posting an action is not taken for a message id.
  static const httpapi::RouteTable table{
      {
          {"core", 38, "GET /api/user/email/{domain}", kAny, "", handleEmailList},
          {"core", 39, "POST /api/user/email/{domain}/accounts", kAny, "", handleEmailCreate},
          {"core", 40, "POST /api/user/email/{domain}/accounts/{name}/password", kAny, "",
           handleEmailPassword},
          {"core", 41, "POST /api/user/email/{domain}/accounts/{name}/quota", kAny, "",
           handleEmailQuota},
          {"core", 42, "POST /api/user/email/{domain}/accounts/{name}/delete", kAny, "",
           handleEmailDelete},
          {"core", 43, "POST /api/user/email/{domain}/forwarders", kAny, "", handleForwarderSet},
          {"core", 44, "POST /api/user/email/{domain}/forwarders/{name}/delete", kAny, "",
           handleForwarderDelete},
          {"core", 45, "POST /api/user/email/{domain}/catch-all", kAny, "", handleCatchAll},

          // The mail extras, open to every signed-in account.
          {"feat_mailextra", 0, "GET /api/user/email/{domain}/autoresponders", kAny, "",
           handleAutorespondersList},
          {"feat_mailextra", 0, "POST /api/user/email/{domain}/autoresponders", kAny, "",
           handleAutoresponderSet},
          {"feat_mailextra", 0, "POST /api/user/email/{domain}/autoresponders/{name}/delete", kAny,
           "", handleAutoresponderDelete},
          {"feat_mailextra", 0, "GET /api/user/email/{domain}/vacation", kAny, "",
           handleVacationList},
          {"feat_mailextra", 0, "POST /api/user/email/{domain}/vacation", kAny, "",
           handleVacationSet},
          {"feat_mailextra", 0, "POST /api/user/email/{domain}/vacation/{name}/delete", kAny, "",
           handleVacationDelete},
          {"feat_mailextra", 0, "GET /api/user/email/{domain}/spam", kAny, "", handleSpamGet},
          {"feat_mailextra", 0, "POST /api/user/email/{domain}/spam", kAny, "", handleSpamSet},
          {"feat_mailextra", 0, "POST /api/user/spamassassin/disable", kAny, "", handleSpamDisable},
          {"feat_mailextra", 0, "GET /api/user/email/{domain}/usage", kAny, "", handleMailUsage},
          {"feat_mailextra", 0, "GET /api/email-config", kAny, "", handleEmailConfig},

          // Message tracking, the summary and the IMAP migrations.
          {"feat_mailtrack", 0, "GET /api/user/email/tracking", kAny, "", handleMailTrackUser},
          {"feat_mailtrack", 0, "GET /api/admin/email/tracking", kLvl, "admin",
           handleMailTrackAdmin},
          {"feat_mailtrack", 0, "GET /api/admin/email/summary", kLvl, "admin", handleMailSummary},
          {"feat_mailtrack", 0, "GET /api/user/imapsync", kAny, "", handleIMAPSyncList},
          {"feat_mailtrack", 0, "POST /api/user/imapsync", kAny, "", handleIMAPSyncStart},

          // The server's mail queue, among the host tools.
          {"feat_server", 5, "GET /api/admin/mail-queue", kLvl, "admin", handleMailQueue},
          {"feat_server", 6, "GET /api/admin/mail-queue/{id}", kLvl, "admin", handleMailMessage},
          {"feat_server", 7, "POST /api/admin/mail-queue/action", kLvl, "admin",
           handleMailQueueAction},
      },
      // Registration runs once while the server is built: the start-up
      // moment to remove the IMAP password files a stopped run left.
      [](httpapi::Server& s) { (void)RemoveLeftoverIMAPPasswordFiles(s); },
  };
  return table;
}

}  // namespace zorvik::mail
