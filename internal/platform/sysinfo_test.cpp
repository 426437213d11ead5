/*
 * Runs the readers on small fixture trees and compares whole results. A test writes the files it
 * needs into a fresh temporary directory and passes that directory as the /proc root, so the
 * expected values are exact and do not depend on the host. The filesystem test also needs real
 * directories, because sizes come from the statistics call and not from the mounts text. The last
 * test reads the real /proc and can check only relations that hold on a running Linux host.
 */
#include "internal/platform/sysinfo.h"

#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <nlohmann/json.hpp>
#include <set>

#include "testing/tempdir.h"

namespace zorvik::platform {
namespace {

using zorvik::testing::TempDir;

TEST(SysinfoLoad, Fixtures) {
  // Bad input here still gives a successful read. A number that does not parse costs only its own
  // field, so "x 1.5 y" keeps 1.5, while "1 2 3" with no fourth field drops even the averages that
  // would parse.
  struct Case {
    std::string_view name, loadavg;
    Load want;
  } cases[] = {
      {"normal", "0.52 0.58 0.59 3/412 12345\n", {0.52, 0.58, 0.59, 3, 412, 2}},
      {"bad numbers", "x 1.5 y a/b 1\n", {0, 1.5, 0, 0, 0, 2}},
      {"no slash", "1 2 3 7 9\n", {1, 2, 3, 0, 0, 2}},
      {"too few fields", "1 2 3\n", {0, 0, 0, 0, 0, 2}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.WriteFile("loadavg", c.loadavg);
    // The processor count comes from this second file under the same root. Its two "processor"
    // lines are why each row expects 2 CPUs, even where the load text is unusable.
    dir.WriteFile("cpuinfo", "processor\t: 0\nprocessor\t: 1\n");
    auto l = ReadLoad(dir.path());
    ASSERT_TRUE(l.has_value()) << c.name;
    EXPECT_EQ(*l, c.want) << c.name;
  }
}

TEST(SysinfoLoad, MissingFile) {
  TempDir dir;
  auto l = ReadLoad(dir.path());
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().message(), "open " + dir.Path("loadavg") + ": no such file or directory");
}

TEST(SysinfoCPU, CountAndInfo) {
  TempDir dir;
  // The same missing file gives a fallback here and an error below: the count must stay usable as
  // a divisor, so it never drops to 0.
  EXPECT_EQ(CPUCount(dir.path()), 1);  // no cpuinfo
  EXPECT_FALSE(ReadCPUInfo(dir.path()).has_value());

  dir.WriteFile("cpuinfo", "vendor_id\t: x\n");
  EXPECT_EQ(CPUCount(dir.path()), 1);  // no processor line

  // The first processor has a blank model and a zero clock, so both are taken from the second. The
  // third must not replace them with "Other" and 1200, yet it still counts towards the 3 cores.
  // The flags line carries a second colon.
  dir.WriteFile("cpuinfo",
                "processor\t: 0\n"
                "model name\t: \n"
                "cpu MHz\t\t: 0.000\n"
                "\n"
                "processor\t: 1\n"
                "model name\t: Example CPU @ 2.40GHz\n"
                "cpu MHz\t\t: 2400.5\n"
                "flags\t\t: fpu: vme\n"
                "processor\t: 2\n"
                "model name\t: Other\n"
                "cpu MHz\t\t: 1200\n");
  EXPECT_EQ(CPUCount(dir.path()), 3);
  auto info = ReadCPUInfo(dir.path());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, (CPUInfo{"Example CPU @ 2.40GHz", 3, 2400.5}));
}

TEST(SysinfoMemory, Fixture) {
  TempDir dir;
  // "SwapCached" and the indented " Cached" must not match "Cached": if either did, the 2000 kB
  // would be overwritten with 7 or 9999. The unparsable SwapTotal gives 0 without failing the
  // read.
  dir.WriteFile("meminfo",
                "MemTotal:        8000 kB\n"
                "MemFree:         1000 kB\n"
                "MemAvailable:    4000 kB\n"
                "Buffers:          100 kB\n"
                "Cached:          2000 kB\n"
                "SwapCached:         7 kB\n"
                "SwapTotal:       bad kB\n"
                "SwapFree:         512 kB\n"
                " Cached:         9999 kB\n");  // the key is not trimmed
  auto m = ReadMemory(dir.path());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(
      *m, (Memory{8000 * 1024, 1000 * 1024, 4000 * 1024, 100 * 1024, 2000 * 1024, 0, 512 * 1024}));
}

TEST(SysinfoUptime, Fixtures) {
  TempDir dir;
  EXPECT_FALSE(ReadUptime(dir.path()).has_value());
  dir.WriteFile("uptime", "12345.67 99.0\n");
  // 12345.67 seconds times 1,000,000,000 is 12,345,670,000,000 nanoseconds. The comparison is
  // exact, so the conversion may not be off by even one.
  EXPECT_EQ(*ReadUptime(dir.path()), std::chrono::nanoseconds(12345670000000));
  // An empty file has no first field, which counts as a successful read of 0, unlike the missing
  // file above.
  dir.WriteFile("uptime", "");
  EXPECT_EQ(*ReadUptime(dir.path()), std::chrono::nanoseconds(0));
  dir.WriteFile("uptime", "soon\n");
  EXPECT_EQ(*ReadUptime(dir.path()), std::chrono::nanoseconds(0));
}

TEST(SysinfoMounts, Unescape) {
  EXPECT_EQ(internal::UnescapeMount("/mnt/my\\040disk"), "/mnt/my disk");
  // Octal 011 is 9 (tab), 134 is 92 (backslash) and 012 is 10 (line feed).
  EXPECT_EQ(internal::UnescapeMount("a\\011b\\134c\\012"), "a\tb\\c\n");
  // Two digits are too few for an escape, so the backslash and what follows stay as they are.
  EXPECT_EQ(internal::UnescapeMount("keep\\04"), "keep\\04");
  // Neither "\x41" nor a backslash at the very end is followed by three octal digits, so both are
  // kept.
  EXPECT_EQ(internal::UnescapeMount("keep\\x41\\"), "keep\\x41\\");
}

TEST(SysinfoFilesystems, Fixture) {
  TempDir dir;
  // The mount points must exist or the statistics call would drop them. They all lie in one
  // temporary tree, so the devices and types differ only in the text written below.
  std::string a = dir.MkdirAll("a");
  std::string bind = dir.MkdirAll("bind");
  std::string o1 = dir.MkdirAll("o1");
  std::string o2 = dir.MkdirAll("o2");
  std::string blank = dir.MkdirAll("with blank");
  std::string second = dir.MkdirAll("second");
  std::string t = dir.MkdirAll("t");
  std::string root = dir.path();
  // The failed "/missing" line must not mark /dev/sdd1 as seen, or the following line would be
  // dropped as a bind mount. The last two lines have too few fields for a mount and are skipped.
  dir.WriteFile("proc/mounts",
                "/dev/sda1 " + a + " ext4 rw,relatime 0 0\n" + "/dev/sda1 " + bind +
                    " ext4 rw,relatime 0 0\n" +  // bind mount: listed once
                    "overlay " + o1 + " overlay rw 0 0\n" + "overlay " + o2 +
                    " overlay rw 0 0\n" +               // overlay may repeat
                    "tmpfs " + t + " tmpfs rw 0 0\n" +  // pseudo type
                    "proc /proc proc rw 0 0\n" +
                    "/dev/sdb1 /proc ext4 rw 0 0\n" +  // real paths, left out by prefix
                    "/dev/sdb2 /sys ext4 rw 0 0\n" + "/dev/sdb3 /dev ext4 rw 0 0\n" + "/dev/sdc1 " +
                    root + "/with\\040blank xfs rw 0 0\n" + "/dev/sdd1 " + root +
                    "/missing ext4 rw 0 0\n" +                  // statfs fails
                    "/dev/sdd1 " + second + " ext4 rw 0 0\n" +  // so the device is new
                    "short line\n" + "\n");
  auto fs = ReadFilesystems(dir.Path("proc"));
  ASSERT_TRUE(fs.has_value()) << fs.error().message();

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : *fs) got.emplace_back(f.Device, f.Mount);
  // Order matters, since the result follows the file. The fourth entry holds the decoded path with
  // a real blank.
  std::vector<std::pair<std::string, std::string>> want = {
      {"/dev/sda1", a},     {"overlay", o1},       {"overlay", o2},
      {"/dev/sdc1", blank}, {"/dev/sdd1", second},
  };
  EXPECT_EQ(got, want);

