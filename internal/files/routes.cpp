#include "internal/files/routes.h"

namespace zorvik::files {

// Nothing of this subsystem is built yet: its routes register nothing and
// its core-table rows answer 501.
void registerFiles(httpapi::Server&) {}

}  // namespace zorvik::files
