/*
 * Loads and saves the welcome texts, each kept as a body file plus a subject key inside a settings
 * file. Loading and saving both start at welcomeFile, which turns the kind into paths and decides
 * whether the account may use it. Loading tolerates files that cannot be read, while saving
 * returns a change set for the caller to apply.
 */
#include "internal/support/welcome.h"

#include <nlohmann/json.hpp>

#include "internal/da/data_owner.h"
#include "internal/da/kv.h"
#include "internal/support/store.h"

namespace zorvik::support {

Result<WelcomeFiles> welcomeFile(const da::Root& root, const da::Account& account,
                                 std::string_view kind) {
  const bool admin = account.Level.String() == da::kLevelAdmin;
  if (kind == "user") {
    // Open to any level, since both paths are built from the acting account's own name.
    return WelcomeFiles{root.User(account.Username, "u_welcome.txt"),
                        root.User(account.Username, "reseller.conf"), "subject"};
  }
  if (kind == "reseller") {
    if (!admin) return Fail(Error("only administrators edit the reseller welcome message"));
    return WelcomeFiles{root.Admin("r_welcome.txt"), root.Admin("admin.conf"), "subject"};
  }
  if (kind == "admin") {
    if (!admin) return Fail(Error("only administrators edit the admin welcome message"));
    // Shares admin.conf with the "reseller" kind; the separate key keeps the two subjects from
    // overwriting each other.
    return WelcomeFiles{root.Admin("a_welcome.txt"), root.Admin("admin.conf"), "subject_admin"};
  }
  return Fail(Error("unknown message kind"));
}

Result<WelcomeMessage> LoadWelcomeMessage(const da::Root& root, const da::Account& account,
                                          std::string_view kind) {
  const WelcomeFiles files = TRY(welcomeFile(root, account, kind));
  WelcomeMessage m;
  m.Kind = std::string(kind);
  // Body and subject are read independently, so one that fails leaves the other filled in.
  if (auto body = da::ReadWholeFile(files.body_path)) m.Body = std::move(*body);
  if (auto kv = da::ReadKV(files.settings_path)) m.Subject = kv->Get(files.subject_key);
  return m;
}

Result<da::ChangeSet> SaveWelcomeMessage(const da::Root& root, const da::Account& account,
                                         std::string_view kind, std::string_view subject,
                                         std::string_view body) {
  const WelcomeFiles files = TRY(welcomeFile(root, account, kind));
  // NUL is refused in both: no stored text carries one.
  if (body.size() > 65536 || subject.size() > 200 ||
      subject.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
      body.find('\0') != std::string_view::npos) {
    return Fail(Error("message too long"));
  }
  // The settings file is rewritten whole, so its present keys are read first and carried over. A
  // read error stops the save, as going on would leave the subject as the sole setting.
  da::KV settings = TRY(da::ReadKVOptional(files.settings_path));
  settings.Set(files.subject_key, subject);
  const std::string owner = da::ownerOfDataFiles(root);
  da::ChangeSet set;
  set.Title = "Welcome message (" + std::string(kind) + ")";
  set.WriteFileOwned(files.body_path, std::string(body), kStoreMode, owner, "message body");
  set.WriteFileOwned(files.settings_path, TRY(settings.BytesSorted()), kStoreMode, owner,
                     "subject");
  return set;
}

// Found by nlohmann::json through argument-dependent lookup; the ordered type keeps the keys in
// the sequence given here.
void to_json(nlohmann::ordered_json& j, const WelcomeMessage& m) {
  j = nlohmann::ordered_json{{"kind", m.Kind}, {"subject", m.Subject}, {"body", m.Body}};
}

}  // namespace zorvik::support
