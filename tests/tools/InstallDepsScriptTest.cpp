// scripts/install-deps.sh against stand-ins for dpkg-query, dpkg-deb, apt-get, apt-cache, systemctl, service and sudo
// (tests/fixtures/install-deps), which record every call: it installs only what the chosen use lacks, upgrades an
// installed package only where a new one needs it and names it first, touches only the services its own install
// brought, never installs chrony over the host's time daemon, and runs beside another run or apt-get, waiting its
// turn within a bound.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"

namespace {

std::string SourceRoot() { return std::string(CURBWARDEN_FIXTURES) + "/../.."; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::set<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return std::set<std::string>(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
}

// A host made of files: the stand-ins' state and a root for the host paths the script looks at.
class InstallDeps : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = root_.Path() + "/state";
    host_ = root_.Path() + "/host";
    for (const std::string& folder : {state_, state_ + "/brings", host_, host_ + "/usr", host_ + "/usr/sbin"}) {
      ASSERT_EQ(0, mkdir(folder.c_str(), 0755)) << folder;
    }
  }

  void Write(const std::string& name, const std::string& text) { std::ofstream(state_ + "/" + name) << text; }
  void Installed(const std::string& name, const std::string& provides = "") {
    std::ofstream(state_ + "/installed", std::ios::app) << name << "\tii \t" << provides << "\n";
  }

  // Runs the script with the given profile; its exit status. The calls of this run are in Calls().
  int Run(const std::string& profile) {
    std::remove((state_ + "/calls").c_str());
    return RunBeside(profile, "peers", "out");
  }
  // Runs the script as a tree whose peers folder and output are the files named under the test's folder, keeping the
  // calls of runs before; the user's cache folder is the test's "cache".
  int RunBeside(const std::string& profile, const std::string& peers, const std::string& out,
                const std::string& env = "") {
    const std::string command = "env PATH=" + SourceRoot() + "/tests/fixtures/install-deps:\"$PATH\" FAKE_STATE=" +
                                state_ + " CURBWARDEN_ROOT=" + host_ + " CURBWARDEN_PEERS=" + root_.Path() + "/" +
                                peers + " XDG_CACHE_HOME=" + root_.Path() + "/cache " + env + " bash " + SourceRoot() +
                                "/scripts/install-deps.sh " + profile + " > " + root_.Path() + "/" + out + " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<std::string> Calls() { return Lines(Read(state_ + "/calls")); }
  std::string Output(const std::string& out = "out") { return Read(root_.Path() + "/" + out); }
  size_t CallsStarting(const std::string& start) {
    const std::vector<std::string> calls = Calls();
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(start, 0) == 0; });
  }
  // The packages of this run's "apt-get install"; empty when it installed nothing.
  std::set<std::string> InstalledNow() {
    for (const std::string& call : Calls()) {
      if (call.rfind("apt-get install ", 0) != 0) continue;
      std::set<std::string> packages;
      for (const std::string& word : Words(call.substr(16))) {
        if (word[0] != '-') packages.insert(word);
      }
      return packages;
    }
    return {};
  }
  // The calls that name a service (systemctl and service, but the listing of unit files).
  std::vector<std::string> ServiceCalls() {
    std::vector<std::string> calls;
    for (const std::string& call : Calls()) {
      if ((call.rfind("systemctl ", 0) == 0 && call.find("list-unit-files") == std::string::npos) ||
          call.rfind("service ", 0) == 0) {
        calls.push_back(call);
      }
    }
    return calls;
  }

  TempRoot root_;
  std::string state_;
  std::string host_;
};

const std::vector<std::string> kTestOnly = {"chromium", "python3-pil",     "nginx",          "chrony",
                                            "wrk",      "apache2-utils",   "clang",          "python3-pyftpdlib",
                                            "openssl",  "libbenchmark-dev", "libmodbus-dev"};

// The demo gets what it builds and runs, the tests the rest; a second run of either on the same host calls nothing
// but dpkg-query: no apt-get, and no service is stopped or disabled.
TEST_F(InstallDeps, TheDemoInstallsWhatItBuildsAndRunsAndASecondRunChangesNothing) {
  ASSERT_EQ(0, Run("demo")) << Output();
  const std::set<std::string> demo = InstalledNow();
  for (const char* needed : {"cmake", "g++", "libgtest-dev", "libglib2.0-dev", "libcurl4-openssl-dev", "dbus-daemon",
                             "dbus-bin", "curl", "iproute2"}) {
    EXPECT_EQ(1u, demo.count(needed)) << needed;
  }
  for (const std::string& testOnly : kTestOnly) EXPECT_EQ(0u, demo.count(testOnly)) << testOnly;
  EXPECT_TRUE(ServiceCalls().empty());
  ASSERT_EQ(0, Run("demo")) << Output();
  EXPECT_EQ(std::vector<std::string>{"dpkg-query -W -f=${Package}\\t${db:Status-Abbrev}\\t${Provides}\\n"}, Calls());

  ASSERT_EQ(0, Run("test")) << Output();
  const std::set<std::string> tests = InstalledNow();
  for (const std::string& testOnly : kTestOnly) EXPECT_EQ(1u, tests.count(testOnly)) << testOnly;
  for (const std::string& package : tests) EXPECT_EQ(0u, demo.count(package)) << package << " installed twice";
  ASSERT_EQ(0, Run("test")) << Output();
  EXPECT_EQ(1u, Calls().size()) << Output();
  EXPECT_NE(0, Run("everything"));
}

