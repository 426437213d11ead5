// Route tables: each feature folder exports one table holding all of its
// routes (pattern, guard, level, handler, options), and the route assembly
// above the folders (internal/app) registers the tables slot by slot. The
// core's own table is here.
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_H_

#include <span>
#include <string_view>
#include <vector>

#include "internal/httpapi/router.h"
#include "internal/httpapi/server.h"

namespace zorvik::httpapi {

// One row of a route table. `slot` places the row in the assembled list:
// "core" (the core table), "legacy" (a legacy path, registered for GET and
// POST behind its level; `pattern` holds the path) or a registrar slot
// ("feat_ssl", ..., "jobs"). `seq` orders the rows of a slot that several
// tables fill: the row's position in the slot, from 1. In a slot one table
// fills alone it is 0 and the table's order holds.
struct Route {
  std::string_view slot;
  int seq;
  std::string_view pattern;
  Guard guard;
  std::string_view level;
  FeatureHandler handler;
  RouteOptions options = {};
};

// A feature folder's route table. `on_register`, when set, runs once after
// the routes are registered, while the server is built (start-up clean-up).
struct RouteTable {
  std::vector<Route> routes;
  Registrar on_register = nullptr;
};

// The options of a route that moves large or long-lived bodies.
inline RouteOptions Streaming() {
  RouteOptions o;
  o.streaming = true;
  return o;
}

// The options of a route whose handler is long on the CPU without waiting
// (RouteOptions::heavy).
inline RouteOptions Heavy() {
  RouteOptions o;
  o.heavy = true;
  return o;
}

// A core handler (a Server method) in the form of a row's handler.
template <void (Server::*kMethod)(ResponseWriter&, Request&)>
void Method(Server& s, ResponseWriter& w, Request& r) {
  (s.*kMethod)(w, r);
}

// The core's table: the version, sign-in and sessions, the login history and
// keys, two-step setup, the legacy sign-in test, feature access, preferences
// and the jobs.
const RouteTable& routeTable();

// Registers one row (a "legacy" row through RegisterLegacy).
void RegisterRow(Server& s, const Route& row);

// Registers the rows of `tables` slot by slot in the order of `slots`; in a
// slot by seq, rows of equal seq in table order. Then runs each table's
// on_register in table order. A row whose slot is not in `slots` throws
// std::logic_error (a defect).
void RegisterTables(Server& s, std::span<const RouteTable* const> tables,
                    std::span<const std::string_view> slots);

// Registers every row of `table` in its own order, then its on_register: a
// feature's tests serve through their own table and the core's.
void RegisterTable(Server& s, const RouteTable& table);

// Registers the catch-all "/": rootHandler around the front end, or around
// the plain-text 404 without one.
void RegisterCatchAll(Server& s);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_H_
