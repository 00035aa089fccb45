/*
 * Follows the camera from preset to preset and keeps mask files, failsafe and alarm in step. Init
 * sets the channel, starts the library and subscribes; the event callbacks merely record what
 * arrived, and ActivateCurrentPreset later turns the pending number into links, a fresh cached
 * list, a purge of old files and a new state. CheckPresets feeds the same pending fields from the
 * live position when no event named a preset. Masks wait on disk until the image processing queue
 * takes them. mutex_ guards the pending event and the mask name expression, while list_ locks its
 * own cache.
 */
#include "camera/PTZPresetManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera/PTZLibraryInfo.h"
#include "core/DeviceID.h"
#include "core/FailsafeManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/StatusTagHooks.h"
#include "foundation/Base64.h"
#include "foundation/ByteBuffer.h"
#include "foundation/Env.h"
#include "foundation/CXml.h"
#include "foundation/CheckedPath.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Mutex.h"
#include "foundation/PackagePaths.h"
#include "vuro/VuEvent.h"

namespace {

// Mask file family of preset N in the mask folder: "masque<N>.xml" (the mask), ".ok.xml" (validated copy),
// ".xml.tmp" (set for another preset, waiting), ".restore.xml" (restored from a backup, waiting) and
// ".image.jpg" (snapshot taken when the mask was set).
std::string MaskPath(int number, const char* suffix) {
  const char* folder = GetLocalDataDir();
  return std::string(folder ? folder : ".") + "/masque" + std::to_string(number) + suffix;
}

// Far more than a mask's text or a snapshot.
constexpr int64_t kMaxPresetFileBytes = 16 * 1024 * 1024;

// A preset's files are regular files of the mask folder, read without waiting (CheckedPath): a pipe or device in
// their place never holds the thread that asked.
bool ReadPresetFile(const std::string& path, std::string* bytes) {
  return CheckedPath::ReadRegularPath(path, kMaxPresetFileBytes, bytes);
}

}  // namespace

// The source stays the caller's: library_ is empty here, so Init skips Load. It has to outlive the
// manager, whose destructor may still call Stop on it through Shutdown.
PTZPresetManager::PTZPresetManager(EventManager* events, DeviceID* identity, PTZPresetSource* source)
    : identity_(identity), source_(source), list_(source, &ptzReady_), alarm_(events) {
  MutexInit(&mutex_);
  Env::InitMonotonicCond(&eventArrived_);
  if (GetLocalDataDir()) MakeDirs(GetLocalDataDir());
}

// source_ and list_ take their pointer from library_, and members are initialised in declaration
// order, so library_ has to be declared ahead of both.
PTZPresetManager::PTZPresetManager(EventManager* events, DeviceID* identity)
    : identity_(identity),
      library_(new PTZLibraryInfo()),
      source_(library_.get()),
      list_(library_.get(), &ptzReady_),
      alarm_(events) {
  MutexInit(&mutex_);
  Env::InitMonotonicCond(&eventArrived_);
  if (GetLocalDataDir()) MakeDirs(GetLocalDataDir());
}

PTZPresetManager::~PTZPresetManager() {
  // The callbacks hold a pointer to this object and use mutex_ and eventArrived_; they must be
  // unsubscribed before either is destroyed.
  Shutdown();
  pthread_cond_destroy(&eventArrived_);
  MutexDestroy(&mutex_);
}