// A service that came with this run's packages is stopped and disabled, also when apt-get fails part-way (the
// script then ends with apt-get's status); one that was there before (the user's own nginx unit, the host's time
// daemon) is never named in a call, also when its package is installed now.
TEST_F(InstallDeps, StopsAndDisablesOnlyTheServicesItsOwnInstallBrought) {
  const struct {
    const char* what;
    bool systemdRuns;
    std::string unitsBefore;
    int aptStatus;                      // what "apt-get install" ends with
    std::vector<std::string> expected;  // the calls that name a service
  } cases[] = {
      {"nginx new, no systemd", false, "ssh\n", 0, {"systemctl disable nginx", "service nginx stop"}},
      {"nginx new, systemd", true, "ssh\n", 0, {"systemctl disable nginx", "systemctl stop nginx"}},
      {"the user's own nginx unit", true, "ssh\nnginx\n", 0, {}},
      {"nginx new, apt-get fails part-way", true, "ssh\n", 100, {"systemctl disable nginx", "systemctl stop nginx"}},
      {"nginx new, no systemd, apt-get fails", false, "ssh\n", 1, {"systemctl disable nginx", "service nginx stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((state_ + "/installed").c_str());
    std::remove((state_ + "/fail").c_str());
    if (c.aptStatus != 0) Write("fail", std::to_string(c.aptStatus));
    Write("units", c.unitsBefore);
    Write("brings/nginx", "nginx\n");
    const std::string systemd = host_ + "/run/systemd/system";
    ASSERT_EQ(0, std::system(((c.systemdRuns ? "mkdir -p " : "rm -rf ") + systemd).c_str()));
    ASSERT_EQ(c.aptStatus, Run("test")) << Output();
    EXPECT_EQ(1u, InstalledNow().count("nginx"));
    EXPECT_EQ(c.expected, ServiceCalls());
    // The policy that kept the services from starting while installing is gone again.
    struct stat info {};
    EXPECT_NE(0, stat((host_ + "/usr/sbin/policy-rc.d").c_str(), &info));
  }
}

// With systemd-timesyncd (or another time daemon) installed, chrony is not installed, as apt would remove the
// daemon: its chronyd is unpacked for the tests, once, with the libraries it needs. Without one, chrony is
// installed and its new service stopped and disabled.
TEST_F(InstallDeps, NeverReplacesTheHostsTimeDaemon) {
  Installed("systemd-timesyncd", "time-daemon");
  Write("units", "systemd-timesyncd\n");
  Write("brings/chrony", "chrony\n");
  Write("depends", "adduser, libedit2 (>= 2.11-20080614-0), libseccomp2 (>= 2.4.3-1~) | libseccomp-alt, libc6:any\n");
  ASSERT_EQ(0, Run("test")) << Output();
  std::set<std::string> now = InstalledNow();
  EXPECT_EQ(0u, now.count("chrony"));
  for (const char* library : {"adduser", "libedit2", "libseccomp2", "libc6"}) EXPECT_EQ(1u, now.count(library));
  const std::vector<std::string> calls = Calls();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "apt-get download -qq chrony"));
  for (const std::string& call : calls) EXPECT_EQ(std::string::npos, call.find("timesyncd")) << call;
  struct stat info {};
  EXPECT_EQ(0, stat((root_.Path() + "/peers/chrony/usr/sbin/chronyd").c_str(), &info));
  EXPECT_NE(std::string::npos, Output().find("chrony would replace systemd-timesyncd")) << Output();
  ASSERT_EQ(0, Run("test")) << Output();
  EXPECT_EQ(1u, Calls().size()) << Output();

  std::remove((state_ + "/installed").c_str());
  Write("units", "");
  ASSERT_EQ(0, Run("test")) << Output();
  EXPECT_EQ(1u, InstalledNow().count("chrony"));
  const std::vector<std::string> services = ServiceCalls();
  EXPECT_NE(services.end(), std::find(services.begin(), services.end(), "systemctl disable chrony"));
}

