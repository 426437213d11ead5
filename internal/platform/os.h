// The host's operating system: the facts detected once at start from
// /etc/os-release and the kernel, and the names that differ between the
// Red Hat-like and the Debian-like families (service units, the package
// manager, the name server's zone directory).
#ifndef ZORVIK_INTERNAL_PLATFORM_OS_H_
#define ZORVIK_INTERNAL_PLATFORM_OS_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace zorvik::platform {

// The distribution families, the values of OS::Family.
inline constexpr std::string_view kFamilyEL = "el";          // Red Hat-like
inline constexpr std::string_view kFamilyDebian = "debian";  // Debian-like
inline constexpr std::string_view kFamilyUnknown = "unknown";

// The host's facts. Made once at start and never changed, so it is shared
// freely between threads.
struct OS {
  std::string Family{kFamilyUnknown};  // from ID and ID_LIKE
  std::string ID;                      // ID of os-release ("almalinux", "ubuntu")
  std::string Name;                    // NAME
  std::string Version;                 // VERSION
  std::string VersionID;               // VERSION_ID
  int64_t Major = 0;                   // VERSION_ID before its first "."; 0 when none
  std::string PrettyName;              // PRETTY_NAME
  std::string Arch;                    // the kernel's machine name ("x86_64")
  std::string Kernel;                  // the kernel's release
  std::string Hostname;

  // "dnf" (when /usr/bin/dnf exists) or "yum" for family "el", "apt-get" for
  // "debian", "" for any other family.
  std::string PackageManager() const;
  // The systemd unit of a logical service name: on "debian" sshd is "ssh",
  // clamd "clamav-daemon" and crond "cron"; on every family mysqld is
  // "mariadb" when a mariadb.service unit file is installed under
  // /usr/lib/systemd/system or /etc/systemd/system; other names come back
  // unchanged.
  std::string ServiceName(std::string_view name) const;
  // The name server's zone directory: "/etc/bind" for "debian", "/var/named"
  // for every other family.
  std::string NamedDir() const;

  bool operator==(const OS&) const = default;
};

// The facts, and the error of opening the os-release file when that failed
// (the facts then have family "unknown", no kernel facts and no host name).
struct Detection {
  OS os;
  std::optional<Error> err;
};

// Parses the os-release file at `path` and asks the kernel (uname) for its
// release, machine name and the host name. Always yields facts; the only
// error is that of opening the file.
Detection detectFrom(const std::string& path);

// detectFrom("/etc/os-release").
Detection Detect();

// The JSON object of the facts, fields in declaration order: family, id, name,
// version, version_id, major, pretty_name, arch, kernel, hostname.
void to_json(nlohmann::ordered_json& j, const OS& os);

namespace internal {
// PackageManager and ServiceName with every absolute path they probe looked
// up below `root` ("" is the real file system), so tests can build the files.
std::string PackageManagerUnder(const OS& os, std::string_view root);
std::string ServiceNameUnder(const OS& os, std::string_view name, std::string_view root);
}  // namespace internal

}  // namespace zorvik::platform

#endif  // ZORVIK_INTERNAL_PLATFORM_OS_H_