bool PTZPresetManager::Init(int channel) {
  channel_ = channel;
  if (!source_) {
    LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeError, 15001, "PTZ library not available.");
    return false;
  }
  if (library_ && !library_->Load()) return false;
  std::string error;
  libraryStarted_ = source_->Start(error);
  // Start's text is logged whenever there is one; whether Init goes on depends on the return value
  // alone.
  if (!error.empty()) LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeError, 15002, "%s", error.c_str());
  if (!libraryStarted_) return false;
  // GetPtzStatus needs this scale to give a zoom. A failure here is not fatal, because the list
  // asks again while the scale is still 0.
  list_.ReadZoomLimit(channel);
  handler_ = vu_event_handler_new();
  // The library is already running at this point; libraryStarted_ makes Shutdown stop it even
  // though Init failed.
  if (!handler_) return false;
  // Anchored: the whole name must be a mask file name, so a path such as "../x/masque.xml" is refused.
  MutexLock(&mutex_);
  maskExpression_.SetExtended(true);
  expressionReady_ = maskExpression_.Compile("^masque([[:digit:]]*)[.]xml$", 2);
  MutexUnlock(&mutex_);
  SubscribeReadyEvent();
  Subscribe("PTZPresets", true, OnPresetEvent, &presetsSubscription_);
  Subscribe("Move", true, OnMoveEvent, &moveSubscription_);
  // The camera announces itself shortly after the subscriptions; the callbacks signal the first event.
  MutexLock(&mutex_);
  // 1.1 seconds from now, measured on the monotonic clock so that setting the time of day neither
  // stretches nor cuts the wait.
  const int64_t deadline = Env::Clock().MonotonicNs() + 1100000000LL;
  // eventPending_ is tested again after each wake-up, since a condition wait may return without a
  // signal. A timeout just ends the wait: Init succeeds with or without a first event.
  while (!eventPending_ && Env::Clock().WaitUntil(&eventArrived_, &mutex_, deadline) != ETIMEDOUT) {
  }
  MutexUnlock(&mutex_);
  return true;
}

// "masque12.xml" gives 12, "masque.xml" has no digits and gives 0, and "masque3.ok.xml" gives -1.
// Match and GetMatch share one lock because the shared expression keeps the matched groups between
// the two calls.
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
  // The active mask's own name is accepted even before the first activation, when the cache is
  // empty. "masque0.xml" also yields 0 but has to be found in the cache.
  if (number == 0 && strcmp(name, "masque.xml") == 0) return true;
  return list_.FindByNumber(number, nullptr);
}

// The alarm reacts to any moved preset, the failsafe only to a move of the current one. Being out
// of preset takes precedence for the alarm, and for the failsafe only when outOfPresetIsFailsafe_
// is set.
void PTZPresetManager::ApplyPresetState(bool read, bool changed, bool currentChanged) {
  const bool outOfPreset = activated_ && ptzReady_ && list_.GetCurrentPresetNumber() == 0;
  // Locations not read judge nothing: what depends on them stays as it was.
  if (outOfPreset && outOfPresetIsFailsafe_) {
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, true);
  } else if (read) {
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, currentChanged);
  }
  if (outOfPreset) {
    alarm_.SetState(PTZPresetAlarm::OUT_OF_PRESET);
  } else if (read) {
    alarm_.SetState(changed ? PTZPresetAlarm::PRESET_LOCATION_CHANGED : PTZPresetAlarm::OK);
  }
}

bool PTZPresetManager::UpdatePresetState(int number, bool force) {
  // Saving comes before the check, so the preset just stored is compared with its new file and no
  // longer counts as moved.
  bool saved = list_.SavePresetFile(channel_, number, force);
  bool currentChanged = false;
  bool read = false;
  bool changed = list_.CheckLocations(channel_, &currentChanged, &read);
  // An existing location file without force ends here too: the failsafe and the alarm then keep
  // their state.
  if (!saved) return false;
  ApplyPresetState(read, changed, currentChanged);
  return read;
}

// The new rule takes effect at once instead of at the next activation. Clearing the flag while out
// of preset lets the failsafe fall back to whether the current preset moved, if the locations
// could be read.
void PTZPresetManager::SetOutOfPresetAsFailsafe(bool flag) {
  outOfPresetIsFailsafe_ = flag;
  bool currentChanged = false;
  bool read = false;
  list_.CheckLocations(channel_, &currentChanged, &read);
  const bool outOfPreset = activated_ && list_.GetCurrentPresetNumber() == 0;
  // Without the locations only the out-of-preset rule, which needs none of them, is applied.
  if (outOfPreset && flag) {
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, true);
  } else if (read) {
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, currentChanged);
  }
}

bool PTZPresetManager::SaveSnapshot(int number, ByteBuffer* jpeg) {
  // The null out parameter makes this a pure existence test against the cache, so a snapshot is
  // refused before the first answered activation.
  if (!jpeg || !list_.FindByNumber(number, nullptr)) return false;
  const size_t size = static_cast<size_t>(jpeg->GetSize());
  // A snapshot that did not reach the disk whole never replaces the previous one.
  return ReplaceFileContents(MaskPath(number, ".image.jpg").c_str(), size > 0 ? jpeg->DataAt(0) : nullptr, size,
                             ".tmp");
}

