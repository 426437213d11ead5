/*
 * Builds and checks the names of databases and database users, quotes text for SQL, and ties
 * privilege names to their mysql.db columns. A new name comes from newName and is then bounded by
 * its caller; an existing one passes ownsDBName for its spelling and ownsName for the other
 * accounts on disk. ownsName keeps no cache, so it sees the accounts as they are at the call. Text
 * escaped by likeDB still needs sqlStr or bt before it enters a statement.
 */
#include "internal/databases/names.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include "internal/base/strings.h"
#include "internal/da/patterns.h"

namespace zorvik::databases {
namespace {

struct Priv {
  std::string_view name;
  std::string_view column;
};

// PrivilegeNames and privColumns both walk this table, so the i-th selected column belongs to the
// i-th name. ops.cpp reads grant rows by that position and holds the count of 18 in its own
// constant, which has to change along with this table.
constexpr std::array<Priv, 18> kPrivileges{{
    {"SELECT", "Select_priv"},
    {"INSERT", "Insert_priv"},
    {"UPDATE", "Update_priv"},
    {"DELETE", "Delete_priv"},
    {"CREATE", "Create_priv"},
    {"DROP", "Drop_priv"},
    {"REFERENCES", "References_priv"},
    {"INDEX", "Index_priv"},
    {"ALTER", "Alter_priv"},
    {"CREATE TEMPORARY TABLES", "Create_tmp_table_priv"},
    {"LOCK TABLES", "Lock_tables_priv"},
    {"EXECUTE", "Execute_priv"},
    {"CREATE VIEW", "Create_view_priv"},
    {"SHOW VIEW", "Show_view_priv"},
    {"CREATE ROUTINE", "Create_routine_priv"},
    {"ALTER ROUTINE", "Alter_routine_priv"},
    {"EVENT", "Event_priv"},
    {"TRIGGER", "Trigger_priv"},
}};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Result<std::string> newName(std::string_view account, std::string_view suffix,
                            std::string_view rule_msg) {
  // Cleaning comes before the pattern check, so " Shop " passes as shop. An invalid account is
  // reported with the same rule_msg as a bad suffix.
  std::string s = ToLower(TrimSpace(suffix));
  if (!da::ValidUsername(account) || !da::Matches(da::PatternId::kDBNameSuffix, s)) {
    return Fail(Error(std::string(rule_msg)));
  }
  return std::string(account) + "_" + s;
}

}  // namespace

Result<std::string> DBName(std::string_view account, std::string_view suffix) {
  std::string name =
      TRY(newName(account, suffix, "database name must be 1-16 characters: a-z, 0-9, _"));
  if (name.size() > 64) return Fail(Error("database name too long"));
  return name;
}

Result<std::string> DBUserName(std::string_view account, std::string_view suffix) {
  std::string name =
      TRY(newName(account, suffix, "database user name must be 1-16 characters: a-z, 0-9, _"));
  // A full 16-byte suffix leaves 15 bytes for the account; a 20-byte account leaves 11 for the
  // suffix.
  if (name.size() > 32) return Fail(Error("database user name too long (max 32)"));
  return name;
}

bool ownsDBName(std::string_view account, std::string_view name) {
  if (!validDBIdent(name)) return false;
  // Rejects the bare prefix, such as alice_, and keeps the index name[account.size()] below in
  // range.
  if (name.size() <= account.size() + 1) return false;
  return name.substr(0, account.size()) == account && name[account.size()] == '_';
}

bool ownsName(const da::Root& root, std::string_view account, std::string_view name, bool is_user) {
  if (!ownsDBName(account, name)) return false;
  auto is_account = [&](std::string_view other) {
    // A prefix that is no valid username cannot be an account, so no path is built from it.
    if (!da::ValidUsername(other)) return false;
    struct stat st;
    return stat(root.User(other, "user.conf").c_str(), &st) == 0;
  };
  // Every longer account name that the name could begin with ends just
  // before one of the later underscores.
  for (size_t i = account.size() + 1; i < name.size(); ++i) {
    // For alice and alice_bob_shop the loop starts at index 6 and stops at the underscore at index
    // 9, where the prefix alice_bob is looked up.
    if (name[i] == '_' && is_account(name.substr(0, i))) return false;
  }
  // The loop tests only prefixes followed by an underscore, so a user named exactly like another
  // account needs this check.
  if (is_user && is_account(name)) return false;
  return true;
}

bool validDBIdent(std::string_view name) { return da::Matches(da::PatternId::kDBName, name); }

bool ValidDBHost(std::string_view host) { return da::Matches(da::PatternId::kDBUserHost, host); }

Result<void> ValidDBPassword(std::string_view password) {
  if (password.size() < 6) return Fail(Error("password must be at least 6 characters"));
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // byte.
  if (password.size() > 128 ||
      password.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return Fail(Error("password contains characters that are not allowed"));
  }
  return Ok();
}

std::string sqlStr(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    switch (c) {
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\x1a':
        out += "\\Z";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += '\'';
  return out;
}

std::string userAt(std::string_view user, std::string_view host) {
  return sqlStr(user) + "@" + sqlStr(host);
}

std::string bt(std::string_view ident) {
  std::string out = "`";
  for (char c : ident) {
    // Backslashes need no care between backquotes, so text from likeDB keeps its single
    // backslashes here, while sqlStr doubles them.
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::string likeDB(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '_' || c == '%') out += '\\';
    out += c;
  }
  return out;
}

std::string unlikeDB(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A pair is consumed whole and not looked at again; a lone backslash at the end stays.
    if (text[i] == '\\' && i + 1 < text.size() &&
        (text[i + 1] == '_' || text[i + 1] == '%' || text[i + 1] == '\\')) {
      out += text[++i];
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string accountPattern(std::string_view account) {
  // The % is added after likeDB so that it remains a wildcard. For alice the SQL text is
  // 'alice\\_%', which the server's string parser reduces to alice\_% before LIKE sees it.
  return sqlStr(likeDB(std::string(account) + "_") + "%");
}

std::vector<std::string> PrivilegeNames() {
  std::vector<std::string> out;
  for (const Priv& p : kPrivileges) out.emplace_back(p.name);
  return out;
}

std::string privColumns() {
  std::string out;
  for (const Priv& p : kPrivileges) {
    if (!out.empty()) out += ", ";
    out += p.column;
  }
  return out;
}

Result<std::vector<std::string>> normalizePrivs(const std::vector<std::string>& privs) {
  std::set<std::string> seen;
  for (const std::string& raw : privs) {
    std::string p = upper(TrimSpace(raw));
    if (p.empty()) continue;
    // Returns at once, so unknown entries beside ALL are ignored, whether they come before or
    // after it.
    if (p == "ALL" || p == "ALL PRIVILEGES") return PrivilegeNames();
    seen.insert(std::move(p));
  }
  std::vector<std::string> out;
  for (const Priv& p : kPrivileges) {
    // Known names are taken out of seen in table order; what remains is unknown, and the first in
    // byte order is reported.
    if (seen.erase(std::string(p.name)) > 0) out.emplace_back(p.name);
  }
  if (!seen.empty()) return Fail(Errorf("unknown privilege {}", Quote(*seen.begin())));
  return out;
}

}  // namespace zorvik::databases
