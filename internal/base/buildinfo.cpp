/*
 * Returns two macros as C strings, fixed at compile time.
 */
#include "internal/base/buildinfo.h"

namespace zorvik {

const char* BuildVersion() { return ZORVIK_VERSION; }
const char* BuildTime() { return ZORVIK_BUILD_TIME; }

}  // namespace zorvik
