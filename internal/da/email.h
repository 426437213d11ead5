// Mail data of hosted domains: the name:value line files (aliases, quota,
// limit, autoresponder.conf, vacation.conf, .htpasswd) and the owners of files
// in a home and in the mail store.
#ifndef ZORVIK_INTERNAL_DA_EMAIL_H_
#define ZORVIK_INTERNAL_DA_EMAIL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::da {

// The lines of a name:value file: the whole file split at line feeds, empty
// pieces dropped, lines kept byte for byte (not trimmed, carriage returns
// kept). A missing file gives no lines and no error; other errors are
// returned.
Result<std::vector<std::string>> readLines(std::string_view path);

// The name of a line is the text before its first ":", trimmed; a line without
// ":" has no name. setKV replaces the first line named `name` (exact,
// case-sensitive) by name ":" value, drops later lines of that name and keeps
// the others in place; without such a line it appends name ":" value. The
// value is written unchanged (pass " 9" for "name: 9"). A name holding ":"
// (name "a:b" holds ":") and a name or value holding a carriage return, line
// feed or NUL byte are refused, the lines untouched.
Result<std::vector<std::string>> setKV(std::vector<std::string> lines, std::string_view name,
                                       std::string_view value);

// Drops every line named `name`; the others keep their order.
std::vector<std::string> delKV(std::vector<std::string> lines, std::string_view name);

// Owners of an account's files.
struct OwnerIDs {
  std::string owner;       // "uid:gid" (primary group), for files in the home
  std::string mail_owner;  // "uid:mailgid", for mail data (gid 12 without a mail group)
  int64_t uid = 0;
};

// The owners of `user` from LookupUID, LookupPrimaryGID and LookupGID("mail").
// Errors: "system user <user>: <lookup error>" for the uid; the primary-gid
// lookup's error unchanged. A missing mail group means gid 12.
Result<OwnerIDs> ownerIDs(std::string_view user);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_EMAIL_H_
