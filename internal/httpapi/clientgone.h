// ClientGoneWatch: cancels a token when the request's client goes away, so a
// command run for an abandoned request does not keep running.
#ifndef ZORVIK_INTERNAL_HTTPAPI_CLIENTGONE_H_
#define ZORVIK_INTERNAL_HTTPAPI_CLIENTGONE_H_

#include <memory>

#include "internal/httpapi/http.h"
#include "internal/platform/process.h"

namespace zorvik::httpapi {

// Looks every 100 ms whether the client of `r` went away and cancels `token`
// (and so every copy of it) when it did, until destroyed. `r` must outlive the
// watch. The destructor stops the watching thread and waits for it.
class ClientGoneWatch {
 public:
  ClientGoneWatch(const Request& r, platform::CancelToken token);
  ~ClientGoneWatch();
  ClientGoneWatch(const ClientGoneWatch&) = delete;
  ClientGoneWatch& operator=(const ClientGoneWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_CLIENTGONE_H_
