#include "internal/mail/routes.h"

#include "internal/httpapi/server.h"
#include "internal/mail/imapsync.h"
#include "internal/mail/routes_extra.h"
#include "internal/mail/routes_mail.h"
#include "internal/mail/routes_track.h"

namespace zorvik::mail {

// The mail extras, open to every signed-in account, in this order.
void registerMailExtra(httpapi::Server& s) {
  struct Row {
    const char* pattern;
    void (*handler)(httpapi::Server&, httpapi::ResponseWriter&, httpapi::Request&);
  };
  static constexpr Row kRows[] = {
      {"GET /api/user/email/{domain}/autoresponders", handleAutorespondersList},
      {"POST /api/user/email/{domain}/autoresponders", handleAutoresponderSet},
      {"POST /api/user/email/{domain}/autoresponders/{name}/delete", handleAutoresponderDelete},
      {"GET /api/user/email/{domain}/vacation", handleVacationList},
      {"POST /api/user/email/{domain}/vacation", handleVacationSet},
      {"POST /api/user/email/{domain}/vacation/{name}/delete", handleVacationDelete},
      {"GET /api/user/email/{domain}/spam", handleSpamGet},
      {"POST /api/user/email/{domain}/spam", handleSpamSet},
      {"POST /api/user/spamassassin/disable", handleSpamDisable},
      {"GET /api/user/email/{domain}/usage", handleMailUsage},
      {"GET /api/email-config", handleEmailConfig},
  };
  for (const Row& row : kRows) {
    s.Register(row.pattern, httpapi::Guard::kAny, "", httpapi::BindHandler(s, row.handler));
  }
}

// Message tracking, the summary and the IMAP migrations.
void registerMailTrack(httpapi::Server& s) {
  s.Register("GET /api/user/email/tracking", httpapi::Guard::kAny, "",
             httpapi::BindHandler(s, handleMailTrackUser));
  s.Register("GET /api/admin/email/tracking", httpapi::Guard::kLevel, "admin",
             httpapi::BindHandler(s, handleMailTrackAdmin));
  s.Register("GET /api/admin/email/summary", httpapi::Guard::kLevel, "admin",
             httpapi::BindHandler(s, handleMailSummary));
  registerIMAPSync(s);
}

}  // namespace zorvik::mail
