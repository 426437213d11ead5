// The welcome texts new accounts receive, in DirectAdmin's files: a
// reseller's text for its users (u_welcome.txt, subject in reseller.conf)
// and the administrators' texts for new resellers and administrators
// (r_welcome.txt, a_welcome.txt, subjects in admin.conf).
#ifndef ZORVIK_INTERNAL_SUPPORT_WELCOME_H_
#define ZORVIK_INTERNAL_SUPPORT_WELCOME_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::support {

struct WelcomeMessage {
  std::string Kind;  // "user", "reseller" or "admin"
  std::string Subject;
  std::string Body;
};

struct WelcomeFiles {
  std::string body_path;
  std::string settings_path;
  std::string subject_key;
};

// The files of a kind for the acting account: "user" its own u_welcome.txt
// and reseller.conf ("subject"); "reseller" and "admin" the administrator
// files ("subject", "subject_admin") for administrators only, else "only
// administrators edit the reseller|admin welcome message"; any other kind
// "unknown message kind".
Result<WelcomeFiles> welcomeFile(const da::Root& root, const da::Account& account,
                                 std::string_view kind);

// The text of a kind; missing or unreadable files read as empty.
Result<WelcomeMessage> LoadWelcomeMessage(const da::Root& root, const da::Account& account,
                                          std::string_view kind);

// A set titled "Welcome message (<kind>)": the body file with the body as
// given ("message body"), then the settings file with the subject key set
// and all keys sorted ("subject"), both 0600 owned like the data files.
// "message too long" for a body over 65536 bytes or a subject over 200 bytes
// or holding CR, LF or NUL; the settings file's read error (a missing one is
// empty).
Result<da::ChangeSet> SaveWelcomeMessage(const da::Root& root, const da::Account& account,
                                         std::string_view kind, std::string_view subject,
                                         std::string_view body);

void to_json(nlohmann::ordered_json& j, const WelcomeMessage& m);

}  // namespace zorvik::support

#endif  // ZORVIK_INTERNAL_SUPPORT_WELCOME_H_
