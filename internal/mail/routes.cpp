#include "internal/mail/routes.h"

#include "internal/httpapi/server.h"
#include "internal/mail/imapsync.h"
#include "internal/mail/routes_mail.h"
#include "internal/mail/routes_track.h"

namespace zorvik::mail {

// The mail extras: of its routes only the mail client settings are built.
void registerMailExtra(httpapi::Server& s) {
  s.Register("GET /api/email-config", httpapi::Guard::kAny, "",
             httpapi::BindHandler(s, handleEmailConfig));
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
