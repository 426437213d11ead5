#include "internal/domains/ssl.h"

#include <nlohmann/json.hpp>

namespace zorvik::domains {

namespace {
Error NotYet() { return Error("not implemented yet"); }
}  // namespace

struct Certificate::Impl {};
struct PrivateKey::Impl {};

std::string Certificate::DER() const { return ""; }
std::string Certificate::PEM() const { return ""; }

void to_json(nlohmann::ordered_json& j, const CertInfo&) { j = nlohmann::ordered_json::object(); }
void to_json(nlohmann::ordered_json& j, const SSLState&) { j = nlohmann::ordered_json::object(); }

Result<CertChain> ParseCertificate(std::string_view) { return Fail(NotYet()); }
Result<PrivateKey> ParsePrivateKey(std::string_view) { return Fail(NotYet()); }
std::string keyDescription(const Certificate&) { return "unknown"; }
bool publicKeysMatch(const Certificate&, const PrivateKey&) { return false; }
CertInfo certInfo(const Certificate&, std::chrono::system_clock::time_point) { return {}; }
bool certCoversDomain(const Certificate&, std::string_view) { return false; }
std::vector<std::string> certDNSNames(const Certificate&) { return {}; }
std::string tailFile(const std::string&, int) { return ""; }
std::string certOwner(const da::Root&) { return ""; }
std::string sslFile(const da::Root&, std::string_view, std::string_view, std::string_view) {
  return "";
}
std::vector<std::string> sslHostnames(const da::Domain&) { return {}; }
Result<void> checkSSLFeature(const da::Account&) { return Fail(NotYet()); }
Result<SSLState> LoadSSLState(const da::Root&, const da::Account&, std::string_view) {
  return Fail(NotYet());
}
Result<SSLFileTexts> SSLFiles(const da::Root&, const da::Account&, std::string_view) {
  return Fail(NotYet());
}
Result<da::ChangeSet> InstallCertificate(const da::Root&, const da::Account&, std::string_view,
                                         std::string_view, std::string_view, std::string_view) {
  return Fail(NotYet());
}
Result<void> writeCertFiles(da::ChangeSet&, const da::Root&, std::string_view, const da::Domain&,
                            std::string_view, std::string_view, std::string_view) {
  return Fail(NotYet());
}

}  // namespace zorvik::domains
