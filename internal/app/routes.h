// The route assembly, above the feature folders: the list of the folders'
// route tables and of the slots in which their rows are registered, then the
// catch-all.
#ifndef ZORVIK_INTERNAL_APP_ROUTES_H_
#define ZORVIK_INTERNAL_APP_ROUTES_H_

#include <string_view>
#include <vector>

#include "internal/httpapi/server.h"

namespace zorvik::app {

// One slot of the ordered registrar list, named after its feature file.
struct RegistrarEntry {
  std::string_view file;
};

// The registrar slots in registration order (feature files in file-name
// order, jobs last).
const std::vector<RegistrarEntry>& registrars();

// Registers every route, in order: the rows of the core table, the legacy
// paths for GET and POST, the rows of every registrar slot of registrars()
// in list order, then the catch-all "/" (rootHandler around the front end,
// or around the plain-text 404 without one). The argument for Server::New. A
// duplicate or conflicting pattern throws std::logic_error.
void RegisterRoutes(httpapi::Server& s);

}  // namespace zorvik::app

#endif  // ZORVIK_INTERNAL_APP_ROUTES_H_
