// The replies of the database operations: an account's databases and users,
// the server's status and threads.
#ifndef ZORVIK_INTERNAL_DATABASES_MODELS_H_
#define ZORVIK_INTERNAL_DATABASES_MODELS_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace zorvik::databases {

// One database-level grant. JSON: user, host, privileges, all.
struct DBGrant {
  std::string User;
  std::string Host;
  std::vector<std::string> Privileges;  // table order; empty when none
  bool All = false;                     // all 18
};

// One database of the account. JSON: name, size_bytes, tables, users.
struct Database {
  std::string Name;
  int64_t SizeBytes = 0;
  int Tables = 0;
  std::vector<DBGrant> Users;  // never null in JSON
};

// One database user (one name, one or more hosts). JSON: name, hosts,
// databases.
struct DBUser {
  std::string Name;
  std::vector<std::string> Hosts;      // the server's host order
  std::vector<std::string> Databases;  // plain names, each once
};

// JSON: version, uptime_seconds, threads_connected, threads_running,
// questions, slow_queries, max_connections, datadir, databases,
// total_size_bytes.
struct ServerInfo {
  std::string Version;
  int64_t UptimeSeconds = 0;
  int64_t ThreadsConnected = 0;
  int64_t ThreadsRunning = 0;
  int64_t Questions = 0;
  int64_t SlowQueries = 0;
  int64_t MaxConnections = 0;
  std::string DataDir;
  int Databases = 0;
  int64_t TotalSizeBytes = 0;
};

// One server thread. JSON: id, user, host, db, command, time, state, info.
struct Process {
  int64_t ID = 0;
  std::string User;
  std::string Host;
  std::string DB;
  std::string Command;
  int64_t Time = 0;
  std::string State;
  std::string Info;  // CR, LF and tab turned into blanks by the query
};

void to_json(nlohmann::ordered_json& j, const DBGrant& g);
void to_json(nlohmann::ordered_json& j, const Database& d);
void to_json(nlohmann::ordered_json& j, const DBUser& u);
void to_json(nlohmann::ordered_json& j, const ServerInfo& i);
void to_json(nlohmann::ordered_json& j, const Process& p);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_MODELS_H_
