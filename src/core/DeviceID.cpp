/*
 * Keeps the device's identity and describes it, with its storage and software version, as status
 * tags, XML and small files in the temporary folder. Initialize fills the stored fields, which
 * share one mutex; file access, kernel calls and XML rendering happen outside that lock, and text
 * getters return copies. Storage figures are not stored: each query probes the mount again, and
 * CheckStorageAlarms passes the results to three alarm sources. The free functions work without a
 * DeviceID object; they look up mounts, search a file by pattern and build the version
 * information.
 */
#include "core/DeviceID.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/AlarmRule.h"
#include "core/EthernetPlatform.h"
#include "core/NetworkSettings.h"
#include "core/StatusTagHooks.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogContext.h"
#include "foundation/Md5.h"
#include "foundation/PackagePaths.h"
#include "foundation/XRegex.h"

namespace {

// Creates the temporary folder on the way, so callers can write at once. The result is empty when
// no such folder is configured; WriteTempFile then writes nothing.
std::string TempFile(const char* name) {
  const char* dir = GetTempDir();
  if (!dir) return std::string();
  MakeDirs(dir);
  return std::string(dir) + "/" + name;
}

void WriteTempFile(const char* name, const std::string& text) {
  const std::string path = TempFile(name);
  if (!path.empty()) ReplaceFileContents(path.c_str(), text.data(), text.size(), ".temp");
}

// The text is in UTC whatever the local time zone: 0 seconds gives "1970/01/01 00:00:00".
std::string FormatDate(time_t seconds) {
  struct tm t;
  gmtime_r(&seconds, &t);
  char text[96];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string KernelText() {
  struct utsname names;
  if (uname(&names) != 0) return std::string();
  std::string text = std::string(names.release) + " " + names.version;
  if (text.size() > 127) text.resize(127);
  return text;
}

bool StatvfsProbe(const std::string& path, StorageFigures* figures) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return false;
  // f_blocks and f_bfree count units of f_frsize, not of f_bsize. Widening before the
  // multiplication keeps volumes above 4 GB from overflowing where these fields have 32 bits.
  figures->totalBytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  figures->freeBytes = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
  return true;
}

// Works in whole megabytes: 512 total and 128 free leave 384 used, which is 75 percent. A volume
// below one megabyte gives -1, as there is nothing to divide by, and a free figure above the total
// counts as nothing used.
int UsedPercent(const StorageFigures& f) {
  const uint64_t total = f.totalBytes >> 20;
  const uint64_t free = f.freeBytes >> 20;
  if (total == 0) return -1;
  const uint64_t used = free > total ? 0 : total - free;
  return static_cast<int>(std::lround(static_cast<double>(used) * 100.0 / static_cast<double>(total)));
}

// This mutex and the build record below are allocated once and never deleted, so they stay usable
// while other static objects are destroyed at exit.
std::mutex& BuildMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

VerInfoBuild& Build() {
  static VerInfoBuild* build = new VerInfoBuild(GetBuiltVerInfo());
  return *build;
}

// Lets one piece of building code serve both XML shapes: each value becomes either a child element
// or an attribute of node.
void SetItem(IXML_Node* node, bool asElements, const char* name, const std::string& value) {
  if (asElements) {
    node->AddChild(CreateXMLNode(name, value.c_str()));
  } else {
    node->SetAttribute(name, value.c_str());
  }
}

// Mount points in /proc/mounts escape blanks, tabs, newlines and backslashes as octal.
std::string DecodeMountField(const std::string& field) {
  std::string out;
  for (size_t k = 0; k < field.size(); ++k) {
    // Needs three digits after the backslash: "/mnt/sd\040card" becomes "/mnt/sd card". The length
    // test keeps k + 3 inside the string, and a backslash without three digits is copied as it
    // stands.
    if (field[k] == '\\' && k + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[k + 1])) &&
        std::isdigit(static_cast<unsigned char>(field[k + 2])) && std::isdigit(static_cast<unsigned char>(field[k + 3]))) {
      out += static_cast<char>(std::strtol(field.substr(k + 1, 3).c_str(), nullptr, 8));
      k += 3;
    } else {
      out += field[k];
    }
  }
  return out;
}

}  // namespace

const char* GetSoftwareVersion() { return "1.0.1-1"; }
const char* GetAppShortName() { return "KWX"; }
const char* GetEditionName() { return "ORBITANE"; }
const char* GetDeviceProductName() { return "Curbwarden"; }

