// Test helpers for streaming handlers (event streams, terminals): a recorder
// whose flushed text another thread can watch, and a client presence the test
// switches.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "internal/httpapi/http.h"

namespace zorvik::httpapi::streamtest {

class StreamRecorder : public ResponseRecorder {
 public:
  void Flush() override {
    ResponseRecorder::Flush();
    std::lock_guard lock(mu_);
    seen_ = body();
    cv_.notify_all();
  }
  // Waits until the flushed text satisfies `pred`.
  bool WaitFor(const std::function<bool(const std::string&)>& pred,
               std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(seen_); });
  }
  bool WaitForText(const std::string& text) {
    return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  std::string Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string seen_;
};

// The client's presence, switched by the test.
class SwitchProbe : public Request::GoneProbe {
 public:
  bool Gone() const override { return gone.load(); }
  bool WaitGone(std::chrono::milliseconds t) const override {
    std::this_thread::sleep_for(t);
    return gone.load();
  }
  std::atomic<bool> gone{false};
};

}  // namespace zorvik::httpapi::streamtest