// The returned text is an array the caller releases with delete[], as AddPresetImages does through
// unique_ptr<char[]>. Null means there is no readable snapshot or an empty one.
char* PTZPresetManager::ReadSnapshotBase64(int number) {
  std::string bytes;
  if (!ReadPresetFile(MaskPath(number, ".image.jpg"), &bytes) || bytes.empty()) return nullptr;
  size_t length = 0;
  return Base64::Encode(bytes.data(), bytes.size(), &length);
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
  // A longer name is cut to size - 1 characters and still terminated. When the current number is
  // not in the cache, the name of a default preset is written.
  snprintf(buffer, static_cast<size_t>(size), "%s", preset.GetName());
  return buffer;
}

// The mask stays the caller's; only its text goes into the envelope, and the text buffer is
// released once it has been copied there.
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

// Serves the current preset only: with preset 3 active, ".restore.xml" means
// "masque3.restore.xml". A missing file is the ordinary case of nothing waiting. The restore flag
// changes no more than the removal, where a failure is reported on the console for a set mask and
// passed over for a restored one.
bool PTZPresetManager::QueueMaskFile(const char* suffix, bool restore) {
  const std::string path = MaskPath(list_.GetCurrentPresetNumber(), suffix);
  std::string text;
  if (!ReadPresetFile(path, &text)) return false;
  IXML_Node* mask = ImportXMLNode(text.c_str());
  if (!mask) return false;
  bool queued = QueueMaskForImageProcessing(mask);
  DeleteXMLNode(mask);
  // A mask the queue refused stays on disk and is offered again at the next activation.
  if (!queued) return false;
  if (restore) {
    unlink(path.c_str());
  } else if (remove(path.c_str()) != 0) {
    ConsolePrint(__FILE__, "PTZPresetManager::%s() - Failed to remove %s.\n", "UpdateForSetMaskChanges", path.c_str());
  }
  return true;
}

void PTZPresetManager::UpdateForSetMaskChanges() { QueueMaskFile(".xml.tmp", false); }

void PTZPresetManager::SendRestoredMask() { QueueMaskFile(".restore.xml", true); }

bool PTZPresetManager::SubscribeReadyEvent() {
  if (!handler_) return false;
  // One subscription at most: a second would deliver each ready event twice and leak the first at Shutdown.
  if (readySubscription_) return true;
  return Subscribe("PTZReady", false, OnReadyEvent, &readySubscription_);
}

// For channel 1 and kind "Move" the filter is PTZController, Move, Channel_1. channel_ must
// therefore be set before subscribing. The ready event is subscribed without a channel topic,
// which is why OnReadyEvent compares the channel itself.
bool PTZPresetManager::Subscribe(const char* kind, bool perChannel, void (*callback)(unsigned, VuEvent*, void*),
                                 unsigned* id) {
  VuEventKeyValueSet* set = vu_event_key_value_set_new();
  const std::string channel = "Channel_" + std::to_string(channel_);
  vu_event_key_value_set_add_key_value(set, "topic0", "tns1", "PTZController", VU_VALUE_TYPE_STRING, nullptr);
  vu_event_key_value_set_add_key_value(set, "topic1", "tnsvuro", kind, VU_VALUE_TYPE_STRING, nullptr);
  if (perChannel)
    vu_event_key_value_set_add_key_value(set, "topic2", "tnsvuro", channel.c_str(), VU_VALUE_TYPE_STRING, nullptr);
  guint subscription = 0;
  bool ok = vu_event_handler_subscribe(handler_, set, &subscription, reinterpret_cast<VuEventSubscriptionCallback>(callback),
                                       this, nullptr) != FALSE;
  vu_event_key_value_set_free(set);
  *id = subscription;
  return ok;
}

namespace {

// An integer and a boolean key of an event, 0 and false when missing.
void ReadKeys(VuEvent* event, const char* intKey, gint* number, const char* boolKey, gboolean* flag) {
  const VuEventKeyValueSet* set = vu_event_get_key_value_set(event);
  vu_event_key_value_set_get_integer(set, intKey, nullptr, number, nullptr);
  vu_event_key_value_set_get_boolean(set, boolKey, nullptr, flag, nullptr);
}

}  // namespace