DeviceID::DeviceID(EventManager* events)
    : logSource_(LogContext::kDefaultProductVersion),
      processId_(getpid()),
      nandSource_(events, "NAND occupation %"),
      sdSource_(events, "SD occupation %"),
      sdFsSource_(events, "SD filesystem") {
  nandSource_.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 80);
  sdSource_.AddIntRule(ALARM_WARNING, ALARM_GREATERTHAN, 80);
  sdFsSource_.AddStringRule(ALARM_ERROR, ALARM_EQUAL, "vfat");
}

DeviceID::~DeviceID() = default;

// The field comes in by reference and is copied only here, with the mutex held; the returned
// string is complete before the guard unlocks. Taking it by value would copy it in the getter,
// outside the lock.
std::string DeviceID::Locked(const std::string& field) {
  std::lock_guard<std::mutex> lock(mutex_);
  return field;
}

std::string DeviceID::GetName() { return Locked(name_); }
std::string DeviceID::GetLogSource() { return Locked(logSource_); }
std::string DeviceID::GetFirmwareText() { return Locked(firmware_); }
std::string DeviceID::GetCpuModel() { return Locked(cpuModel_); }
std::string DeviceID::GetInstallDate() { return Locked(installDate_); }
std::string DeviceID::GetSdkConfig() { return Locked(sdkConfig_); }
std::string DeviceID::GetCameraName() { return Locked(cameraName_); }
std::string DeviceID::GetDefaultSdkConfig() { return Locked(defaultSdkConfig_); }

void DeviceID::SetName(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name != nullptr ? name : "";
}

void DeviceID::SetLogSource(const char* product, const char* version) {
  std::string source = std::string(product != nullptr ? product : "") + " " + (version != nullptr ? version : "");
  std::lock_guard<std::mutex> lock(mutex_);
  logSource_ = source;
}

// Null keeps the earlier text, whereas SetName takes null as an empty name.
void DeviceID::SetFirmwareText(const char* text) {
  if (!text) return;
  std::lock_guard<std::mutex> lock(mutex_);
  firmware_ = text;
}

int32_t DeviceID::GetCameraId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cameraId_;
}

void DeviceID::SetCameraId(int32_t cameraId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unchanged id returns before the file is written, so setting the same configuration again
    // costs no write.
    if (cameraId_ == cameraId) return;
    cameraId_ = cameraId;
  }
  // Written after the lock is released, so readers of other fields do not wait for the file
  // system.
  WriteTempFile("cameraid", std::to_string(cameraId));
}

int32_t DeviceID::GetTotalMemoryMB() {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalMemoryMB_;
}

void DeviceID::SetTotalMemoryMB(int32_t megabytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  totalMemoryMB_ = megabytes;
}

// The order matters for the product file: it contains the log source, so SetLogSource has to come
// first, or the default would be written.
void DeviceID::Initialize() {
  SetFirmwareText(KernelText().c_str());
  SetLogSource(GetDeviceProductName(), GetSoftwareVersion());
  WriteProductFile();
  RefreshCpuModel();
  RefreshTotalRam();
  ReadCameraIdFile();
  ReadInstallDate();
}

bool DeviceID::FormatKernelVersion(char* buffer, int size) {
  if (!buffer || size < 1) return false;
  // Text that is too long is cut to size - 1 characters and still terminated; the function returns
  // true in that case too.
  std::snprintf(buffer, static_cast<size_t>(size), "%s", GetFirmwareText().c_str());
  return true;
}

// The outcome of the search is not checked: without a matching line cpu stays empty and replaces
// the earlier model.
void DeviceID::RefreshCpuModel() {
  std::string cpu;
  ReadRegexFromFile(Env::KernelPath("/proc/cpuinfo").c_str(), "^cpu[[:space:]]+model[[:space:]]*:[[:space:]]*(.*)$",
                    &cpu);
  std::lock_guard<std::mutex> lock(mutex_);
  cpuModel_ = cpu;
}