  struct statfs st;
  // Block and inode totals stay put between two calls, so they are compared exactly. Usage can
  // change in between as other programs write, so it is only checked against its bounds.
  ASSERT_EQ(::statfs(a.c_str(), &st), 0);
  const Filesystem& f = (*fs)[0];
  uint64_t bs = static_cast<uint64_t>(st.f_bsize);
  EXPECT_EQ(f.Type, "ext4");
  EXPECT_EQ(f.Total, bs * st.f_blocks);
  EXPECT_EQ(f.InodeTotal, st.f_files);
  EXPECT_LE(f.Used, f.Total);
  EXPECT_GE(f.Percent, 0);
  EXPECT_LE(f.Percent, 100);
  // The type comes from the mounts line: this directory lies in the same tree as the first entry,
  // which reads "ext4".
  EXPECT_EQ((*fs)[3].Type, "xfs");
}

TEST(SysinfoFilesystems, MissingMounts) {
  TempDir dir;
  auto fs = ReadFilesystems(dir.path());
  ASSERT_FALSE(fs.has_value());
  EXPECT_TRUE(fs.error().Errno() == ENOENT);
}

TEST(SysinfoJSON, KeysAndWholeFloats) {
  // Comparing the dumped text fixes the key order and the number form together: 1.0 must appear as
  // 1, while 0.5 keeps its fraction.
  nlohmann::ordered_json j = Load{0.5, 1, 0, 3, 412, 4};
  EXPECT_EQ(j.dump(), R"({"load1":0.5,"load5":1,"load15":0,"running":3,"total":412,"cpus":4})");
  // Seven different values, so two swapped keys would show.
  j = Memory{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(
      j.dump(),
      R"({"total":1,"free":2,"available":3,"buffers":4,"cached":5,"swap_total":6,"swap_free":7})");
  j = CPUInfo{"M", 2, 0};
  EXPECT_EQ(j.dump(), R"({"model":"M","cores":2,"mhz":0})");
  j = Filesystem{"/dev/x", "/", "ext4", 10, 4, 6, 40, 8, 2};
  EXPECT_EQ(j.dump(),
            R"({"device":"/dev/x","mount":"/","type":"ext4","total":10,"used":4,"available":6,)"
            R"("percent":40,"inode_total":8,"inode_used":2})");
}

// The live /proc of this machine.
TEST(SysinfoLive, ReadsThisHost) {
  auto load = ReadLoad();
  ASSERT_TRUE(load.has_value()) << load.error().message();
  EXPECT_GE(load->CPUs, 1);
  EXPECT_GE(load->Total, 1);

  auto cpu = ReadCPUInfo();
  ASSERT_TRUE(cpu.has_value());
  // Where cpuinfo has no "processor" key, Cores is 0 but the count falls back to 1, so 0 is mapped
  // to 1 before comparing.
  EXPECT_EQ(cpu->Cores == 0 ? 1 : cpu->Cores, CPUCount());

  auto mem = ReadMemory();
  ASSERT_TRUE(mem.has_value());
  EXPECT_GT(mem->Total, 0u);
  EXPECT_LE(mem->Free, mem->Total);

  auto up = ReadUptime();
  ASSERT_TRUE(up.has_value());
  EXPECT_GT(up->count(), 0);

  auto fs = ReadFilesystems();
  ASSERT_TRUE(fs.has_value()) << fs.error().message();
  std::set<std::string> devices;
  // The list may be empty, for instance in a container with only special mounts, and the loop then
  // checks nothing.
  for (const auto& f : *fs) {
    EXPECT_GT(f.Total, 0u) << f.Mount;
    EXPECT_NE(f.Type, "proc");
    EXPECT_NE(f.Type, "tmpfs");
    EXPECT_FALSE(f.Mount.starts_with("/proc")) << f.Mount;
    // Overlay mounts share one device name and may repeat. For other devices a failed insert means
    // a duplicate got through.
    if (f.Device != "overlay") {
      EXPECT_TRUE(devices.insert(f.Device).second) << f.Device;
    }
  }
}

}  // namespace
}  // namespace zorvik::platform