void PTZPresetManager::OnReadyEvent(unsigned, VuEvent* event, void* self) {
  PTZPresetManager* manager = static_cast<PTZPresetManager*>(self);
  gint channel = 0;
  gboolean ready = FALSE;
  ReadKeys(event, "channel", &channel, "ready", &ready);
  // The callback frees the event, and only after ReadKeys, because the key set is obtained from
  // the event.
  vu_event_free(event);
  MutexLock(&manager->mutex_);
  if (channel == manager->channel_) {
    manager->ptzReady_ = ready != FALSE;
    // Losing readiness is an event as well: ActivateCurrentPreset then turns to number 0, whatever
    // pendingPreset_ holds.
    manager->eventPending_ = true;
    pthread_cond_broadcast(&manager->eventArrived_);
  }
  MutexUnlock(&manager->mutex_);
}

void PTZPresetManager::OnPresetEvent(unsigned, VuEvent* event, void* self) {
  PTZPresetManager* manager = static_cast<PTZPresetManager*>(self);
  gint token = 0;
  gboolean onPreset = FALSE;
  ReadKeys(event, "PresetToken", &token, "on_preset", &onPreset);
  vu_event_free(event);
  MutexLock(&manager->mutex_);
  // Leaving a preset is not recorded, so pendingPreset_ keeps the last one reached. Arriving also
  // resets moveState_, so the stop that belongs to this move no longer counts.
  if (onPreset && token > 0) {
    manager->eventPending_ = true;
    manager->pendingPreset_ = token;
    manager->moveState_ = 0;
    pthread_cond_broadcast(&manager->eventArrived_);
  }
  MutexUnlock(&manager->mutex_);
}

void PTZPresetManager::OnMoveEvent(unsigned, VuEvent* event, void* self) {
  PTZPresetManager* manager = static_cast<PTZPresetManager*>(self);
  gint token = 0;
  gboolean moving = FALSE;
  ReadKeys(event, "PTZConfigurationToken", &token, "is_moving", &moving);
  vu_event_free(event);
  // A start followed by a stop takes moveState_ to 1 and then 2. When a preset is reached in
  // between it goes 1, 0 and stays 0, because a stop counts only after a start that is still open.
  if (token != manager->channel_) return;
  if (moving) {
    manager->moveState_ = 1;
  } else if (manager->moveState_ == 1) {
    manager->moveState_ = 2;
  }
}

// May be called again, as the destructor does: libraryStarted_, the subscription ids and handler_
// are cleared, so a second call finds nothing to do.
int PTZPresetManager::Shutdown() {
  // The binding itself stays until the manager goes: the preset list still holds it and may be asked.
  if (libraryStarted_ && source_) source_->Stop();
  libraryStarted_ = false;
  if (handler_) {
    // Each unsubscribe returns only when no callback of it runs any more.
    for (unsigned* id : {&presetsSubscription_, &readySubscription_, &moveSubscription_}) {
      // Must not run with mutex_ held: unsubscribing waits for running callbacks, and one of them
      // could be waiting for that mutex. An id of 0 stands for no subscription.
      if (*id) vu_event_handler_unsubscribe(handler_, *id, nullptr);
      *id = 0;
    }
    vu_event_handler_free(handler_);
    handler_ = nullptr;
  }
  return 1;
}

bool PTZPresetManager::IsEventPending() {
  MutexLock(&mutex_);
  bool pending = eventPending_;
  MutexUnlock(&mutex_);
  return pending;
}

// Sets the same fields a preset event would. With reached true and number 5, the next
// ActivateCurrentPreset goes to preset 5 if the PTZ is ready; with reached false the number is
// still stored but nothing is pending.
void PTZPresetManager::SetPresetReached(const PTZPresetReached& reached) {
  MutexLock(&mutex_);
  eventPending_ = reached.reached;
  pendingPreset_ = reached.number;
  MutexUnlock(&mutex_);
}

