// Values fixed when the executable is built.
#ifndef ZORVIK_INTERNAL_BASE_BUILDINFO_H_
#define ZORVIK_INTERNAL_BASE_BUILDINFO_H_

namespace zorvik {

// The release version, "0.6.1" unless the build says otherwise.
const char* BuildVersion();
// The build time, UTC in RFC 3339 without fractions.
const char* BuildTime();

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_BUILDINFO_H_
