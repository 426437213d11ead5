#include "internal/mail/routes.h"

#include "internal/httpapi/server.h"
#include "internal/mail/imapsync.h"
#include "internal/mail/routes_mail.h"

namespace zorvik::mail {

// The mail extras: of its routes only the mail client settings are built.
void registerMailExtra(httpapi::Server& s) {
  s.Register("GET /api/email-config", httpapi::Guard::kAny, "",
             httpapi::BindHandler(s, handleEmailConfig));
}

// Mail tracking: of its routes only the IMAP migrations are built.
void registerMailTrack(httpapi::Server& s) { registerIMAPSync(s); }

}  // namespace zorvik::mail
