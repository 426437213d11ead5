/*
 * Takes the owner from the status of data/users, following a symbolic link there.
 */
#include "internal/da/data_owner.h"

#include <sys/stat.h>

#include "internal/da/chown.h"

namespace zorvik::da {

std::string ownerOfDataFiles(const Root& root) {
  struct stat st;
  if (::stat(root.Data("users").c_str(), &st) != 0) return "";
  return OwnerText(st.st_uid, st.st_gid);
}

}  // namespace zorvik::da
