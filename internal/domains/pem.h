// PEM text (the "-----BEGIN TYPE-----" armour of RFC 7468 with the optional
// RFC 1421 headers): the block scanner and the normaliser of the certificate
// file set. Pure text handling, no cryptography.
#ifndef ZORVIK_INTERNAL_DOMAINS_PEM_H_
#define ZORVIK_INTERNAL_DOMAINS_PEM_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvik::domains {

// One decoded PEM block.
struct PEMBlock {
  std::string Type;  // the label of the BEGIN line
  // "Name: value" header lines before the base64 body (legacy encrypted
  // keys carry "Proc-Type" and "DEK-Info"), in order.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Bytes;  // the decoded body (DER)

  // The value of the first header of that name ("" when absent).
  std::string Header(std::string_view name) const;
};

// The well-formed blocks of `text` in order. Text between blocks is skipped;
// a BEGIN line without a matching END line, or a body that is not valid
// base64, is skipped too and the scan goes on after its BEGIN line. Never
// fails.
std::vector<PEMBlock> scanPEM(std::string_view text);

// One block encoded as PEM: BEGIN line, base64 body in lines of 64
// characters, END line, each ending in a line feed (no headers).
std::string encodePEM(std::string_view type, std::string_view der);

// Every CR LF becomes LF, white space is trimmed from both ends and one LF is
// appended; text that is empty after trimming stays empty.
std::string normalisePEM(std::string_view text);

// True when the text holds NUL or another control byte (below 0x20, or DEL)
// other than TAB, CR and LF.
bool hasControlBytes(std::string_view text);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_PEM_H_
