#include "internal/da/history.h"

#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/kv.h"

namespace zorvik::da {

Result<std::vector<LoginHistoryEntry>> LoadLoginHistory(const Root& root, std::string_view user) {
  if (!ValidUsername(user)) return Fail(Errorf("invalid username {}", Quote(user)));
  const RecordList list = TRY(ReadRecordList(root.User(user, "login.hist")));
  std::vector<LoginHistoryEntry> out;
  out.reserve(list.Names.size());
  for (const std::string& name : list.Names) {
    const Record* rec = list.Get(name);
    if (rec == nullptr) continue;
    out.push_back(LoginHistoryEntry{
        .Attempts = parseInt(RecordValue(*rec, "attempts")),
        .LastAccess = RecordValue(*rec, "lastaccess"),
        .Host = RecordValue(*rec, "lasthostaccess"),
    });
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const LoginHistoryEntry& e) {
  j = nlohmann::ordered_json::object();
  j["attempts"] = e.Attempts;
  j["last_access"] = e.LastAccess;
  j["host"] = e.Host;
}

}  // namespace zorvik::da
