// The cancellation of a command run for one request: cancelled when the
// request's client goes away, so an abandoned request does not keep systemctl
// or a package tool running.
#ifndef ZORVIK_INTERNAL_ADMIN_REQTOKEN_H_
#define ZORVIK_INTERNAL_ADMIN_REQTOKEN_H_

#include "internal/httpapi/clientgone.h"
#include "internal/httpapi/http.h"
#include "internal/platform/process.h"

namespace zorvik::admin {

// Watches the client for as long as it lives; `r` must outlive it.
class RequestToken {
 public:
  explicit RequestToken(const httpapi::Request& r)
      : token_(platform::CancelToken::Make()), watch_(r, token_) {}

  const platform::CancelToken& token() const { return token_; }

 private:
  platform::CancelToken token_;
  httpapi::ClientGoneWatch watch_;
};

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_REQTOKEN_H_
