#include "internal/accounts/views.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace zorvik::accounts {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The characters of `s`, strict UTF-8: an overlong form, a surrogate, a
// value above U+10FFFF or a cut sequence gives U+FFFD for its first byte and
// decoding goes on with the next byte.
std::vector<char32_t> Decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, c = b0 & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
      } else {
        c = (c << 6) | (b & 0x3F);
      }
    }
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

char32_t FoldASCII(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

int64_t indexFold(std::string_view s, std::string_view sub) {
  if (sub.empty()) return 0;
  const std::vector<char32_t> hay = Decode(s);
  const std::vector<char32_t> needle = Decode(sub);
  if (needle.size() > hay.size()) return -1;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && FoldASCII(hay[i + k]) == FoldASCII(needle[k])) ++k;
    if (k == needle.size()) return static_cast<int64_t>(i);
  }
  return -1;
}

bool searchMatches(std::string_view field, std::string_view q) {
  return field.size() >= q.size() && indexFold(field, q) != -1;
}

void RunInOrder(size_t n, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& done) {
  // Rows are a few small file reads each: a handful of threads hides the
  // waits on the disk, and chunks keep the threads off one another's lines.
  constexpr size_t kChunk = 16;
  constexpr size_t kMaxThreads = 8;
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t threads = std::min({kMaxThreads, cores, (n + kChunk - 1) / kChunk});
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) {
      work(i);
      done(i);
    }
    return;
  }

  // ready[i]: 1 once work(i) returned, 2 once it threw (in errors[i]).
  std::unique_ptr<std::atomic<uint8_t>[]> ready(new std::atomic<uint8_t>[n]);
  for (size_t i = 0; i < n; ++i) ready[i].store(0, std::memory_order_relaxed);
  std::vector<std::exception_ptr> errors(n);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};

  auto worker = [&] {
    for (;;) {
      const size_t start = next.fetch_add(kChunk, std::memory_order_relaxed);
      if (start >= n || stop.load(std::memory_order_relaxed)) return;
      const size_t end = std::min(n, start + kChunk);
      for (size_t i = start; i < end; ++i) {
        uint8_t state = 1;
        try {
          work(i);
        } catch (...) {
          errors[i] = std::current_exception();
          state = 2;
        }
        ready[i].store(state, std::memory_order_release);
        ready[i].notify_one();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    // The pool is joined before this block ends, whatever done does.
    struct StopOnExit {
      std::atomic<bool>& stop;
      ~StopOnExit() { stop.store(true, std::memory_order_relaxed); }
    } stop_on_exit{stop};
    for (size_t i = 0; i < n; ++i) {
      ready[i].wait(0, std::memory_order_acquire);
      if (ready[i].load(std::memory_order_acquire) == 2) std::rethrow_exception(errors[i]);
      done(i);
    }
  }
}

}  // namespace zorvik::accounts
