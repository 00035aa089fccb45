/*
 * Builds the application's file paths and interns their texts in a process-long pool, so callers
 * get plain pointers they never free. SetUpPackageDirs fills a table with paths below the packages
 * root, and the run-time getters merely read that table, giving null until it has run. Fixed paths
 * are instead put through Env::RootPath and the pool on each call, so they follow a changed root
 * prefix while older pointers stay readable. Separate locks guard the pool and the application
 * name; the table has none, so set-up belongs before other threads read it. The remaining helpers
 * create folders and split or join paths.
 */
#include "foundation/PackagePaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "foundation/Env.h"
#include "foundation/FileOps.h"

namespace {

// Texts handed out by the getters: kept (never freed) so that every pointer stays valid to the end,
// even when tests change the root prefix or set the folders up again. Built on first use and never
// destroyed, so objects built before main or still running at exit may ask for paths too.
std::mutex g_poolLock;

const char* Keep(const std::string& text) {
  static std::set<std::string>* pool = new std::set<std::string>();
  std::lock_guard<std::mutex> guard(g_poolLock);
  // Set nodes never move, so c_str() stays fixed while other texts are inserted; a text already
  // present yields the stored copy, which keeps repeated getter calls from growing the pool.
  return pool->insert(text).first->c_str();
}

std::mutex g_nameLock;
const char* g_appName = nullptr;

enum PathIndex {
  kPackage,
  kCloud,
  kMeasures,
  kDataPush,
  kData,
  kTemp,
  kConfig,
  kVideoClips,
  kBacktrace,
  kBin,
  kLocalData,
  kBugReport,
  kCABundle,
  kPlatformCACert,
  kCACerts,
  kLegalNotice,
  kPathCount
};
const char* g_paths[kPathCount] = {nullptr};

}  // namespace

void SetAppName(const char* name) {
  std::lock_guard<std::mutex> guard(g_nameLock);
  // Keep takes the pool lock while the name lock is held; it never takes the name lock itself, so
  // the two cannot deadlock.
  g_appName = name ? Keep(name) : nullptr;
}

const char* GetAppName() {
  std::lock_guard<std::mutex> guard(g_nameLock);
  return g_appName;
}

void SetUpPackageDirs(const char* appName, const char* deviceName) {
  if (appName == nullptr || *appName == '\0') return;
  const std::string package = std::string(GetPackagesRoot()) + "/" + appName;
  auto below = [&package](const std::string& part) { return Keep(package + "/" + part); };
  g_paths[kPackage] = Keep(package);
  g_paths[kCloud] = below("Workdir/Cloud");
  g_paths[kMeasures] = below("Workdir/Measures");
  g_paths[kDataPush] = below("Workdir/DataPush");
  g_paths[kData] = below("Workdir/Data");
  g_paths[kTemp] = below("Workdir/Temp");
  g_paths[kConfig] = below("localdata/Config");
  g_paths[kVideoClips] = below("localdata/VideoClips");
  g_paths[kBacktrace] = below("Workdir/Backtrace");
  g_paths[kBin] = below("Bin");
  // A null device name leaves the path ending in "localdata/".
  g_paths[kLocalData] = below(std::string("localdata/") + (deviceName ? deviceName : ""));
  g_paths[kBugReport] = below("Workdir/DbgBugReport");
  g_paths[kCABundle] = below("Workdir/CACerts/CABundle.pem");
  g_paths[kPlatformCACert] = below("Workdir/CACerts/DOVivuvOZAvar.pem");
  g_paths[kCACerts] = below("Workdir/CACerts");
  // Reads the Bin entry, so it must come after that entry is set.
  g_paths[kLegalNotice] = Keep(std::string(g_paths[kBin]) + "/" + GetLegalNoticeName());

  // Only Bin is made here; every other folder is made by whoever writes into it.
  MakeDirs(g_paths[kBin]);
  // An existing link or file is left as it is.
  const std::string target = package + "/html/" + GetLegalNoticeName();
  // symlink does not check that its target exists, so the link can be made before the html folder
  // is filled.
  if (symlink(target.c_str(), g_paths[kLegalNotice]) != 0) {
    // Not reported: the start goes on without the link.
  }
}

