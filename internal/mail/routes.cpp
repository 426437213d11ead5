#include "internal/mail/routes.h"

namespace zorvik::mail {

// Nothing of this subsystem is built yet: its routes register nothing and
// its core-table rows answer 501.
void registerMailExtra(httpapi::Server&) {}
void registerMailTrack(httpapi::Server&) {}

}  // namespace zorvik::mail
