// The route assembly, above the feature folders: the core table (each row's
// handler a core method or a free function of a feature folder), the legacy
// paths, the registrar list and the catch-all.
#ifndef ZORVIK_INTERNAL_APP_ROUTES_H_
#define ZORVIK_INTERNAL_APP_ROUTES_H_

#include <string_view>
#include <vector>

#include "internal/httpapi/server.h"

namespace zorvik::app {

// One slot of the ordered registrar list: the feature file and its
// registrar.
struct RegistrarEntry {
  std::string_view file;
  httpapi::Registrar registrar;
};

// The registrar list in registration order (feature files in file-name
// order, jobs last).
const std::vector<RegistrarEntry>& registrars();

// Registers every route, in order: the core table, the legacy paths for GET
// and POST, every registrar of registrars() in list order, then the
// catch-all "/" (rootHandler around the front end, or around the plain-text
// 404 without one). The argument for Server::New. A duplicate or conflicting
// pattern throws std::logic_error.
void RegisterRoutes(httpapi::Server& s);

}  // namespace zorvik::app

#endif  // ZORVIK_INTERNAL_APP_ROUTES_H_
