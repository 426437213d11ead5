#include "internal/domains/ssl_keys.h"

namespace zorvik::domains {

namespace {
Error NotYet() { return Error("not implemented yet"); }
}  // namespace

Result<GeneratedKey> generateKey(std::string_view) { return Fail(NotYet()); }
Result<void> CSRSubject::validate(std::string_view) const { return Fail(NotYet()); }
std::vector<std::pair<std::string, std::string>> CSRSubject::name(std::string_view) const {
  return {};
}
std::vector<std::string> CSRSubject::dnsNames(std::string_view) const { return {}; }
Result<da::Domain> CheckCertRequest(const da::Root&, const da::Account&, std::string_view,
                                    std::string_view, const CSRSubject&) {
  return Fail(NotYet());
}
Result<CSRPlan> PlanCSR(const da::Root&, const da::Account&, std::string_view, std::string_view,
                        const CSRSubject&, const GeneratedKey&) {
  return Fail(NotYet());
}
Result<da::ChangeSet> PlanSelfSigned(const da::Root&, const da::Account&, std::string_view,
                                     std::string_view, int64_t, const CSRSubject&,
                                     const GeneratedKey&) {
  return Fail(NotYet());
}
Result<CSRPlan> CreateCSR(const da::Root&, const da::Account&, std::string_view, std::string_view,
                          const CSRSubject&) {
  return Fail(NotYet());
}
Result<da::ChangeSet> CreateSelfSigned(const da::Root&, const da::Account&, std::string_view,
                                       std::string_view, int64_t, const CSRSubject&) {
  return Fail(NotYet());
}
Result<da::ChangeSet> RequestACME(const da::Root&, const da::Account&, std::string_view,
                                  const ACMERequest&) {
  return Fail(NotYet());
}

}  // namespace zorvik::domains
