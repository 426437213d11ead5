// Request-head parsing and the texts of errors and addresses.
#include <algorithm>

#include "internal/base/strings.h"
#include "internal/httpapi/transport_internal.h"

namespace zorvik::httpapi {
namespace transport_detail {

// System errors get their text from ErrnoText. Other messages lose their leading capital unless a
// second one follows: "Bad method" becomes "bad method", while "SSL error" stays as it is.
std::string ErrText(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return ErrnoText(ec.value());
  if (ec == asio::error::eof) return "EOF";
  std::string m = ec.message();
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && (m.size() < 2 || !(m[1] >= 'A' && m[1] <= 'Z'))) {
    m[0] = static_cast<char>(m[0] - 'A' + 'a');
  }
  return m;
}

// A Beast parser reads one message only, so each request needs a new one, and the limits must be
// set again because they go with the old parser.
void ResetParser(std::optional<RequestParser>& parser, size_t max_header_bytes) {
  parser.emplace();
  // Clamped before the cast: 4294967296 would otherwise wrap to a limit of 0.
  parser->header_limit(static_cast<uint32_t>(std::min<size_t>(max_header_bytes, UINT32_MAX)));
  parser->body_limit(boost::none);
}

// Beast packs the version as major * 10 + minor, so 11 is HTTP/1.1.
bool ServedVersion(const RequestParser::value_type& msg) {
  return msg.version() == 10 || msg.version() == 11;
}

// Copies every string, since the message's views point into storage that the parser owns.
void FillRequest(const RequestParser::value_type& msg, Request& req) {
  req.method = std::string(msg.method_string());
  req.SetTarget(std::string(msg.target()));
  for (const auto& f : msg) req.headers.Add(std::string(f.name_string()), std::string(f.value()));
}

std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address a = ep.address();
  // An IPv4 client on a dual-stack socket shows up as a mapped IPv6 address; it is printed in
  // plain IPv4 form, without brackets.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), ep.port());
  return fmt::format("{}:{}", a.to_string(), ep.port());
}

}  // namespace transport_detail

namespace internal {
namespace {

using namespace transport_detail;  // NOLINT: the transport's own helpers

// A blocking stream over fixed bytes that hands out at most `step` bytes per
// read, as a client sending its request in pieces.
class BytesStream {
 public:
  BytesStream(std::string_view bytes, size_t step) : rest_(bytes), step_(step) {}

  template <typename Buffers>
  size_t read_some(const Buffers& buffers, error_code& ec) {
    ec = {};
    if (rest_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    // Ten bytes with a step of 4 arrive as 4, 4 and 2; the read after that reports eof.
    size_t n = asio::buffer_copy(buffers, asio::buffer(rest_.data(), std::min(rest_.size(), step_)));
    rest_.remove_prefix(n);
    return n;
  }

  // Beast's synchronous stream requirements ask for this throwing form beside the error_code one.
  template <typename Buffers>
  size_t read_some(const Buffers& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // Only a view: the caller's bytes must outlive the stream.
  std::string_view rest_;
  size_t step_;
};

}  // namespace

Result<Request> ParseRequestHead(std::string_view bytes, size_t max_header_bytes, size_t read_size) {
  // A step of 0 would make reads return nothing without an error, so the parse would never
  // advance.
  BytesStream stream(bytes, std::max<size_t>(read_size, 1));
  beast::flat_buffer buffer;
  std::optional<RequestParser> parser;
  ResetParser(parser, max_header_bytes);
  error_code ec;
  bhttp::read_header(stream, buffer, *parser, ec);
  if (ec) return Fail(Error(ErrText(ec)));
  const auto& msg = parser->get();
  if (!ServedVersion(msg)) return Fail(Error("http version not supported"));
  Request req;
  FillRequest(msg, req);
  return req;
}

}  // namespace internal

}  // namespace zorvik::httpapi
