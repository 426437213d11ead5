// The entry point: the process set-up, then the commands of cli.h.
#include <openssl/crypto.h>

#include <string>
#include <vector>

#include "cmd/zorvik/cli.h"
#include "internal/platform/memory.h"

int main(int argc, char** argv) {
  zorvik::platform::TuneAllocator();
  // No OpenSSL clean-up at exit: worker threads are detached and may still be
  // ending then, and a thread whose OpenSSL state outlives the clean-up would
  // lose it (the process frees everything anyway).
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zorvik::cmd::Main(args);
}
