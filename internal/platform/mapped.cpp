#include "internal/platform/mapped.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace zorvik::platform {
namespace {

// The mappings the handler may patch: [begin, end), begin 0 for a free
// slot. Written under the mutex (end before begin), read by the handler
// without it.
constexpr int kSlots = 256;
std::atomic<uintptr_t> g_begin[kSlots];
std::atomic<uintptr_t> g_end[kSlots];
std::mutex g_mu;
struct sigaction g_previous {};
bool g_installed = false;  // under g_mu
size_t g_page = 4096;

void OnBus(int sig, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (int i = 0; i < kSlots; ++i) {
    uintptr_t begin = g_begin[i].load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= g_end[i].load(std::memory_order_acquire)) continue;
    // A page the file no longer backs: put a page of zeros in its place
    // and let the access run again.
    void* page = reinterpret_cast<void*>(at & ~uintptr_t(g_page - 1));
    if (::mmap(page, g_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      return;
    }
    break;
  }
  // Not one of ours: what was there before handles it.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if ((g_previous.sa_flags & SA_SIGINFO) == 0 && g_previous.sa_handler != SIG_DFL &&
      g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // The default action: the access faults again and ends the process.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGBUS, &dfl, nullptr);
}

bool InstallLocked() {
  if (g_installed) return true;
  g_page = size_t(::sysconf(_SC_PAGESIZE));
  struct sigaction sa {};
  sa.sa_sigaction = OnBus;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  ::sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGBUS, &sa, &g_previous) != 0) return false;
  g_installed = true;
  return true;
}

}  // namespace

Result<std::unique_ptr<MappedFile>> MappedFile::Map(int fd, int64_t offset, size_t length) {
  if (length == 0 || offset < 0) return Fail(Errorf("map: empty or negative range"));
  std::lock_guard<std::mutex> lock(g_mu);
  if (!InstallLocked()) return Fail(Errorf("map: sigaction: {}", std::strerror(errno)));
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i) {
    if (g_begin[i].load(std::memory_order_relaxed) == 0) slot = i;
  }
  if (slot < 0) return Fail(Errorf("map: too many mappings"));
  const int64_t skip = offset % int64_t(g_page);
  const size_t mapped = length + size_t(skip);
  void* base = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, fd, offset - skip);
  if (base == MAP_FAILED) return Fail(Errorf("map: {}", std::strerror(errno)));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(base);
  g_end[slot].store(begin + mapped, std::memory_order_release);
  g_begin[slot].store(begin, std::memory_order_release);
  return std::unique_ptr<MappedFile>(
      new MappedFile(base, mapped, static_cast<const char*>(base) + skip, length, slot));
}

MappedFile::~MappedFile() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_begin[slot_].store(0, std::memory_order_release);
  }
  ::munmap(base_, mapped_);
}

}  // namespace zorvik::platform