// Two trees' make test at once on a host where chrony would replace the time daemon (two fresh clones): the second
// waits for the first and then finds chronyd in the user's cache, so apt-get's lists are refreshed and chrony fetched
// once, and both pass (before, the second's "apt-get update" failed on the lock the first held). A third tree later
// runs no apt-get at all. A peers folder "chrony" that is no unpacked chronyd is left as it is, and the run fails.
TEST_F(InstallDeps, TwoTreesAtOnceFetchChronydOnceAndBothPass) {
  Installed("systemd-timesyncd", "time-daemon");
  Write("depends", "libedit2 (>= 2.11-20080614-0), libc6\n");
  Write("update-seconds", "1");
  int status[2] = {-1, -1};
  std::thread second([&] { status[1] = RunBeside("test", "b/peers", "b.out"); });
  status[0] = RunBeside("test", "a/peers", "a.out");
  second.join();
  EXPECT_EQ(0, status[0]) << Output("a.out");
  EXPECT_EQ(0, status[1]) << Output("b.out");
  EXPECT_EQ(1u, CallsStarting("apt-get update")) << Read(state_ + "/calls");
  EXPECT_EQ(1u, CallsStarting("apt-get download")) << Read(state_ + "/calls");
  EXPECT_EQ(1u, CallsStarting("apt-get install")) << Read(state_ + "/calls");
  for (const char* tree : {"a", "b"}) {
    EXPECT_EQ(0, access((root_.Path() + "/" + tree + "/peers/chrony/usr/sbin/chronyd").c_str(), X_OK)) << tree;
  }

  std::remove((state_ + "/calls").c_str());
  ASSERT_EQ(0, RunBeside("test", "c/peers", "c.out")) << Output("c.out");
  EXPECT_EQ(1u, Calls().size()) << Read(state_ + "/calls");
  EXPECT_EQ(0, access((root_.Path() + "/c/peers/chrony/usr/sbin/chronyd").c_str(), X_OK));

  ASSERT_EQ(0, std::system(("mkdir -p " + root_.Path() + "/d/peers/chrony").c_str()));
  Write("../d/peers/chrony/notes", "mine\n");
  EXPECT_EQ(1, RunBeside("test", "d/peers", "d.out"));
  EXPECT_NE(std::string::npos, Output("d.out").find("d/peers/chrony holds no usr/sbin/chronyd, and it is left as it is"))
      << Output("d.out");
  EXPECT_EQ("mine\n", Read(root_.Path() + "/d/peers/chrony/notes"));
}

// While another program holds the package tools' lock (here this test, on dpkg's), the script says so, naming the
// lock and its holder, and waits; it installs once the lock is free, or gives up at its bound having installed
// nothing.
TEST_F(InstallDeps, WaitsForThePackageToolsLockWithinItsBound) {
  const struct {
    const char* what;
    int boundSeconds;
    bool released;  // once the script says it waits
    int status;
  } cases[] = {{"freed while it waits", 120, true, 0}, {"held past the bound", 1, false, 1}};
  ASSERT_EQ(0, std::system(("mkdir -p " + host_ + "/var/lib/dpkg").c_str()));
  const std::string waits = "install-deps: waiting for the package tools' lock /var/lib/dpkg/lock-frontend, held by " +
                            Read("/proc/self/comm").substr(0, Read("/proc/self/comm").size() - 1) + ", pid " +
                            std::to_string(getpid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((state_ + "/installed").c_str());
    std::remove((state_ + "/calls").c_str());
    std::remove((root_.Path() + "/out").c_str());
    const int lock = open((host_ + "/var/lib/dpkg/lock-frontend").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(0, flock(lock, LOCK_EX | LOCK_NB));
    int status = -1;
    std::thread run([&] {
      status = RunBeside("demo", "peers", "out", "INSTALL_DEPS_LOCK_WAIT=" + std::to_string(c.boundSeconds));
    });
    // Said once the script has looked at what is installed: seconds on a loaded machine.
    bool told = false;
    for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !told && std::chrono::steady_clock::now() < limit;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      told = Output().find(waits) != std::string::npos;
    }
    if (c.released) close(lock);
    run.join();
    if (!c.released) close(lock);
    EXPECT_TRUE(told) << Output();
    EXPECT_EQ(c.status, status) << Output();
    EXPECT_EQ(c.released ? 1u : 0u, CallsStarting("apt-get install")) << Output();
    EXPECT_EQ(c.released, Output().find("gave up after") == std::string::npos) << Output();
  }
}

