// Feeds arbitrary files to the configuration read at start: the older "Bin/config" and "<module>.cfg" files merged
// into the module files, the module files loaded into the live values, the time files and the settings store.
// Input layout: pieces separated by NUL bytes; the first byte of a piece picks the file (see kFiles), the rest is
// its content. Checks: after the start and a save every module file is a module file of its name; a second start
// over the saved files gives the same configuration; the store's getters keep to their buffers and their bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/CommunicationSettings.h"
#include "core/ConfigManager.h"
#include "core/FailsafeManager.h"
#include "core/RuntimeSettings.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/IniFile.h"
#include "foundation/Logger.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "foundation/Registry.h"
#include "foundation/SystemDateTime.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Two configurations that must be equal; where they part is printed before the abort.
void CheckSame(const std::string& first, const std::string& second) {
  if (first == second) return;
  size_t at = 0;
  while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
  const size_t from = at > 200 ? at - 200 : 0;
  std::fprintf(stderr, "first start:  ...%s\nsecond start: ...%s\n", first.substr(from, 400).c_str(),
               second.substr(from, 400).c_str());
  std::abort();
}

const char* const kModules[] = {"failsafe", "image",   "watchdog",     "communication", "log",
                                "stream",   "PTZ",     "axevent",      "datapush",      "backUp",
                                "triggers", "incident", "datapush_ch1", "datapush_ch2",  "datapush_ch3",
                                "datapush_ch4"};

// Where piece k lands: 0 the legacy file, then a ".cfg" and a ".xml" per module, the two time files, the store.
std::vector<std::string> Files() {
  std::vector<std::string> files = {std::string(GetBinDir()) + "/config"};
  for (const char* module : kModules) files.push_back(std::string(GetConfigDir()) + "/" + module + ".cfg");
  for (const char* module : kModules) files.push_back(std::string(GetConfigDir()) + "/" + module + ".xml");
  files.push_back(std::string(GetTempDir()) + "/lastconfigupdatetime");
  files.push_back(std::string(GetTempDir()) + "/lastloglevelchangetime");
  files.push_back(GetRegistryFilePath());
  return files;
}

struct Root {
  Root() {
    // Memory-backed when the machine has it: every start flushes a dozen module files.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/curbwarden-config-fuzz-XXXXXX";
    Check(mkdtemp(&pattern[0]) != nullptr);
    path = pattern;
    Env::SetRootPrefix(path);
    Env::SetClock(&clock);
    SetUpPackageDirs("curbwarden", "00408CAABBCC");
    files = Files();
  }
  ~Root() {
    Env::SetClock(nullptr);
    RemoveDirectoryTree(path.c_str());
  }
  std::string path;
  ManualTimeSource clock;
  std::vector<std::string> files;
};

Root& TheRoot() {
  static Root root;
  return root;
}

void ResetLiveValues() {
  CommunicationSettings::Global().Reset();
  RuntimeSettings::Global().Reset();
  Logger::GetInstance()->SetVerbosity(1);
  FailsafeManager::GetInstance()->SetLowFpsThreshold(FailsafeManager::GetInstance()->GetDefaultLowFpsThreshold());
}

void ClearFiles(const Root& root) {
  for (const char* dir : {GetConfigDir(), GetTempDir()}) {
    RemoveDirectoryContents(dir);
    MakeDirs(dir);
  }
  MakeDirs(GetBinDir());
  for (const char* name : {"/config", "/config.bak"}) DeleteFile((std::string(GetBinDir()) + name).c_str());
  DeleteFile(root.files.back().c_str());
}

std::string ConfigText(ConfigManager& manager) {
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> config(manager.GetConfigXml(true), DeleteXMLNode);
  Check(config != nullptr);
  const char* text = config->XmlToStringRef();
  return text ? text : "";
}

void CheckModuleFiles(ConfigManager& manager) {
  for (const std::string& name : manager.GetModuleNames()) {
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(ConfigModule::LoadFile(name.c_str()), DeleteXMLNode);
    const char* module = node ? node->GetAttributeStringRef("Module") : nullptr;
    if (!node || std::strcmp(node->GetNameRef(), "Pars") != 0 || module == nullptr || name != module) {
      std::fprintf(stderr, "the saved file of module %s is not its module file\n", name.c_str());
      std::abort();
    }
  }
}

// The getters the settings classes use at start: values stay within their buffers and bounds, and a default
// written back reads back.
void CheckStore() {
  char text[kRegistryValueSize];
  std::memset(text, 0x7f, sizeof text);
  RegistryGetStringDefault("Software\\VANTREL", "SYSTEM", "LogDelimiter", ";", text, 8);
  Check(std::strlen(text) < 8);
  int number = 0;
  const bool stored = RegistryGetIntDefault("Software\\VANTREL", "SYSTEM", "MaxLogFilesInDay", 180, 7, 365, &number);
  Check(number >= 7 && number <= 365);
  int again = 0;
  Check(RegistryGetIntDefault("Software\\VANTREL", "SYSTEM", "MaxLogFilesInDay", 180, 7, 365, &again) || !stored);
  Check(again == number);
  bool flag = false;
  RegistryGetBoolDefault("Software\\VANTREL", "SYSTEM", "errorLog", true, &flag);
  SystemDateTime when{};
  RegistryGetDateTime("Software\\VANTREL", "SYSTEM", "installDate", &when);
  char names[64];
  const int used = ReadProfileSectionNames(names, sizeof names, GetRegistryFilePath());
  Check(used >= 0 && used <= static_cast<int>(sizeof names));
  if (used > 0) Check(names[used - 1] == '\0');
}

}  // namespace

// The whole-system flush after a merge or a removal costs a busy machine about a second and changes nothing the
// checks read: a no-op in this program.
extern "C" void sync() {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Root& root = TheRoot();
  ClearFiles(root);
  ResetLiveValues();
  size_t start = 0;
  while (start < size) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + start, 0, size - start));
    const size_t length = end ? static_cast<size_t>(end - (data + start)) : size - start;
    if (length > 0) {
      const std::string& file = root.files[data[start] % root.files.size()];
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(data + start + 1), static_cast<std::streamsize>(length - 1));
    }
    start += length + 1;
  }

  std::string first;
  {
    ConfigManager manager;
    manager.ReloadAll();
    manager.SaveAll();
    CheckModuleFiles(manager);
    // The twelve fixed modules and at most eight data-push channels ("NbOfChannel" runs from 0 to 8).
    Check(manager.GetModuleCount() <= 12 + 8);
    first = ConfigText(manager);
  }
  ConfigManager again;
  again.ReloadAll();
  CheckSame(first, ConfigText(again));
  CheckStore();
  return 0;
}
