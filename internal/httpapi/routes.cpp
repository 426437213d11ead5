// Route registration: every route's pattern, guard and level is fixed when it
// is registered. The ordered table of routes is assembled above the feature
// folders (internal/app).
#include <string_view>

#include "internal/httpapi/server.h"

namespace zorvik::httpapi {

void Server::Register(std::string_view pattern, Guard guard, std::string_view level,
                      Handler handler, RouteOptions options) {
  Handler guarded;
  switch (guard) {
    case Guard::kPublic:
      guarded = std::move(handler);
      break;
    case Guard::kAny:
      guarded = authenticate(std::move(handler));
      break;
    case Guard::kLevel:
      guarded = requireLevel(std::string(level), std::move(handler));
      break;
  }
  mux_.Handle(pattern, std::move(guarded), std::move(options));
  route_info_.push_back(
      {std::string(pattern), guard, guard == Guard::kLevel ? std::string(level) : std::string()});
}

void Server::RegisterLegacy(std::string_view path, std::string_view level, Handler handler) {
  // One guarded handler serves both methods.
  Handler guarded = requireLevel(std::string(level), std::move(handler));
  for (std::string_view method : {"GET ", "POST "}) {
    std::string pattern = std::string(method) + std::string(path);
    mux_.Handle(pattern, guarded);
    route_info_.push_back({pattern, Guard::kLevel, std::string(level)});
  }
}

}  // namespace zorvik::httpapi
