#include "camera/PTZPresetManager.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/DeviceID.h"
#include "core/FailsafeManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/Base64.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Mutex.h"
#include "foundation/PackagePaths.h"

namespace {

// Mask file family of preset N in the mask folder: "masque<N>.xml" (the mask), ".ok.xml" (validated copy),
// ".xml.tmp" (set for another preset, waiting), ".restore.xml" (restored from a backup, waiting) and
// ".image.jpg" (snapshot taken when the mask was set).
std::string MaskPath(int number, const char* suffix) {
  const char* folder = GetLocalDataDir();
  return std::string(folder ? folder : ".") + "/masque" + std::to_string(number) + suffix;
}

}  // namespace

PTZPresetManager::PTZPresetManager(EventManager* events, DeviceID* identity, PTZPresetSource* source)
    : identity_(identity), list_(source, &ptzReady_), alarm_(events) {
  MutexInit(&mutex_);
  if (GetLocalDataDir()) MakeDirs(GetLocalDataDir());
  expressionReady_ = source != nullptr;
}

PTZPresetManager::~PTZPresetManager() { MutexDestroy(&mutex_); }

bool PTZPresetManager::Init(int channel) {
  channel_ = channel;
  if (!expressionReady_) {
    LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeError, 15001, "PTZ library not available.");
    return false;
  }
  // Anchored: the whole name must be a mask file name, so a path such as "../x/masque.xml" is refused.
  maskExpression_.SetExtended(true);
  expressionReady_ = maskExpression_.Compile("^masque([[:digit:]]*)[.]xml$", 2);
  return expressionReady_;
}

int PTZPresetManager::PresetNumberFromMaskFileName(const char* name) {
  MutexLock(&mutex_);
  int number = -1;
  if (name && expressionReady_ && maskExpression_.Match(name)) {
    VexoString digits("");
    maskExpression_.GetMatch(1, digits);
    // A number beyond int names no preset; cast down it would wrap onto one ("masque4294967299.xml" -> 3).
    errno = 0;
    unsigned long long value = strtoull(digits.CStr(), nullptr, 10);
    number = (errno == 0 && value <= static_cast<unsigned long long>(INT_MAX)) ? static_cast<int>(value) : -1;
  }
  MutexUnlock(&mutex_);
  return number;
}

bool PTZPresetManager::PresetFromMaskFileName(const char* name) {
  int number = PresetNumberFromMaskFileName(name);
  if (number < 0) return false;
  if (number == 0 && strcmp(name, "masque.xml") == 0) return true;
  return list_.FindByNumber(number, nullptr);
}

void PTZPresetManager::ApplyPresetState(bool changed, bool currentChanged) {
  bool outOfPreset = activated_ && ptzReady_ && list_.GetCurrentPresetNumber() == 0;
  bool failsafe = (outOfPreset && outOfPresetIsFailsafe_) ? true : currentChanged;
  FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, failsafe);
  if (outOfPreset) {
    alarm_.SetState(PTZPresetAlarm::OUT_OF_PRESET);
  } else {
    alarm_.SetState(changed ? PTZPresetAlarm::PRESET_LOCATION_CHANGED : PTZPresetAlarm::OK);
  }
}

bool PTZPresetManager::UpdatePresetState(int number, bool force) {
  bool saved = list_.SavePresetFile(channel_, number, force);
  bool currentChanged = false;
  bool changed = list_.CheckLocations(channel_, &currentChanged);
  if (!saved) return false;
  ApplyPresetState(changed, currentChanged);
  return true;
}

void PTZPresetManager::SetOutOfPresetAsFailsafe(bool flag) {
  outOfPresetIsFailsafe_ = flag;
  bool currentChanged = false;
  list_.CheckLocations(channel_, &currentChanged);
  bool value = (activated_ && list_.GetCurrentPresetNumber() == 0) ? (flag || currentChanged) : currentChanged;
  FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, value);
}

bool PTZPresetManager::SaveSnapshot(int number, ByteBuffer* jpeg) {
  if (!jpeg || !list_.FindByNumber(number, nullptr)) return false;
  const size_t size = static_cast<size_t>(jpeg->GetSize());
  // A snapshot that did not reach the disk whole never replaces the previous one.
  return ReplaceFileContents(MaskPath(number, ".image.jpg").c_str(), size > 0 ? jpeg->DataAt(0) : nullptr, size,
                             ".tmp");
}

char* PTZPresetManager::ReadSnapshotBase64(int number) {
  ByteBuffer buffer;
  if (buffer.LoadFile(MaskPath(number, ".image.jpg").c_str()) <= 0) return nullptr;
  size_t length = 0;
  return Base64::Encode(buffer.DataAt(0), static_cast<size_t>(buffer.GetSize()), &length);
}

char* PTZPresetManager::GetPresetSnapshotBase64(const char* presetName) {
  PTZPreset preset;
  if (!list_.FindByName(presetName, &preset)) return nullptr;
  return ReadSnapshotBase64(preset.number);
}

char* PTZPresetManager::GetCurrentPresetName(char* buffer, int size) {
  if (!buffer || size <= 0) return buffer;
  PTZPreset preset;
  list_.GetCurrentPreset(&preset);
  snprintf(buffer, static_cast<size_t>(size), "%s", preset.GetName());
  return buffer;
}

bool PTZPresetManager::QueueMaskForImageProcessing(IXML_Node* mask) {
  if (!mask) return false;
  const std::string name = identity_ ? identity_->GetName() : std::string();
  char* maskText = mask->XmlToString();
  if (!maskText) return false;
  // The VNX envelope as the analysis expects it: source and dest the device name, the mask its only child.
  std::string text = "<VNX source=\"" + name + "\" dest=\"" + name + "\">" + maskText + "</VNX>";
  DeleteXMLBuffer(maskText);
  return ImageProcessingCommandQueue::Global().AppendCopy(text.c_str());
}

bool PTZPresetManager::QueueMaskFile(const char* suffix, bool restore) {
  const std::string path = MaskPath(list_.GetCurrentPresetNumber(), suffix);
  ByteBuffer buffer;
  if (buffer.LoadFile(path.c_str()) < 0) return false;
  IXML_Node* mask = ImportXMLNode(reinterpret_cast<const char*>(buffer.BufferAt(0)));
  if (!mask) return false;
  bool queued = QueueMaskForImageProcessing(mask);
  DeleteXMLNode(mask);
  // A mask the queue refused stays on disk and is offered again at the next activation.
  if (!queued) return false;
  if (restore) {
    unlink(path.c_str());
  } else if (remove(path.c_str()) != 0) {
    printf("PTZPresetManager::%s() - Failed to remove %s.\n", "UpdateForSetMaskChanges", path.c_str());
  }
  return true;
}

void PTZPresetManager::UpdateForSetMaskChanges() { QueueMaskFile(".xml.tmp", false); }

void PTZPresetManager::SendRestoredMask() { QueueMaskFile(".restore.xml", true); }
