// Where the application keeps its files: fixed platform paths and the package folders computed at start.
// Every path handed out here already carries the root prefix (Env::RootPath); names and relative parts do not.
#pragma once

// --- Application name and run-time package folders -------------------------------------------------

// Stores the application name (the base name of the program path); main() does it first.
void SetAppName(const char* name);
// The application name, null until SetAppName ran.
const char* GetAppName();

// Computes every run-time package path below the application's directory under the packages root, and
// makes sure the Bin folder and the legal-notice link exist. Called once by main(), before anything that
// needs a path. A null or empty name leaves the set as it was.
void SetUpPackageDirs(const char* appName, const char* deviceName);

// Run-time paths: null before SetUpPackageDirs. The texts live until the process ends.
const char* GetPackageDir();
const char* GetBinDir();
const char* GetLegalNoticePath();
const char* GetConfigDir();
const char* GetVideoClipsDir();
const char* GetLocalDataDir();
const char* GetTempDir();
const char* GetDataDir();
const char* GetDataPushDir();
const char* GetMeasuresDir();
const char* GetCloudDir();
const char* GetBacktraceDir();
const char* GetBugReportDir();
const char* GetCACertsDir();
const char* GetCABundlePath();
const char* GetPlatformCACertPath();

// --- Fixed paths (root prefix applied; valid until the process ends) -------------------------------

const char* GetPackagesRoot();          // /usr/local/packages
const char* GetUsrLocal();              // /usr/local
const char* GetSdCardMount();           // /var/spool/storage/SD_DISK
const char* GetResolvConf();            // /etc/resolv.conf
const char* GetMgmtCADir();             // /etc/certs/mgmt/ca
const char* GetInstallBinDir();         // /nand/Vantrel/Bin
const char* GetRegistryFilePath();      // /usr/VantrelRegistry, the settings store
const char* GetMainBinaryPath();        // /usr/Vantrel/Bin/main
const char* GetDiaserConfigPath();      // /usr/Vantrel/Bin/Config/diaser_config
const char* GetDiaserConfigTempPath();  // /usr/Vantrel/Bin/Config/diaser_config.temp
const char* GetTimeCfgPath();           // /usr/Vantrel/Bin/Config/time.cfg

// Names and parts relative to the package directory (no prefix).
const char* GetCABundleName();     // CABundle.pem
const char* GetLegalNoticeName();  // legalnotice.txt
const char* GetBackUpSubdir();     // Workdir/BackUp
const char* GetIncidentsSubdir();  // Workdir/Incidents

// Returns the root-prefixed form of an absolute path as a text that lives until the process ends.
const char* RootedPath(const char* absolutePath);

// --- Folder helpers ---------------------------------------------------------------------------------

// True when the path exists or every missing folder along it was created (mode 0777 less the umask).
bool MakeDirs(const char* path);
// The part of path behind "<video-clip folder>/", or null when the path is not inside that folder.
const char* StripVideoClipsDir(const char* path);
// New text "folder/name" made of the first folderLength characters of folder; the caller frees it (free).
char* JoinPathAlloc(const char* folder, int folderLength, const char* name);
