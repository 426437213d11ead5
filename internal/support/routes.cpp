#include "internal/support/routes.h"

#include "internal/support/routes_support.h"

namespace zorvik::support {

const httpapi::RouteTable& routeTable() {
  constexpr httpapi::Guard kAny = httpapi::Guard::kAny;
  constexpr httpapi::Guard kLvl = httpapi::Guard::kLevel;
  static const httpapi::RouteTable table{{
      {"core", 22, "GET /api/messages/list", kAny, "", handleMessagesList},
      {"core", 23, "GET /api/messages/id/{id}", kAny, "", handleMessage},

      // The message and ticket routes open the slot, the welcome texts close
      // it (their handlers live here, after the accounts folder that would
      // otherwise serve them).
      {"feat_support", 1, "POST /api/messages/read", kAny, "", handleMessagesRead},
      {"feat_support", 2, "POST /api/messages/delete", kAny, "", handleMessagesDelete},
      {"feat_support", 3, "GET /api/tickets/{id}", kAny, "", handleTicketThread},
      {"feat_support", 4, "POST /api/tickets", kAny, "", handleTicketCreate},
      {"feat_support", 5, "POST /api/tickets/{id}/reply", kAny, "", handleTicketReply},
      {"feat_support", 6, "POST /api/messages/send", kLvl, "reseller", handleMessageSend},
      {"feat_support", 24, "GET /api/reseller/welcome/{kind}", kLvl, "reseller", handleGetWelcome},
      {"feat_support", 25, "POST /api/reseller/welcome/{kind}", kLvl, "reseller", handleSetWelcome},
  }};
  return table;
}

}  // namespace zorvik::support
