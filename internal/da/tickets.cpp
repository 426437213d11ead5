#include "internal/da/tickets.h"

#include "internal/base/strings.h"

namespace zorvik::da {

std::string ticketListPath(const Root& root, std::string_view name) {
  if (name.empty()) return root.Admin("tickets.list");
  return root.User(name, "tickets.list");
}

Result<RecordList> TicketList(const Root& root, std::string_view name) {
  if (!name.empty() && !ValidUsername(name)) {
    return Fail(Errorf("invalid username {}", Quote(name)));
  }
  return ReadRecordList(ticketListPath(root, name));
}

Result<int64_t> UnreadCount(const Root& root, std::string_view name) {
  const RecordList list = TRY(TicketList(root, name));
  int64_t n = 0;
  for (const auto& [id, rec] : list.Records) {
    auto it = rec.find("new");
    if (it != rec.end() && !it->second.empty() && it->second.front() == "yes") ++n;
  }
  return n;
}

}  // namespace zorvik::da
