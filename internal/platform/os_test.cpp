/*
 * Checks how an os-release file becomes an OS value and how the names that depend on the family
 * follow from it. The detection tests write a release file into a temporary directory, run
 * detectFrom on it and compare the facts, while kernel facts are compared with a direct uname
 * call. The name tests skip detection: they set only Family and probe a made-up file tree through
 * the internal functions that take a root, so what the host has installed cannot change the
 * outcome.
 */
#include "internal/platform/os.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/tempdir.h"

namespace zorvik::platform {
namespace {

using zorvik::testing::TempDir;

// One release file and the facts expected from it. An empty string or a zero major means that the
// key was absent or gave no number.
struct ReleaseCase {
  const char* label;
  const char* content;
  const char* family;
  const char* id;
  const char* name;
  const char* version_id;
  int64_t major;
  const char* pretty;
};

// The rows fix the parser's rules. A family can come from ID alone (rocky has no ID_LIKE) or from
// ID_LIKE, and "el" wins even when "debian" is listed first. Major is the number before the first
// dot, so "22.04" gives 22, while "bookworm/sid" gives 0. Outer quotes are stripped but inner ones
// stay, and a value keeps everything after its first "=", so "VERSION_ID=x=1" yields "x=1".
TEST(OSDetect, ParsesReleaseFiles) {
  const ReleaseCase cases[] = {
      {"debian",
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
       "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
       "debian", "debian", "Debian GNU/Linux", "12", 12, "Debian GNU/Linux 12 (bookworm)"},
      {"almalinux",
       "NAME=\"AlmaLinux\"\nVERSION=\"9.4 (Seafoam Ocelot)\"\nID=\"almalinux\"\n"
       "ID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.4\"\n"
       "PRETTY_NAME=\"AlmaLinux 9.4 (Seafoam Ocelot)\"\n",
       "el", "almalinux", "AlmaLinux", "9.4", 9, "AlmaLinux 9.4 (Seafoam Ocelot)"},
      {"rocky", "NAME=\"Rocky Linux\"\nID=\"rocky\"\nVERSION_ID=\"8.10\"\n", "el", "rocky",
       "Rocky Linux", "8.10", 8, ""},
      {"centos",
       "NAME=\"CentOS Linux\"\nID=\"centos\"\nID_LIKE=\"rhel fedora\"\nVERSION_ID=\"7\"\n", "el",
       "centos", "CentOS Linux", "7", 7, ""},
      {"ubuntu",
       "NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"22.04\"\n"
       "PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\n",
       "debian", "ubuntu", "Ubuntu", "22.04", 22, "Ubuntu 22.04.4 LTS"},
      {"mint via ID_LIKE", "ID=linuxmint\nID_LIKE=\"ubuntu debian\"\nVERSION_ID=21.3\n", "debian",
       "linuxmint", "", "21.3", 21, ""},
      {"el wins over debian", "ID=odd\nID_LIKE=\"debian rhel\"\n", "el", "odd", "", "", 0, ""},
      {"arch is unknown", "ID=arch\nNAME=\"Arch Linux\"\n", "unknown", "arch", "Arch Linux", "", 0,
       ""},
      {"family test is case-sensitive", "ID=Debian\n", "unknown", "Debian", "", "", 0, ""},
      {"version not a number", "ID=debian\nVERSION_ID=bookworm/sid\n", "debian", "debian", "",
       "bookworm/sid", 0, ""},
      {"single quotes", "ID='rocky'\nNAME='Rocky Linux'\n", "el", "rocky", "Rocky Linux", "", 0,
       ""},
      {"mixed and doubled quotes", "ID=\"'debian'\"\nNAME='\"Debian\"\n", "debian", "debian",
       "Debian", "", 0, ""},
      {"inner quotes kept", "NAME=\"a \"b\" c\"\n", "unknown", "", "a \"b\" c", "", 0, ""},
      {"comments, blanks, spaces, CRLF, no =, later key wins",
       "# ID=fedora\n\n  ID=first  \r\nnonsense\nID=debian\r\nVERSION_ID=x=1\n", "debian", "debian",
       "", "x=1", 0, ""},
      {"last line without line feed", "NAME=Foo\nID=rocky", "el", "rocky", "Foo", "", 0, ""},
      {"empty file", "", "unknown", "", "", "", 0, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Detection d = detectFrom(dir.WriteFile("os-release", c.content));
    // Odd content is never an error here: even the empty file has to come back without one.
    EXPECT_FALSE(d.err.has_value());
    EXPECT_EQ(d.os.Family, c.family);
    EXPECT_EQ(d.os.ID, c.id);
    EXPECT_EQ(d.os.Name, c.name);
    EXPECT_EQ(d.os.VersionID, c.version_id);
    EXPECT_EQ(d.os.Major, c.major);
    EXPECT_EQ(d.os.PrettyName, c.pretty);
  }
}

TEST(OSDetect, VersionAndKernelFacts) {
  TempDir dir;
  Detection d = detectFrom(dir.WriteFile("os-release", "ID=debian\nVERSION=\"12 (bookworm)\"\n"));
  ASSERT_FALSE(d.err.has_value());
  EXPECT_EQ(d.os.Version, "12 (bookworm)");
  // The expected values are asked of the running kernel, so the test holds on any machine and
  // architecture.
  struct utsname uts;
  ASSERT_EQ(::uname(&uts), 0);
  EXPECT_EQ(d.os.Kernel, uts.release);
  EXPECT_EQ(d.os.Arch, uts.machine);
  EXPECT_FALSE(d.os.Hostname.empty());
}

TEST(OSDetect, MissingFileGivesUnknownFactsAndOpenError) {
  TempDir dir;
  std::string path = dir.Path("nope");
  Detection d = detectFrom(path);
  ASSERT_TRUE(d.err.has_value());
  EXPECT_EQ(d.err->message(), "open " + path + ": no such file or directory");
  // Comparing with a default OS covers every field at once, so kernel facts or a host name filled
  // in despite the failed open would show up here.
  EXPECT_EQ(d.os, OS{});
  EXPECT_EQ(d.os.Family, "unknown");
}

TEST(OSDetect, OverlongLineStopsReadingAndKeepsWhatWasRead) {
  TempDir dir;
  // The NAME line is 5 + 71680 bytes long and stands between two short ones, which separates what
  // is read before it from what is lost after it.
  std::string content = "ID=debian\nNAME=" + std::string(70 * 1024, 'x') + "\nVERSION_ID=12\n";
  Detection d = detectFrom(dir.WriteFile("os-release", content));
  EXPECT_FALSE(d.err.has_value());
  EXPECT_EQ(d.os.ID, "debian");
  // The long value is dropped whole, not cut short, and VERSION_ID behind it is never reached.
  EXPECT_EQ(d.os.Name, "");
  EXPECT_EQ(d.os.VersionID, "");
}

TEST(OSNames, ByFamily) {
  struct Case {
    const char* family;
    const char* pkg;  // without /usr/bin/dnf
    const char* named;
    const char* sshd;
    const char* clamd;
    const char* crond;
  };
  const Case cases[] = {
      {"debian", "apt-get", "/etc/bind", "ssh", "clamav-daemon", "cron"},
      {"el", "yum", "/var/named", "sshd", "clamd", "crond"},
      {"unknown", "", "/var/named", "sshd", "clamd", "crond"},
  };
  TempDir root;  // an empty tree: no dnf, no mariadb unit
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    OS os;
    os.Family = c.family;
    EXPECT_EQ(internal::PackageManagerUnder(os, root.path()), c.pkg);
    EXPECT_EQ(os.NamedDir(), c.named);
    EXPECT_EQ(internal::ServiceNameUnder(os, "sshd", root.path()), c.sshd);
    EXPECT_EQ(internal::ServiceNameUnder(os, "clamd", root.path()), c.clamd);
    EXPECT_EQ(internal::ServiceNameUnder(os, "crond", root.path()), c.crond);
    EXPECT_EQ(internal::ServiceNameUnder(os, "mysqld", root.path()), "mysqld");
    // Names without a mapping, the empty one included, have to come back unchanged for every
    // family.
    for (const char* same : {"httpd", "named", "nginx", ""}) {
      EXPECT_EQ(internal::ServiceNameUnder(os, same, root.path()), same);
    }
  }
}

TEST(OSNames, DnfWhenInstalled) {
  TempDir root;
  root.WriteFile("usr/bin/dnf", "", 0755);
  OS el;
  el.Family = "el";
  EXPECT_EQ(internal::PackageManagerUnder(el, root.path()), "dnf");
  // The same tree still holds dnf, which shows that the family decides first and the probe matters
  // only for "el".
  OS deb;
  deb.Family = "debian";
  EXPECT_EQ(internal::PackageManagerUnder(deb, root.path()), "apt-get");
}

TEST(OSNames, MariaDBUnitInEitherDirectory) {
  for (const char* unit :
       {"usr/lib/systemd/system/mariadb.service", "etc/systemd/system/mariadb.service"}) {
    for (const char* family : {"debian", "el"}) {
      SCOPED_TRACE(std::string(unit) + " " + family);
      // A fresh tree for each combination, since a unit file left from the previous round would
      // let the next one pass whatever its own path is.
      TempDir root;
      root.WriteFile(unit, "[Unit]\n");
      OS os;
      os.Family = family;
      EXPECT_EQ(internal::ServiceNameUnder(os, "mysqld", root.path()), "mariadb");
      EXPECT_EQ(internal::ServiceNameUnder(os, "mariadb", root.path()), "mariadb");
    }
  }
}

TEST(OSJSON, FieldsInDeclarationOrder) {
  OS os{.Family = "el",
        .ID = "rocky",
        .Name = "Rocky Linux",
        .Version = "9.4 (Blue Onyx)",
        .VersionID = "9.4",
        .Major = 9,
        .PrettyName = "Rocky Linux 9.4",
        .Arch = "x86_64",
        .Kernel = "5.14.0",
        .Hostname = "h.example.com"};
  nlohmann::ordered_json j = os;
  // Comparing the dumped text, not the parsed values, is what makes the order of the fields count;
  // ordered_json keeps them as inserted.
  EXPECT_EQ(j.dump(),
            R"j({"family":"el","id":"rocky","name":"Rocky Linux","version":"9.4 (Blue Onyx)",)j"
            R"j("version_id":"9.4","major":9,"pretty_name":"Rocky Linux 9.4","arch":"x86_64",)j"
            R"j("kernel":"5.14.0","hostname":"h.example.com"})j");
}

}  // namespace
}  // namespace zorvik::platform