// For preset 3, "masque.xml" points to "masque3.xml" and "masque.ok.xml" to "masque3.ok.xml". The
// targets need not exist: a preset without a mask leaves a dangling link, which
// IsActiveMaskMissing reports as missing because stat follows links.
void PTZPresetManager::MakeActiveLinks(int number) {
  const char* folder = GetLocalDataDir();
  if (!folder) return;
  const struct {
    const char* link;
    const char* suffix;
  } links[] = {{"/masque.xml", ".xml"}, {"/masque.ok.xml", ".ok.xml"}};
  for (const auto& entry : links) {
    // A link made beside and renamed over: the old link (or file) is replaced at once, with no shell.
    const std::string target = MaskPath(number, entry.suffix);
    const std::string link = std::string(folder) + entry.link;
    const std::string temporary = link + ".link";
    // symlink fails when its name is taken, so a temporary link left by an interrupted run has to
    // go first.
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
      LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeError, 15003, "Cannot link %s to %s: %s", link.c_str(),
               target.c_str(), strerror(errno));
      unlink(temporary.c_str());
    }
  }
}

// mutex_ is held throughout, so a preset or ready event arriving meanwhile waits and sets
// eventPending_ after it was cleared here; it is not lost. list_ takes its own mutex inside this
// one, and that order must be kept. True means the current number really changed.
bool PTZPresetManager::ActivateCurrentPreset() {
  MutexLock(&mutex_);
  const int number = ptzReady_ ? pendingPreset_ : 0;
  activated_ = true;
  // activated_ is already set, so even a first call that stays at number 0 opens the preset list
  // and the position checks.
  if (number == list_.GetCurrentPresetNumber()) {
    eventPending_ = false;
    MutexUnlock(&mutex_);
    return false;
  }
  MakeActiveLinks(number);
  bool currentChanged = false;
  bool read = false;
  bool changed = list_.SetCurrentPreset(number, channel_, &currentChanged, &read);
  // Follows SetCurrentPreset because the purge spares the files of the current number, which must
  // be the new one by now.
  RemoveFilesOfDeletedPresets();
  sync();
  char name[32];
  GetCurrentPresetName(name, sizeof name);
  const PTZLocation position = list_.GetPtzStatus(channel_);
  LogEvent(__FILE__, 1, "system", -1, "PtzPreset", LogTypeEvent, 15003,
           "Preset #%d '%s' Activated. Current %s", number, name, position.Text(2).c_str());
  ApplyPresetState(read, changed, currentChanged);
  eventPending_ = false;
  MutexUnlock(&mutex_);
  return true;
}

bool PTZPresetManager::DetectPresetChange(PTZPreset* out, bool* read) {
  // With the PTZ not ready or nothing activated there is nothing to judge, which is not reported
  // as a failed reading.
  if (read) *read = true;
  if (!ptzReady_ || !activated_) return false;
  return list_.MatchPresetAtCurrentPosition(channel_, out, read);
}

// Number 0 is the no-preset entry. It is in the cache only after an activation whose query was
// answered; before that nothing is stored.
void PTZPresetManager::StoreCurrentLocation() { list_.StoreLocation(channel_, 0); }

bool PTZPresetManager::IsActiveMaskMissing() {
  const char* folder = GetLocalDataDir();
  struct stat info;
  return !folder || stat((std::string(folder) + "/masque.xml").c_str(), &info) != 0;
}

// Validated means that the mask and its ".ok.xml" copy are equal byte for byte and not empty. A
// restored mask still waiting to be sent counts as validated, which keeps its snapshot from being
// removed.
bool PTZPresetManager::IsMaskValidated(int number) {
  struct stat info;
  if (stat(MaskPath(number, ".restore.xml").c_str(), &info) == 0) return true;
  std::string mask;
  std::string validated;
  return ReadPresetFile(MaskPath(number, ".xml"), &mask) && !mask.empty() &&
         ReadPresetFile(MaskPath(number, ".ok.xml"), &validated) && mask == validated;
}

void PTZPresetManager::RemoveOrphanSnapshots() {
  // The list starts with one default preset, number 0, and the query appends behind it; cutting
  // back to size 1 therefore leaves just that entry.
  std::vector<PTZPreset> presets(1);
  bool answered = false;
  list_.QueryPresets(channel_, presets, &answered);
  // A failed query may have cut a name short: only the no-preset entry is judged then.
  if (!answered) presets.resize(1);
  for (const PTZPreset& preset : presets) {
    if (!IsMaskValidated(preset.number)) unlink(MaskPath(preset.number, ".image.jpg").c_str());
  }
}

