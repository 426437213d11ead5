/*
 * Turns ticket directories and account lists into structs and JSON, and finds the number for a new
 * ticket. An id is parsed and padded again on its way to a path, so "42" and "000000042" reach the
 * same directory. LoadTicket reads the opening header, and both the thread and the inbox build on
 * it; the inbox then lays the read state and type from the account's list over the result. Nothing
 * is cached, and a drawn number is not reserved: it stays free until its 000.conf exists, so
 * drawing and writing must happen under one lock.
 */
#include "internal/support/store.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/tickets.h"

namespace zorvik::support {
namespace {

// The modification time of the file; the zero time when it cannot be read.
da::Date ModTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// The "time" key of a header when positive, else the header file's mtime.
da::Date HeaderTime(const da::KV& kv, const std::string& header_path) {
  // The value is in seconds since the epoch. Zero and negative values fall through to the file's
  // time, as does text that parses to 0.
  const int64_t secs = da::parseInt(kv.Get("time"));
  if (secs > 0) return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
  return ModTime(header_path);
}

// Hides the read error on purpose: a missing body must not keep the header from being shown.
// Callers cannot tell a missing file from an empty one.
std::string ReadOrEmpty(const std::string& path) {
  auto data = da::ReadWholeFile(path);
  return data ? *data : std::string();
}

}  // namespace

std::optional<int64_t> parseTicketNumber(std::string_view id) {
  return ParseInt64(id);
}

// Nine is a minimum width, so 1234567890 keeps its ten digits. A minus sign counts toward the
// width: -3 becomes "-00000003".
std::string FormatTicketID(int64_t number) { return fmt::format("{:09d}", number); }

Result<std::string> TicketDir(const da::Root& root, std::string_view id) {
  auto n = parseTicketNumber(id);
  // A negative number would format without an error and put its sign into the directory name, so
  // it is stopped here.
  if (!n || *n < 0) return Fail(Errorf("invalid ticket id {}", Quote(id)));
  const std::string digits = FormatTicketID(*n);
  // There are at least nine digits, so both substr calls stay in range. 1234 becomes 000001/234
  // and 1234567890 becomes 123456/7890.
  return root.Data("tickets", digits.substr(0, 6), digits.substr(6));
}

Result<Ticket> LoadTicket(const da::Root& root, std::string_view id, bool body) {
  const std::string dir = TRY(TicketDir(root, id));
  const std::string header = dir + "/000.conf";
  auto kv = da::ReadKV(header);
  if (!kv) {
    if (IsNotExist(kv.error())) return Fail(kNotFound);
    return Fail(kv.error());
  }
  Ticket t;
  // The dereference holds because TicketDir has already failed for an id that does not parse.
  t.Number = *parseTicketNumber(id);
  t.ID = FormatTicketID(t.Number);
  // Tests for the key and not for its value: a header with an empty "type" keeps the empty type.
  t.Type = kv->Has("type") ? kv->Get("type") : "message";
  t.Subject = kv->Get("subject");
  t.From = kv->Get("from");
  t.Name = kv->Get("name");
  t.User = kv->Get("user");
  t.Status = kv->Get("status");
  t.Priority = da::parseInt(kv->Get("priority"));
  t.Time = HeaderTime(*kv, header);
  if (body) t.Body = ReadOrEmpty(dir + "/000.msg");
  return t;
}

Result<TicketThread> LoadTicketThread(const da::Root& root, std::string_view id) {
  TicketThread thread;
  // Also settles that the id is valid and the ticket exists before the directory is opened. Entry
  // 000 is read a second time in the loop, so the opening text appears in the ticket and as the
  // first entry.
  thread.ticket = TRY(LoadTicket(root, id, true));
  const std::string dir = TRY(TicketDir(root, id));
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(PathError("open", dir, errno));
  std::vector<int> seqs;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // "NNN.conf" is exactly eight characters long, which rules out 1000.conf.
    if (name.size() != 8 || !name.ends_with(".conf")) continue;
    if (!std::all_of(name.begin(), name.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // "042.conf" gives 0 * 100 + 4 * 10 + 2 = 42.
    seqs.push_back((name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0'));
  }
  ::closedir(d);
  // readdir promises no order, so the sequence is established here.
  std::sort(seqs.begin(), seqs.end());
  for (int seq : seqs) {
    const std::string header = dir + fmt::format("/{:03d}.conf", seq);
    auto kv = da::ReadKV(header);
    if (!kv) continue;
    TicketEntry entry;
    entry.Seq = seq;
    entry.From = kv->Get("from");
    entry.Name = kv->Get("name");
    entry.Subject = kv->Get("subject");
    entry.Time = HeaderTime(*kv, header);
    entry.Body = ReadOrEmpty(dir + fmt::format("/{:03d}.msg", seq));
    thread.Entries.push_back(std::move(entry));
  }
  return thread;
}

Result<std::vector<Ticket>> Messages(const da::Root& root, std::string_view name, bool bodies,
                                     size_t limit) {
  const da::RecordList list = TRY(da::TicketList(root, name));
  // Names in descending number order (file order among equals); names that
  // are no number never load and are dropped here.
  std::vector<std::pair<int64_t, const std::string*>> order;
  order.reserve(list.Names.size());
  for (const std::string& n : list.Names) {
    // Stores pointers into list.Names, which is const and outlives `order`, so they stay valid.
    if (auto num = parseTicketNumber(n); num && *num >= 0) order.emplace_back(*num, &n);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Ticket> out;
  for (const auto& [num, rec_name] : order) {
    // Compares with what has loaded, not with what was tried, so a record without a ticket does
    // not use up a place in the limit.
    if (limit > 0 && out.size() >= limit) break;
    auto t = LoadTicket(root, *rec_name, bodies);
    if (!t) continue;
    const da::Record& rec = *list.Get(*rec_name);
    t->New = da::RecordValue(rec, "new") == "yes";
    if (std::string type = da::RecordValue(rec, "type"); !type.empty()) t->Type = type;
    out.push_back(std::move(*t));
  }
  return out;
}

Result<int64_t> NextTicketNumber(const da::Root& root) {
  return da::ReadNumber(root.Admin("next_ticket.number"));
}

Result<int64_t> DrawTicketNumber(const da::Root& root) {
  auto stored = NextTicketNumber(root);
  int64_t n = stored ? *stored : 1;
  if (n < 0) {
    const std::string id = FormatTicketID(n);
    return Fail(Errorf("invalid ticket id {}", Quote(id)));
  }
  for (;; ++n) {
    // The loop starts at the stored counter and walks upward: with a counter of 5 and tickets 5
    // and 6 present it returns 7.
    const std::string dir = TRY(TicketDir(root, FormatTicketID(n)));
    struct stat st;
    // lstat looks at the link itself, so even a dangling symlink named 000.conf keeps the number
    // taken.
    if (::lstat((dir + "/000.conf").c_str(), &st) != 0 && errno == ENOENT) return n;
  }
}

void to_json(nlohmann::ordered_json& j, const Ticket& t) {
  j = nlohmann::ordered_json{
      {"id", t.ID},         {"number", t.Number},
      {"type", t.Type},     {"subject", t.Subject},
      {"from", t.From},     {"name", t.Name},
      {"user", t.User},     {"priority", t.Priority},
      {"status", t.Status}, {"time", da::FormatJSONTime(t.Time)},
      {"new", t.New},
  };
  if (!t.Body.empty()) j["body"] = t.Body;
}

void to_json(nlohmann::ordered_json& j, const TicketEntry& e) {
  j = nlohmann::ordered_json{{"seq", e.Seq},
                             {"from", e.From},
                             {"name", e.Name},
                             {"subject", e.Subject},
                             {"time", da::FormatJSONTime(e.Time)},
                             {"body", e.Body}};
}

void to_json(nlohmann::ordered_json& j, const TicketThread& t) {
  j = nlohmann::ordered_json::object();
  j["ticket"] = t.ticket;
  j["entries"] = nlohmann::ordered_json::array();
  for (const TicketEntry& e : t.Entries) j["entries"].push_back(e);
}

}  // namespace zorvik::support
