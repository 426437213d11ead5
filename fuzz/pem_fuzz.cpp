// Fuzzes the PEM scanner, the certificate reader and the private-key reader
// over arbitrary text: none may crash; every scanned block survives an
// encode and rescan unchanged; normalised text is trimmed with one final line feed; a certificate that
// parses re-parses from its own DER and can be described.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/domains/pem.h"
#include "internal/domains/ssl.h"

using namespace zorvik::domains;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const PEMBlock& block : scanPEM(text)) {
    if (block.Type.find('\n') != std::string::npos) continue;
    auto again = scanPEM(encodePEM(block.Type, block.Bytes));
    FUZZ_CHECK(again.size() == 1 && again[0].Type == block.Type && again[0].Bytes == block.Bytes,
               "type %s", block.Type.c_str());
  }

  // Normalised text is empty or trimmed text with exactly one final line feed.
  std::string norm = normalisePEM(text);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  FUZZ_CHECK(norm.empty() || (norm.size() >= 2 && norm.back() == '\n' &&
                              !space(norm[norm.size() - 2]) && !space(norm.front())),
             "normalisePEM gave untrimmed text");

  auto chain = ParseCertificate(text);
  if (chain) {
    FUZZ_CHECK(chain->Leaf.valid(), "leaf missing");
    auto again = ParseCertificate(chain->Leaf.PEM());
    FUZZ_CHECK(again && again->Leaf.DER() == chain->Leaf.DER() && again->More.empty(),
               "leaf does not re-parse");
    CertInfo info = certInfo(chain->Leaf);
    FUZZ_CHECK(info.Fingerprint.size() == 95, "fingerprint %s", info.Fingerprint.c_str());
    (void)certCoversDomain(chain->Leaf, "example.com");
  } else {
    FUZZ_CHECK(!chain.error().message().empty(), "empty error");
  }

  auto key = ParsePrivateKey(text);
  if (key && chain) (void)publicKeysMatch(chain->Leaf, *key);
  return 0;
}