// An installed package is upgraded only where a new one needs a newer version of it. A new package that goes with an
// installed one it would upgrade (a library's -dev package, whose version must match) is taken in the installed
// version when the archive has it, the host's own preferences kept beside that pin; the upgrades left are named
// before apt-get installs anything.
TEST_F(InstallDeps, UpgradesOnlyWhatANewPackageNeedsAndNamesItFirst) {
  const std::string dbus = "Inst libdbus-1-3 [1.14-u1] (1.14-u2 Debian-Security:12/oldstable-security [amd64])\n";
  const std::string dbusDev = "Inst libdbus-1-dev (1.14-u2 Debian-Security:12/oldstable-security [amd64])\n";
  const std::string dbusDevKept = "Inst libdbus-1-dev (1.14-u1 Debian:12.15/oldstable [amd64])\n";
  const std::string tiff = "Inst libtiff6 [4.5-u2] (4.5-u5 Debian-Security:12/oldstable-security [amd64])\n"
                           "Inst libtiff-dev (4.5-u5 Debian-Security:12/oldstable-security [amd64])\n";
  const std::map<std::string, std::string> madison = {
      {"libdbus-1-dev", "libdbus-1-dev | 1.14-u2 | http://security bookworm-security/main amd64 Packages\n"
                        "libdbus-1-dev | 1.14-u1 | http://deb bookworm/main amd64 Packages\n"},
      {"libtiff-dev", "libtiff-dev | 4.5-u5 | http://security bookworm-security/main amd64 Packages\n"}};
  const std::string pin = "Package: libdbus-1-dev\nPin: version 1.14-u1\nPin-Priority: 990\n";
  const struct {
    const char* what;
    std::string plan;           // apt-get's plan as asked
    std::string pinnedPlan;     // and with the pins
    int pinnedStatus;
    bool asksPinnedPlan;
    bool installsWithPins;
    std::vector<std::string> named;  // the upgrades said before the install
  } cases[] = {
      {"only new packages", "Inst libfoo-dev (2.0 Debian:12.15/oldstable [amd64])\n", "", 0, false, false, {}},
      {"a -dev package taken in its installed library's version", dbus + dbusDev, dbusDevKept, 0, true, true, {}},
      {"the installed version gone from the archive", tiff, "", 0, false, false, {"libtiff6 4.5-u2 -> 4.5-u5"}},
      {"one upgrade avoided, one left", dbus + dbusDev + tiff, tiff + dbusDevKept, 0, true, true,
       {"libtiff6 4.5-u2 -> 4.5-u5"}},
      {"apt-get cannot plan with the pin", dbus + dbusDev, "", 100, true, false, {"libdbus-1-3 1.14-u1 -> 1.14-u2"}},
  };
  ASSERT_EQ(0, mkdir((state_ + "/madison").c_str(), 0755));
  for (const auto& entry : madison) Write("madison/" + entry.first, entry.second);
  ASSERT_EQ(0, std::system(("mkdir -p " + host_ + "/etc/apt").c_str()));
  const std::string hostPreferences = "Package: nginx\nPin: release a=bookworm\nPin-Priority: 700\n";
  std::ofstream(host_ + "/etc/apt/preferences") << hostPreferences;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* file : {"installed", "simulate", "simulate-pinned", "simulate-pinned.status",
                             "planned-preferences", "installed-preferences"}) {
      std::remove((state_ + "/" + file).c_str());
    }
    Write("simulate", c.plan);
    Write("simulate-pinned", c.pinnedPlan);
    Write("simulate-pinned.status", std::to_string(c.pinnedStatus));
    ASSERT_EQ(0, Run("demo")) << Output();
    EXPECT_FALSE(InstalledNow().empty());
    const std::string planned = Read(state_ + "/planned-preferences");
    EXPECT_EQ(c.asksPinnedPlan, !planned.empty()) << planned;
    if (c.asksPinnedPlan) {
      EXPECT_EQ(0u, planned.find(hostPreferences)) << planned;
      EXPECT_NE(std::string::npos, planned.find(pin)) << planned;
      EXPECT_EQ(std::string::npos, planned.find("libtiff")) << planned;
    }
    EXPECT_EQ(c.installsWithPins, Read(state_ + "/installed-preferences") == planned && !planned.empty());
    EXPECT_EQ(c.installsWithPins, Output().find("taking libdbus-1-dev=1.14-u1") != std::string::npos) << Output();
    const std::string output = Output();
    const size_t install = output.find("(apt-get install runs)");
    ASSERT_NE(std::string::npos, install) << output;
    const size_t said = output.find("apt-get also upgrades these installed packages");
    EXPECT_EQ(c.named.empty(), said == std::string::npos) << output;
    if (said != std::string::npos) {
      EXPECT_LT(said, install) << output;
    }
    for (const std::string& upgrade : c.named) {
      const size_t at = output.find("install-deps:   " + upgrade + "\n");
      EXPECT_LT(at, install) << upgrade << " not named before the install:\n" << output;
    }
    size_t listed = 0;
    const std::string entry = "install-deps:   ";
    for (size_t at = output.find(entry); at != std::string::npos; at = output.find(entry, at + 1)) ++listed;
    EXPECT_EQ(c.named.size(), listed) << output;
  }
}

}  // namespace