void PTZPresetManager::RemoveFilesOfDeletedPresets() {
  const char* folder = GetLocalDataDir();
  if (!folder) return;
  std::vector<PTZPreset> presets;
  bool answered = false;
  // A failed or empty answer says nothing about which presets exist: nothing is purged on it.
  if (list_.QueryPresets(channel_, presets, &answered) == 0 || !answered) return;
  DIR* dir = opendir(folder);
  if (!dir) return;
  XRegex family;
  family.SetExtended(true);
  // At least one digit is required, so the active links "masque.xml" and "masque.ok.xml" never
  // match and survive the purge.
  family.Compile("^masque([[:digit:]]+)[.](xml|ok[.]xml|xml[.]tmp|restore[.]xml|image[.]jpg|image[.]jpg[.]tmp)$", 3);
  const int current = list_.GetCurrentPresetNumber();
  std::vector<std::string> doomed;
  while (struct dirent* entry = readdir(dir)) {
    if (!family.Match(entry->d_name)) continue;
    VexoString digits("");
    family.GetMatch(1, digits);
    errno = 0;
    unsigned long long value = strtoull(digits.CStr(), nullptr, 10);
    if (errno != 0 || value > static_cast<unsigned long long>(INT_MAX)) continue;
    const int number = static_cast<int>(value);
    // The current preset's files stay even when the library no longer lists it, since the active
    // links point to them.
    if (number == 0 || number == current || PTZPresetListManager::FindInList(number, presets, nullptr)) continue;
    // Names are collected first and unlinked after closedir, because removing entries while
    // readdir walks the folder leaves open what it returns next.
    doomed.push_back(entry->d_name);
    // The location file goes too; otherwise a new preset reusing the number would be compared with
    // the old one's position. Several mask files of one preset repeat the call, which then finds
    // nothing.
    PTZPreset::DeletePresetFile(number);
  }
  closedir(dir);
  // unlink removes a link itself, never what it points to, and refuses folders.
  for (const std::string& name : doomed) unlink((std::string(folder) + "/" + name).c_str());
}

// Works only while out of preset and merely marks the match as pending, as a preset event would;
// the switch itself is left to ActivateCurrentPreset. The library is asked before mutex_ is taken,
// so callbacks are not held up by the query.
void PTZPresetManager::CheckPresets() {
  if (!ptzReady_ || !activated_ || list_.GetCurrentPresetNumber() != 0) return;
  PTZPreset found;
  if (list_.MatchPresetAtCurrentPosition(channel_, &found) && found.number != list_.GetCurrentPresetNumber()) {
    MutexLock(&mutex_);
    pendingPreset_ = found.number;
    eventPending_ = true;
    MutexUnlock(&mutex_);
  }
}

IXML_Node* PTZPresetManager::GetCurrentPresetXml() {
  PTZPreset preset;
  list_.GetCurrentPreset(&preset);
  return preset.ToXml();
}

// Appends to out and returns how many were added, not the size of out.
int PTZPresetManager::QueryPresets(std::vector<PTZPreset>& out) {
  std::vector<PTZPreset> presets;
  bool answered = false;
  list_.QueryPresets(channel_, presets, &answered);
  if (!answered) {
    // The presets of the last activation, read from an answer, rather than a list the failure cut short.
    presets.clear();
    for (int number : list_.GetCachedNumbers()) {
      // The no-preset entry exists only in the cache and is no preset of the camera.
      if (number == 0) continue;
      presets.emplace_back();
      list_.FindByNumber(number, &presets.back());
    }
  }
  out.insert(out.end(), presets.begin(), presets.end());
  return static_cast<int>(presets.size());
}

// Falls back to the default configuration when the preset has no mask file or an empty one; null
// only when that is empty too. The caller releases the text with delete[].
char* PTZPresetManager::ReadMaskBase64(int number) {
  std::string bytes;
  size_t length = 0;
  if (ReadPresetFile(MaskPath(number, ".xml"), &bytes) && !bytes.empty()) {
    return Base64::Encode(bytes.data(), bytes.size(), &length);
  }
  std::string fallback = defaultConfig_ ? defaultConfig_() : std::string();
  if (fallback.empty()) return nullptr;
  return Base64::Encode(reinterpret_cast<const unsigned char*>(fallback.data()), fallback.size(), &length);
}

