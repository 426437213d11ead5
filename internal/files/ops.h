// The file manager's batch operations as change sets: each builder checks
// every named path with the sandbox's confinement check and returns commands
// that run the system's file tools as the account, so the preview shows each
// command with its real paths and the kernel applies the account's own
// permissions when it runs. Builders write nothing.
//
// Every command is the runuser_bin setting with "-u", the account, "--",
// "/usr/bin/env", "-i" and a fixed environment (HOME, USER, LOGNAME,
// PATH=/usr/bin:/bin, LANG=C.UTF-8), then the tool's absolute path and its
// arguments. Nothing is replaced silently: Copy, Move and RestoreTrash
// refuse a destination that holds the name already ("%s already exists") and
// pass -n; trashed items that share a name within one stamp folder get ".1",
// ".2" and so on.
#ifndef ZORVIK_INTERNAL_FILES_OPS_H_
#define ZORVIK_INTERNAL_FILES_OPS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/files/userfs.h"

namespace zorvik::files {

// The argument list of a command run as the account (after the runuser
// executable): "-u", user, "--", the cleared environment, tool, args.
std::vector<std::string> asUser(const UserFS& fs, std::string_view tool,
                                const std::vector<std::string>& args);

// The trash stamp of a time: "YYYYMMDDTHHMMSSZ" in UTC.
std::string TrashStamp(std::chrono::system_clock::time_point t);

// A link named as the last component is deleted, trashed or moved itself,
// never its target.
Result<da::ChangeSet> Remove(const UserFS& fs, const std::vector<std::string>& paths);
Result<da::ChangeSet> Trash(const UserFS& fs, const std::vector<std::string>& paths,
                            std::chrono::system_clock::time_point now =
                                std::chrono::system_clock::now());
Result<da::ChangeSet> RestoreTrash(const UserFS& fs, std::string_view item, std::string_view to);
da::ChangeSet EmptyTrash(const UserFS& fs);
Result<da::ChangeSet> Copy(const UserFS& fs, const std::vector<std::string>& paths,
                           std::string_view to);
Result<da::ChangeSet> Move(const UserFS& fs, const std::vector<std::string>& paths,
                           std::string_view to);
Result<da::ChangeSet> Chmod(const UserFS& fs, const std::vector<std::string>& paths,
                            std::string_view mode, bool recursive);
Result<da::ChangeSet> CreateArchive(const UserFS& fs, const std::vector<std::string>& paths,
                                    std::string_view archive, std::string_view format);
Result<da::ChangeSet> ExtractArchive(const UserFS& fs, std::string_view archive,
                                     std::string_view to);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_OPS_H_
