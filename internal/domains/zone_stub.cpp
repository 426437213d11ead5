// Placeholder bodies; replaced by zone.cpp, zone_edit.cpp and zone_write.cpp.
#include <nlohmann/json.hpp>

#include "internal/domains/zone.h"
#include "internal/domains/zone_edit.h"
#include "internal/domains/zone_write.h"

namespace zorvik::domains {

namespace {
// One shared error for the functions that return a Result, so callers see the same message
// whichever of them they reach.
Error NotBuilt() { return Error("zone support is not built yet"); }
// Lives as long as the program, so the references returned below stay valid. The transparent
// comparator allows a lookup by string_view without building a string.
const std::set<std::string, std::less<>> kNone;
}  // namespace

// With an empty set, ScanZone drops every line that is not an SOA or a directive.
const std::set<std::string, std::less<>>& ZoneRecordTypes() { return kNone; }
const std::set<std::string, std::less<>>& EditableRecordTypes() { return kNone; }
// The three conversions write JSON null and read nothing from their argument.
void to_json(nlohmann::ordered_json& j, const SOARecord&) { j = nullptr; }
void to_json(nlohmann::ordered_json& j, const DNSRecord&) { j = nullptr; }
void to_json(nlohmann::ordered_json& j, const Zone&) { j = nullptr; }
Result<std::string> ZoneFile(std::string_view, std::string_view) { return Fail(NotBuilt()); }
Result<Zone> LoadZone(std::string_view, std::string_view, Zone*) { return Fail(NotBuilt()); }
// Fails without touching the zone, so the caller's object keeps what it held.
Result<void> parseZone(Zone&, std::string_view) { return Fail(NotBuilt()); }
// An empty result makes FinishSOA clear the serial span and never index its fields.
std::optional<SOARecord> parseSOA(std::string_view) { return std::nullopt; }
Result<void> ValidateDNSRecord(std::string_view, std::string_view, std::string_view, int64_t,
                               std::string_view) {
  return Fail(NotBuilt());
}
Result<void> CheckQuotedTXT(std::string_view) { return Fail(NotBuilt()); }
// Returns the text unchanged, without adding quotes, escapes or chunks.
std::string quoteTXT(std::string_view v) { return std::string(v); }
// Both overloads give an empty line; they differ in taking the TTL as a number or as text.
std::string RecordLine(std::string_view, int64_t, std::string_view, std::string_view) {
  return "";
}
std::string RecordLine(std::string_view, std::string_view, std::string_view, std::string_view) {
  return "";
}
// The domain is not appended and the case is kept, so "www" stays "www".
std::string fqdnName(std::string_view n, std::string_view) { return std::string(n); }
std::string normRdata(std::string_view, std::string_view v) { return std::string(v); }
bool IsApexName(std::string_view, std::string_view) { return false; }
// Answers false even for an NS record at the apex.
bool ProtectedDNSRecord(const DNSRecord&, std::string_view) { return false; }
int64_t zoneSerial(std::chrono::system_clock::time_point) { return 0; }
// Ignores the date: 2019010101 becomes 2019010102 whatever the time point is.
int64_t NextSerial(int64_t old, std::chrono::system_clock::time_point) { return old + 1; }
Result<BumpedSerial> BumpSOASerial(std::string_view, std::chrono::system_clock::time_point) {
  return Fail(NotBuilt());
}

Result<da::ChangeSet> AddDNSRecord(std::string_view, std::string_view, std::string_view,
                                   std::string_view, int64_t) {
  return Fail(NotBuilt());
}
Result<da::ChangeSet> DeleteDNSRecord(std::string_view, std::string_view, std::string_view,
                                      std::string_view) {
  return Fail(NotBuilt());
}
Result<EditableZone> zoneForEdit(std::string_view, std::string_view) { return Fail(NotBuilt()); }
Result<da::ChangeSet> ZoneAddRecord(std::string_view, std::string_view, std::string_view,
                                    std::string_view, int64_t, std::string_view,
                                    std::chrono::system_clock::time_point) {
  return Fail(NotBuilt());
}
Result<da::ChangeSet> ZoneDeleteRecord(std::string_view, std::string_view, std::string_view,
                                       std::string_view, std::string_view,
                                       std::chrono::system_clock::time_point) {
  return Fail(NotBuilt());
}
Result<da::ChangeSet> ZoneTouch(std::string_view, std::string_view,
                                std::chrono::system_clock::time_point) {
  return Fail(NotBuilt());
}

Result<std::string> RenderZone(const da::Root&, std::string_view, std::string_view,
                               std::string_view, std::string_view, std::string_view,
                               std::string_view, int64_t, std::string_view, int64_t) {
  return Fail(NotBuilt());
}
// Fails before queuing anything, so the change set stays as the caller passed it.
Result<void> AddZone(const da::Root&, da::ChangeSet&, std::string_view, std::string_view,
                     std::string_view, std::string_view, std::string_view, std::string_view,
                     std::string_view, int64_t, std::string_view, int64_t) {
  return Fail(NotBuilt());
}
Result<void> RemoveZone(const da::Root&, da::ChangeSet&, std::string_view, std::string_view) {
  return Fail(NotBuilt());
}
// Gives the same text as the function of this name in zone_write.cpp. The signatures here match
// those there, so linking both files would define the same functions twice.
std::string ZoneMarker(std::string_view d) { return "zone \"" + std::string(d) + "\""; }

}  // namespace zorvik::domains