void DeviceID::RefreshTotalRam() {
  struct sysinfo info;
  // totalram counts units of mem_unit bytes: 262144 units of 4096 bytes, shifted right by 20, give
  // 1024 MB. The product is formed in 64 bits because the byte count can exceed 32.
  int32_t ram = sysinfo(&info) == 0 ? static_cast<int32_t>((static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20)
                                    : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  totalMemoryMB_ = ram;
}

void DeviceID::WriteProductFile() { WriteTempFile("product", GetLogSource()); }

// A missing or empty file leaves the id as it is, while a line that does not start with a number
// sets it to 0. strtoul accepts a minus sign, so a "-1" written by SetCameraId is read back as -1.
void DeviceID::ReadCameraIdFile() {
  std::ifstream in(TempFile("cameraid"));
  std::string line;
  if (!in || !std::getline(in, line)) return;
  char* end = nullptr;
  unsigned long id = std::strtoul(line.c_str(), &end, 10);
  std::lock_guard<std::mutex> lock(mutex_);
  cameraId_ = end != line.c_str() ? static_cast<int32_t>(id) : 0;
}

// The modification time of install.log stands for the installation date; without that file the
// earlier text is kept.
void DeviceID::ReadInstallDate() {
  const char* package = GetPackageDir();
  struct stat info;
  if (!package || stat((std::string(package) + "/install.log").c_str(), &info) != 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  installDate_ = FormatDate(info.st_mtime);
}

// Writes the current time and leaves the stored date alone. SaveInstallDate writes the stored date
// to the same file, so the later call of the two decides its content.
void DeviceID::WriteInstallDate() {
  WriteTempFile("installdate", FormatDate(static_cast<time_t>(Env::Clock().RealtimeNs() / 1000000000LL)));
}

void DeviceID::SaveInstallDate() { WriteTempFile("installdate", GetInstallDate()); }

// KeepSdkConfig has released the mutex when SetCameraId takes it; holding it across both calls
// would deadlock. A caller that must not change the camera id uses KeepSdkConfig alone.
void DeviceID::SetSdkConfig(IXML_Node* config) {
  if (!config) return;
  KeepSdkConfig(config);
  SetCameraId(config->GetAttributeInt("CameraId"));
}

void DeviceID::KeepSdkConfig(IXML_Node* config) {
  if (!config) return;
  IXML_Node* global = config->GetChildByName("Global");
  const char* name = global ? global->GetAttributeStringRef("CameraName") : nullptr;
  // Rendered before the lock is taken, so other threads do not wait for the XML. A configuration
  // without "Global" or "CameraName" clears the camera name below.
  const char* text = config->XmlToStringRef();
  std::lock_guard<std::mutex> lock(mutex_);
  cameraName_ = name ? name : "";
  sdkConfig_ = text ? text : "";
}

void DeviceID::SetDefaultSdkConfig(IXML_Node* config) {
  const char* text = config ? config->XmlToStringRef() : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  defaultSdkConfig_ = text ? text : "";
}

// A probe that has been set replaces the statvfs call for every storage figure of this class.
bool DeviceID::Probe(const char* path, StorageFigures* figures) {
  return probe_ ? probe_(path, figures) : StatvfsProbe(path, figures);
}

int DeviceID::GetUsrLocalTotalMB() {
  // The size getters give 0 when the probe fails, so 0 can also mean that the volume could not be
  // read.
  StorageFigures f;
  return Probe(GetUsrLocal(), &f) ? static_cast<int>(f.totalBytes >> 20) : 0;
}

int DeviceID::GetUsrLocalFreeMB() {
  StorageFigures f;
  return Probe(GetUsrLocal(), &f) ? static_cast<int>(f.freeBytes >> 20) : 0;
}

int DeviceID::GetUsrLocalUsagePercent() {
  StorageFigures f;
  return Probe(GetUsrLocal(), &f) ? UsedPercent(f) : -1;
}

int DeviceID::GetSdCardTotalMB() {
  StorageFigures f;
  return Probe(GetSdCardMount(), &f) ? static_cast<int>(f.totalBytes >> 20) : 0;
}

int DeviceID::GetSdCardFreeMB() {
  StorageFigures f;
  return Probe(GetSdCardMount(), &f) ? static_cast<int>(f.freeBytes >> 20) : 0;
}

int DeviceID::GetSdCardUsagePercent() {
  StorageFigures f;
  int percent = Probe(GetSdCardMount(), &f) ? UsedPercent(f) : -1;
  // An unreadable card counts as 0 percent, unlike the internal storage, which reports -1.
  return percent < 0 ? 0 : percent;
}

// type must not be null: it is written on failure too, so that callers can show the text without
// looking at the result.
bool DeviceID::GetSdFilesystemType(std::string* type) {
  if (ReadMountFsTypeIfPresent(GetSdCardMount(), type)) return true;
  *type = "Unmounted";
  return false;
}

bool ReadMountFsTypeByMountPoint(const char* mountPoint, std::string* type) {
  // The kernel's table names the mount point as the host sees it: under the root prefix on a PC.
  return ReadMountFsType(mountPoint, Env::KernelPath("/proc/mounts").c_str(), type);
}

bool ReadMountFsTypeIfPresent(const char* mountPoint, std::string* type) {
  struct stat info;
  // The stat call only shows that the folder exists; whether something is mounted on it is decided
  // by the mount table.
  return mountPoint && stat(mountPoint, &info) == 0 && ReadMountFsTypeByMountPoint(mountPoint, type);
}

// The name and the number come from separate sources. With no card mounted but the folder present,
// the name is "Unmounted" while statfs still answers for the file system that contains the folder,
// so the number is not -1.
long GetSdCardFsInfo(std::string* type) {
  std::string found;
  if (!ReadMountFsTypeByMountPoint(GetSdCardMount(), &found)) found = "Unmounted";
  if (type) *type = found;
  struct statfs info;
  return statfs(GetSdCardMount(), &info) == 0 ? static_cast<long>(info.f_type) : -1;
}

// With "vfat" found in the mount table the file system source meets its error rule; "Unmounted"
// does not match it. The two occupation sources warn from 81 percent upwards.
void DeviceID::CheckStorageAlarms() {
  nandSource_.SetIntValue(GetUsrLocalUsagePercent());
  sdSource_.SetIntValue(GetSdCardUsagePercent());
  std::string type;
  GetSdFilesystemType(&type);
  sdFsSource_.SetStringValue(type.c_str());
}

// Appends new nodes that the caller must hand to a parent or delete. Without registered builders
// the list stays as it was, and the XML built from it has no tags.
void DeviceID::BuildDeviceStatusList(std::vector<IXML_Node*>* tags) {
  const StatusTagBuilders* b = GetStatusTagBuilders();
  if (!b || !tags) return;
  std::string cameraName = GetCameraName();
  if (cameraName.compare(0, 7, "BASE64=") == 0) {
    // Skips the seven characters of the "BASE64=" mark. The decoder returns an array that belongs
    // to the caller, hence delete[], and null turns into an empty name.
    char* decoded = Base64::DecodeToLatin1(cameraName.c_str() + 7);
    cameraName = decoded ? decoded : "";
    delete[] decoded;
  }
  const std::string mac = network_ ? network_->GetMacAddress() : FormatMacAddress(GetEthernetPlatform());
  const std::pair<const char*, std::string> texts[] = {{"EntityID", GetName()},
                                                       {"CameraName", cameraName},
                                                       {"FirmwareVersion", GetFirmwareText()},
                                                       {"ProductName", GetDeviceProductName()},
                                                       {"ProductVersion", GetSoftwareVersion()},
                                                       {"InstallDateTimeUtc", GetInstallDate()},
                                                       {"CPU model", GetCpuModel()}};
  for (const auto& t : texts) tags->push_back(b->createString(t.first, t.second.c_str(), 0, 0, ""));
  tags->push_back(b->createInt("Total RAM MB", GetTotalMemoryMB(), 0, 0, 0));
  tags->push_back(b->createInt("Total NAND MB", GetUsrLocalTotalMB(), 0, 0, 0));
  tags->push_back(b->createInt("Total SD MB", GetSdCardTotalMB(), 0, 0, 0));
  tags->push_back(b->createString("MacAddress", mac.c_str(), 0, 0, ""));
}

IXML_Node* DeviceID::BuildInfoXml() {
  IXML_Node* info = CreateXMLNode("Info", nullptr);
  std::vector<IXML_Node*> tags;
  BuildDeviceStatusList(&tags);
  // AddChild makes the tag part of the tree; if the tree could not be created, each tag is deleted
  // here, as nobody else holds it.
  for (IXML_Node* tag : tags) info ? info->AddChild(tag) : DeleteXMLNode(tag);
  return info;
}

// Same tags as BuildInfoXml, one level deeper, inside "TagList". The caller owns the returned
// tree.
IXML_Node* DeviceID::BuildInfoTagList() {
  IXML_Node* info = CreateXMLNode("Info", nullptr);
  IXML_Node* list = CreateXMLNode("TagList", nullptr);
  std::vector<IXML_Node*> tags;
  BuildDeviceStatusList(&tags);
  for (IXML_Node* tag : tags) list ? list->AddChild(tag) : DeleteXMLNode(tag);
  if (info) {
    info->AddChild(list);
  } else {
    DeleteXMLNode(list);
  }
  return info;
}

void GetOptionsString(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  buffer[0] = '\0';
  static const struct {
    const char* name;
    bool enabled;
  } kFeatures[] = {{"WEBUI", true}};
  for (const auto& feature : kFeatures) {
    if (!feature.enabled) continue;
    size_t used = std::strlen(buffer);
    // Appends at the current end and offers just the space left, so a short buffer cuts the text
    // but keeps it terminated: size 4 gives "WEB". The separator is written only after an earlier
    // name.
    std::snprintf(buffer + used, static_cast<size_t>(size) - used, "%s%s", used ? ";" : "", feature.name);
  }
}

// Returns a copy made under the lock, so a later SetVerInfoBuild cannot change it while
// BuildVerInfo uses it.
VerInfoBuild GetVerInfoBuild() {
  std::lock_guard<std::mutex> lock(BuildMutex());
  return Build();
}

void SetVerInfoBuild(const VerInfoBuild& build) {
  std::lock_guard<std::mutex> lock(BuildMutex());
  Build() = build;
}

// The caller owns the tree and frees it with DeleteXMLNode; null means that the root could not be
// created.
IXML_Node* BuildVerInfo(bool asElements) {
  IXML_Node* root = CreateXMLNode("VerInfo", nullptr);
  if (!root) return nullptr;
  const VerInfoBuild build = GetVerInfoBuild();
  SetItem(root, asElements, "ProductName", GetDeviceProductName());
  SetItem(root, asElements, "SoftwareVersion", GetSoftwareVersion());
  SetItem(root, asElements, "BuildDate", build.buildDate);
  SetItem(root, asElements, "BuildComputer", build.buildComputer);
  SetItem(root, asElements, "OEMVersion", "");
  char options[256];
  GetOptionsString(options, sizeof options);
  if (options[0]) SetItem(root, asElements, "Option", options);
  // Asks the kernel directly, so the entry is right even before Initialize has stored the firmware
  // text.
  SetItem(root, asElements, "FirmwareVersion", KernelText());
  const struct {
    const char* name;
    const char* path;
    std::string md5;
  } files[] = {{GetLegalNoticeName(), GetLegalNoticePath(), build.legalNoticeMd5},
               {GetCABundleName(), GetCABundlePath(), build.caBundleMd5}};
  for (const auto& file : files) {
    std::string digest;
    const std::string path = file.path ? file.path : "";
    if (FileExists(path.c_str()) && !Md5HexOfFile(path.c_str(), &digest)) {
      std::printf("%s can't be opened\n", path.c_str());
    }
    // An absent or unreadable file leaves the digest empty, so "Missing" lists it just like one
    // whose content differs from the recorded checksum.
    if (!digest.empty() && digest == file.md5) continue;
    IXML_Node* missing = CreateXMLNode("Missing", nullptr);
    if (!missing) continue;
    SetItem(missing, asElements, "name", file.name);
    SetItem(missing, asElements, "full", path);
    SetItem(missing, asElements, "md5", file.md5);
    root->AddChild(missing);
  }
  return root;
}

// The first matching entry decides. From a line "/dev/sdb1 /mnt/sd vfat rw 0 0" only the first
// three fields are read, and asking for "/mnt/sd" yields "vfat". The comparison is exact, so
// "/mnt/sd/" finds nothing; type is unchanged when there is no match.
bool ReadMountFsType(const char* mountPoint, const char* mountsFile, std::string* type) {
  if (!mountPoint || !mountsFile || !type) return false;
  std::ifstream in(mountsFile);
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.size() > 1023) continue;
    std::istringstream fields(line);
    std::string device, mount, fsType;
    if (!(fields >> device >> mount >> fsType)) continue;
    if (DecodeMountField(mount) == mountPoint) {
      *type = fsType;
      return true;
    }
  }
  return false;
}

// Delivers the first group of the first line that matches, so the pattern must contain a group.
// When nothing matches, out keeps its earlier content.
bool ReadRegexFromFile(const char* path, const char* pattern, std::string* out) {
  std::ifstream in(path ? path : "");
  if (!in || !out) return false;
  XRegex regex;
  regex.SetExtended(true);
  regex.SetNewline(true);
  if (!regex.Compile(pattern, 2)) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Cut before matching, so text past 255 characters can neither match nor appear in the result.
    if (line.size() > 255) line.resize(255);
    if (!regex.Match(line.c_str())) continue;
    VexoString match;
    if (!regex.GetMatch(1, match)) return false;
    *out = match.CStr();
    return true;
  }
  return false;
}
