// The owner DirectAdmin's data files are written with.
#ifndef ZORVIK_INTERNAL_DA_DATA_OWNER_H_
#define ZORVIK_INTERNAL_DA_DATA_OWNER_H_

#include <string>

#include "internal/da/root.h"

namespace zorvik::da {

// The owner text ("uid:gid") of the tree's data/users directory, the owner
// DirectAdmin data files get; "" when its status cannot be read (the change
// set then keeps the owner of the file it replaces).
std::string ownerOfDataFiles(const Root& root);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_DATA_OWNER_H_
