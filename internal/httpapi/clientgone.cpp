/*
 * Runs a thread that polls the request's connection and cancels the token once the client is gone;
 * the destructor sets the stop flag, wakes the thread and joins it.
 */
#include "internal/httpapi/clientgone.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace zorvik::httpapi {
namespace {

// How often the watch looks whether the client went away.
constexpr std::chrono::milliseconds kClientGonePoll{100};

}  // namespace

struct ClientGoneWatch::State {
  explicit State(platform::CancelToken t) : token(std::move(t)) {}
  platform::CancelToken token;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

ClientGoneWatch::ClientGoneWatch(const Request& r, platform::CancelToken token)
    : state_(std::make_unique<State>(std::move(token))) {
  State* st = state_.get();
  st->thread = std::thread([st, &r] {
    std::unique_lock l(st->mu);
    while (!st->stop) {
      // The lock is released around ClientGone(), so the destructor can set the flag while that
      // call runs.
      l.unlock();
      const bool gone = r.ClientGone();
      l.lock();
      if (gone) {
        st->token.Cancel();
        return;
      }
      st->cv.wait_for(l, kClientGonePoll, [st] { return st->stop; });
    }
  });
}

ClientGoneWatch::~ClientGoneWatch() {
  {
    std::lock_guard l(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_all();
  // The thread uses both State and the request, so neither may go before it has ended.
  state_->thread.join();
}

}  // namespace zorvik::httpapi
