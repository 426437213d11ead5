// The handler chain. The recoverer needs the stack trace of the throw site,
// which C++ has unwound by the time a catch block runs; so a hook on
// __cxa_throw records the trace on the throwing thread, but only while that
// thread runs inside a recoverer (other throws pay nothing extra).
#define BOOST_STACKTRACE_USE_BACKTRACE
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/servefile.h"

#include <arpa/inet.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <typeinfo>

#include <boost/stacktrace.hpp>

#include "internal/base/strings.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/router.h"

namespace zorvik::httpapi {
namespace {

thread_local int t_recover_depth = 0;
thread_local std::optional<boost::stacktrace::stacktrace> t_throw_trace;

struct RecoverScope {
  RecoverScope() {
    ++t_recover_depth;
    t_throw_trace.reset();
  }
  ~RecoverScope() { --t_recover_depth; }
};

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown exception";
  }
}

// Go's net.SplitHostPort, enough for peer addresses.
std::optional<std::string> HostOf(std::string_view addr) {
  if (addr.starts_with('[')) {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return std::nullopt;
    }
    return std::string(addr.substr(1, close - 1));
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (addr.substr(0, colon).find(':') != std::string_view::npos) return std::nullopt;
  return std::string(addr.substr(0, colon));
}

// The canonical text of an IP address, or nullopt when `s` is none.
std::optional<std::string> CanonicalIP(const std::string& s) {
  char buf[INET6_ADDRSTRLEN];
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    inet_ntop(AF_INET, &v4, buf, sizeof buf);
    return std::string(buf);
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, &v6.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    }
    return std::string(buf);
  }
  return std::nullopt;
}

}  // namespace

Handler recoverer(Handler next, Logger log) {
  return [next = std::move(next), log = std::move(log)](ResponseWriter& w, Request& r) {
    std::exception_ptr caught;
    std::string stack;
    {
      RecoverScope scope;
      try {
        next(w, r);
        return;
      } catch (const AbortReply&) {
        throw;  // the transport drops the connection
      } catch (...) {
        caught = std::current_exception();
        stack = t_throw_trace ? boost::stacktrace::to_string(*t_throw_trace)
                              : boost::stacktrace::to_string(boost::stacktrace::stacktrace());
        t_throw_trace.reset();
      }
    }
    log.Error("panic", {{"err", ExceptionText(caught)}, {"path", LoggedPath(r)}, {"stack", stack}});
    writeError(w, 500, "internal", "internal server error");
  };
}

std::string LoggedPath(const Request& r) {
  // The webhook's token is its only credential. A request that reached no
  // webhook route (another method, more segments, an unclean path) still
  // names it: everything after the account and the repository goes.
  constexpr std::string_view kWebhook = "/api/git/webhook/";
  if (r.log_path() != r.path()) return r.log_path();  // the route masked it
  std::string clean = CleanDecodedPath(r.raw_path());
  if (!clean.starts_with(kWebhook)) return r.log_path();
  std::vector<std::string> segs = Split(std::string_view(clean).substr(kWebhook.size()), "/");
  std::string out(kWebhook);
  out += segs[0];
  if (segs.size() > 1) out += "/" + segs[1];
  if (segs.size() > 2) out += "/" + std::string(kRedacted);
  return out;
}

Handler securityHeaders(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    Headers& h = w.Header();
    h.Set("X-Content-Type-Options", "nosniff");
    h.Set("X-Frame-Options", "DENY");
    h.Set("Referrer-Policy", "same-origin");
    h.Set("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
    h.Set("Cross-Origin-Opener-Policy", "same-origin");
    h.Set("Cross-Origin-Resource-Policy", "same-origin");
    h.Set("Content-Security-Policy",
          "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
          "'self' data:; font-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri "
          "'none'; form-action 'self'; object-src 'none'");
    if (r.tls) h.Set("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
    next(w, r);
  };
}

Handler requestLog(Handler next, Logger log, bool trust_proxy) {
  return [next = std::move(next), log = std::move(log), trust_proxy](ResponseWriter& w,
                                                                    Request& r) {
    const std::string& path = r.path();
    if (!path.starts_with("/api/") && !path.starts_with("/CMD_")) {
      next(w, r);
      return;
    }
    statusWriter sw(w);
    auto start = std::chrono::steady_clock::now();
    next(sw, r);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    log.Info("http", {{"method", r.method},
                      {"path", LoggedPath(r)},
                      {"status", sw.status()},
                      {"bytes", sw.bytes()},
                      {"ms", static_cast<int64_t>(ms)},
                      {"ip", clientIP(r, trust_proxy)},
                      {"user", r.auth_user()}});
  };
}

void statusWriter::WriteHeader(int code) {
  status_ = code;
  inner_.WriteHeader(code);
}

Result<size_t> statusWriter::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  auto n = inner_.Write(bytes);
  if (n) bytes_ += static_cast<int64_t>(*n);
  return n;
}

std::string clientIP(const Request& r, bool trust_proxy) {
  auto split = HostOf(r.remote_addr);
  std::string host = split ? *split : r.remote_addr;
  if (trust_proxy && (host == "127.0.0.1" || host == "::1")) {
    std::vector<std::string> lines = r.headers.Values("X-Forwarded-For");
    // The right-most entry is the one the local proxy added; earlier entries
    // are whatever the client chose to send.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      std::string_view v = TrimSpace(*it);
      if (v.empty()) continue;
      size_t comma = v.rfind(',');
      std::string last(TrimSpace(comma == std::string_view::npos ? v : v.substr(comma + 1)));
      if (auto ip = CanonicalIP(last)) return *ip;
      break;
    }
  }
  return host;
}

}  // namespace zorvik::httpapi

// Records the throw site's stack trace for the recoverer (see the top of this
// file), then throws as usual.
// (The type of the second parameter follows the declaration the compiler
// already knows: g++'s own has void*, <cxxabi.h>, which clang reads here, has
// std::type_info*.)
#if defined(__clang__)
using ThrownType = std::type_info;
#else
using ThrownType = void;
#endif
extern "C" void __cxa_throw(void* obj, ThrownType* tinfo, void (*dest)(void*)) {
  using Throw = void (*)(void*, ThrownType*, void (*)(void*));
  static Throw real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (zorvik::httpapi::t_recover_depth > 0) {
    zorvik::httpapi::t_throw_trace.emplace(1, 64);
  }
  if (!real) std::abort();
  real(obj, tinfo, dest);
  __builtin_unreachable();
}