void PTZPresetManager::AddPresetImages(int number, IXML_Node* element, bool inUse, bool includeMask,
                                       bool includeImage) {
  std::string mask;
  std::string snapshot;
  if (inUse) {
    // The preset in use is asked of the running analysis first. Without a requester or an answer,
    // clearing inUse sends it through the same file branch as the others.
    if (!maskRequester_ || !maskRequester_->RequestMaskAndSnapshot(includeMask, includeImage, &mask, &snapshot)) {
      // Without an answer of the analysis the preset in use is listed from its files.
      inUse = false;
    }
  }
  if (!inUse) {
    if (includeMask) {
      std::unique_ptr<char[]> text(ReadMaskBase64(number));
      if (text) mask = text.get();
    }
    if (includeImage) {
      std::unique_ptr<char[]> text(ReadSnapshotBase64(number));
      if (text) snapshot = text.get();
    }
  }
  // An empty text adds no element at all, so a preset without a snapshot shows no "SnapshotBase64"
  // child.
  if (includeMask && !mask.empty()) element->AddChild(CreateXMLNode("MaskBase64", mask.c_str()));
  if (includeImage && !snapshot.empty()) element->AddChild(CreateXMLNode("SnapshotBase64", snapshot.c_str()));
}

void PTZPresetManager::BuildPresetListXml(IXML_Node* parent, bool includeMask, bool includeImage) {
  // Before the first activation, or while the PTZ is not ready, the parent is left without any
  // preset.
  if (!parent || !activated_ || !ptzReady_) return;
  std::vector<PTZPreset> presets;
  list_.QueryPresets(channel_, presets);
  const int current = list_.GetCurrentPresetNumber();
  for (const PTZPreset& preset : presets) {
    IXML_Node* element = preset.ToXml();
    if (!element) continue;
    const bool inUse = preset.number == current;
    element->SetAttribute("InUse", inUse ? "true" : "false");
    if (includeMask || includeImage) AddPresetImages(preset.number, element, inUse, includeMask, includeImage);
    parent->AddChild(element);
  }
}

void PTZPresetManager::AppendPresetListXml(IXML_Node* parent) { BuildPresetListXml(parent, false, false); }

bool PTZPresetManager::MakeMaskFileInfo(const char* name, MaskFileInfo* out) {
  const char* folder = GetLocalDataDir();
  if (!folder || !name || !strstr(name, "masque")) return false;
  const std::string path = std::string(folder) + "/" + name;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  FILE* file = fopen(path.c_str(), "rt");
  if (!file) return false;
  char line[1024];
  bool twoLines = fgets(line, sizeof line, file) && fgets(line, sizeof line, file);
  fclose(file);
  // A file that does not yield two reads, such as an empty one or a single short line, is not
  // taken for a mask.
  if (!twoLines) return false;
  out->name = name;
  // Bytes to units of 1024 * 1024: 524288 bytes give 0.5.
  out->sizeMB = static_cast<double>(info.st_size) / (1024.0 * 1024.0);
  return true;
}

bool PTZPresetManager::ListMaskFiles(std::vector<MaskFileInfo>& out) {
  const char* folder = GetLocalDataDir();
  DIR* dir = folder ? opendir(folder) : nullptr;
  if (!dir) return false;
  while (struct dirent* entry = readdir(dir)) {
    MaskFileInfo info;
    // Accepting regular files only leaves out the links made by MakeActiveLinks, so the active
    // mask is not listed a second time.
    if (entry->d_type == DT_REG && MakeMaskFileInfo(entry->d_name, &info)) out.push_back(info);
  }
  closedir(dir);
  return true;
}

void PTZPresetManager::AddPtzStatus(StatusTagStore& store, IXML_Node* parent) {
  if (!parent) return;
  char name[33];
  GetCurrentPresetName(name, sizeof name);
  // A tag the store does not return is left out, and the other is still added.
  if (IXML_Node* tag = store.SetStatusString("ActivePtzPreset", name, 0, 0, nullptr)) parent->AddChild(tag);
  if (IXML_Node* tag = store.SetStatusString("PtzStatus", alarm_.GetStateText(), 1, 7, "OK")) parent->AddChild(tag);
}
