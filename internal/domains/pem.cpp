#include "internal/domains/pem.h"

namespace zorvik::domains {

std::string PEMBlock::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers)
    if (k == name) return v;
  return "";
}

std::vector<PEMBlock> scanPEM(std::string_view) { return {}; }
std::string encodePEM(std::string_view, std::string_view) { return ""; }
std::string normalisePEM(std::string_view) { return ""; }
bool hasControlBytes(std::string_view) { return false; }

}  // namespace zorvik::domains
