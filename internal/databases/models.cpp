/*
 * Turns the reply structs of the database operations into JSON through to_json overloads, which
 * nlohmann::json finds by argument-dependent lookup. The target is ordered_json, so keys appear in
 * the order written here instead of sorted. Overloads nest: a Database converts its grants through
 * the DBGrant overload. Each overload assigns j as a whole, so whatever j held before is lost.
 */
#include "internal/databases/models.h"

#include <nlohmann/json.hpp>

namespace zorvik::databases {

void to_json(nlohmann::ordered_json& j, const DBGrant& g) {
  j = nlohmann::ordered_json{
      {"user", g.User}, {"host", g.Host}, {"privileges", g.Privileges}, {"all", g.All}};
  // A grant without privileges gives an empty array, so clients can loop over it without a null
  // check.
  if (g.Privileges.empty()) j["privileges"] = nlohmann::ordered_json::array();
}

void to_json(nlohmann::ordered_json& j, const Database& d) {
  nlohmann::ordered_json users = nlohmann::ordered_json::array();
  for (const DBGrant& g : d.Users) users.push_back(g);
  j = nlohmann::ordered_json{
      {"name", d.Name}, {"size_bytes", d.SizeBytes}, {"tables", d.Tables}, {"users", users}};
}

void to_json(nlohmann::ordered_json& j, const DBUser& u) {
  // Both lists start as empty arrays, because a push_back loop that never runs would otherwise
  // leave the key missing.
  j = nlohmann::ordered_json{{"name", u.Name},
                             {"hosts", nlohmann::ordered_json::array()},
                             {"databases", nlohmann::ordered_json::array()}};
  for (const auto& h : u.Hosts) j["hosts"].push_back(h);
  for (const auto& d : u.Databases) j["databases"].push_back(d);
}

void to_json(nlohmann::ordered_json& j, const ServerInfo& i) {
  j = nlohmann::ordered_json{{"version", i.Version},
                             {"uptime_seconds", i.UptimeSeconds},
                             {"threads_connected", i.ThreadsConnected},
                             {"threads_running", i.ThreadsRunning},
                             {"questions", i.Questions},
                             {"slow_queries", i.SlowQueries},
                             {"max_connections", i.MaxConnections},
                             {"datadir", i.DataDir},
                             {"databases", i.Databases},
                             {"total_size_bytes", i.TotalSizeBytes}};
}

void to_json(nlohmann::ordered_json& j, const Process& p) {
  j = nlohmann::ordered_json{{"id", p.ID},       {"user", p.User},       {"host", p.Host},
                             {"db", p.DB},       {"command", p.Command}, {"time", p.Time},
                             {"state", p.State}, {"info", p.Info}};
}

}  // namespace zorvik::databases