const char* GetPackageDir() { return g_paths[kPackage]; }
const char* GetBinDir() { return g_paths[kBin]; }
const char* GetLegalNoticePath() { return g_paths[kLegalNotice]; }
const char* GetConfigDir() { return g_paths[kConfig]; }
const char* GetVideoClipsDir() { return g_paths[kVideoClips]; }
const char* GetLocalDataDir() { return g_paths[kLocalData]; }
const char* GetTempDir() { return g_paths[kTemp]; }
const char* GetDataDir() { return g_paths[kData]; }
const char* GetDataPushDir() { return g_paths[kDataPush]; }
const char* GetMeasuresDir() { return g_paths[kMeasures]; }
const char* GetCloudDir() { return g_paths[kCloud]; }
const char* GetBacktraceDir() { return g_paths[kBacktrace]; }
const char* GetBugReportDir() { return g_paths[kBugReport]; }
const char* GetCACertsDir() { return g_paths[kCACerts]; }
const char* GetCABundlePath() { return g_paths[kCABundle]; }
const char* GetPlatformCACertPath() { return g_paths[kPlatformCACert]; }

const char* RootedPath(const char* absolutePath) { return Keep(Env::RootPath(absolutePath ? absolutePath : "")); }

const char* GetPackagesRoot() { return RootedPath("/usr/local/packages"); }
const char* GetUsrLocal() { return RootedPath("/usr/local"); }
const char* GetSdCardMount() { return RootedPath("/var/spool/storage/SD_DISK"); }
const char* GetResolvConf() { return RootedPath("/etc/resolv.conf"); }
const char* GetMgmtCADir() { return RootedPath("/etc/certs/mgmt/ca"); }
const char* GetInstallBinDir() { return RootedPath("/nand/Vantrel/Bin"); }
const char* GetRegistryFilePath() { return RootedPath("/usr/VantrelRegistry"); }
const char* GetMainBinaryPath() { return RootedPath("/usr/Vantrel/Bin/main"); }
const char* GetDiaserConfigPath() { return RootedPath("/usr/Vantrel/Bin/Config/diaser_config"); }
const char* GetDiaserConfigTempPath() { return RootedPath("/usr/Vantrel/Bin/Config/diaser_config.temp"); }
const char* GetTimeCfgPath() { return RootedPath("/usr/Vantrel/Bin/Config/time.cfg"); }

const char* GetCABundleName() { return "CABundle.pem"; }
const char* GetLegalNoticeName() { return "legalnotice.txt"; }
const char* GetBackUpSubdir() { return "Workdir/BackUp"; }
const char* GetIncidentsSubdir() { return "Workdir/Incidents"; }

bool MakeDirs(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  struct stat st;
  // Any existing entry counts here, even a plain file; only a path that had to be created is
  // checked to be a directory.
  if (stat(path, &st) == 0) return true;
  CreateDirectoryPath(path);
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const char* StripVideoClipsDir(const char* path) {
  const char* folder = GetVideoClipsDir();
  if (path == nullptr || folder == nullptr) return nullptr;
  const size_t length = std::strlen(folder);
  // The slash test keeps a sibling such as "VideoClips2/a" from matching "VideoClips". Reading
  // path[length] is in bounds because the whole prefix matched, so at worst it is the terminator.
  // The folder followed by a bare slash gives an empty text, not null.
  if (std::strncmp(path, folder, length) != 0 || path[length] != '/') return nullptr;
  return path + length + 1;
}

char* JoinPathAlloc(const char* folder, int folderLength, const char* name) {
  if (folder == nullptr || name == nullptr || folderLength < 0) return nullptr;
  // Never read past the folder text, whatever length the caller claims.
  const size_t used = strnlen(folder, static_cast<size_t>(folderLength));
  // The slash and the terminator need two of the four extra bytes. With folder "/a/b", length 2
  // and name "c", used is 2 and the result is "/a/c".
  const size_t size = used + std::strlen(name) + 4;
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) return nullptr;
  std::snprintf(text, size, "%.*s/%s", static_cast<int>(used), folder, name);
  return text;
}
