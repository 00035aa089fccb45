/*
 * Keeps the list of enabled view areas, fills it from platform parameters and the streamer, and
 * watches the active one for changes. Init creates the parameter handle that the reading needs and
 * compares the active view with the one stored on disk; each CheckViewArea then rereads the list
 * and compares it with the round before. A change while a mask file exists, or a view below the
 * minimum size, sets the failsafe, the state word and the alarm text together. mutex_ guards the
 * list and the configured name, each area's own mutex guards its info, and lookups hand out
 * clones.
 */
#include "camera/ViewAreaManager.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/FailsafeManager.h"
#include "core/StatusTagHooks.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"
#include "vuro/VuParameter.h"

namespace {

// Channels count from 1, the platform's parameter groups from 0: channel 3 is read from
// root.Image.I2.
constexpr int kChannels = 8;

// A missing data folder or a failing stat counts as no mask, and then a changed view raises no
// failsafe.
bool MaskPresent() {
  const char* folder = GetLocalDataDir();
  struct stat info;
  return folder && stat((std::string(folder) + "/masque.xml").c_str(), &info) == 0;
}

// One platform parameter; false when it cannot be read.
bool ReadParameter(VuParameter* handle, const std::string& name, std::string* value) {
  // On failure value is left untouched; a success without text gives an empty string. value may be
  // null when the text is not wanted.
  gchar* text = nullptr;
  GError* error = nullptr;
  bool ok = vu_parameter_get(handle, name.c_str(), &text, &error) != FALSE;
  if (error) g_error_free(error);
  if (ok && value) *value = text ? text : "";
  g_free(text);
  return ok;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// An integer attribute of a stored file: read when its whole text is one; otherwise value is 0.
bool ReadInteger(IXML_Node* node, const char* name, int* value) {
  *value = 0;
  const char* text = node->GetAttributeStringRef(name);
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtol tells of an overflow through errno but does not reset it on success, so an old error
  // would make a good number fail. "90" gives 90, while "90x" is refused because the end is not
  // reached.
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || number < INT_MIN || number > INT_MAX) return false;
  *value = static_cast<int>(number);
  return true;
}

// A channel's values as the streamer query takes them (kept where its answer lacks one), and back.
StreamerChannelProperties PropertiesOf(const ChannelInfo& info) {
  StreamerChannelProperties properties;
  properties.resolution = info.resolution;
  properties.rotation = info.rotation;
  properties.mirror = info.mirrorEnabled;
  return properties;
}

void TakeProperties(const StreamerChannelProperties& properties, ChannelInfo* info) {
  info->resolution = properties.resolution;
  info->rotation = properties.rotation;
  info->mirrorEnabled = properties.mirror;
  // The known flags are raised here but never lowered: a value read once stays known when a later
  // answer lacks it.
  if (properties.gaveRotation) info->rotationKnown = true;
  if (properties.gaveMirror) info->mirrorKnown = true;
}

}  // namespace

// Gives a copy made under the area's mutex, so the caller can use it without a lock. An area
// without info gives a default record.
ChannelInfo ViewArea::ReadInfo() {
  pthread_mutex_lock(&mutex);
  ChannelInfo copy;
  if (info) {
    copy = *info;
  } else {
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0, "Cloning a NULL ChannelInfo.");
  }
  pthread_mutex_unlock(&mutex);
  return copy;
}

std::unique_ptr<ViewArea> ViewArea::Clone() {
  auto copy = std::make_unique<ViewArea>();
  copy->name = name;
  copy->enabled = enabled;
  copy->channelId = channelId;
  // ReadInfo takes the area's mutex itself and returns a record in either case, so a clone has
  // info even when its source has none.
  copy->info = std::make_unique<ChannelInfo>(ReadInfo());
  // A clone carries no resolution text. BuildViewAreaXml gets it from a live read, and
  // SameViewArea does not compare it.
  copy->info->resolution.clear();
  return copy;
}

void ViewArea::CopyFrom(ViewArea& other) {
  if (this == &other) return;
  pthread_mutex_lock(&other.mutex);
  // The info is copied under the source's mutex and put in place under this one's. As the two are
  // not held together, two areas copied into each other at the same time cannot deadlock.
  std::unique_ptr<ChannelInfo> copied;
  if (other.info) {
    copied = std::make_unique<ChannelInfo>();
    copied->CopyFrom(*other.info);
  }
  pthread_mutex_unlock(&other.mutex);
  pthread_mutex_lock(&mutex);
  name = other.name;
  enabled = other.enabled;
  channelId = other.channelId;
  info = std::move(copied);
  pthread_mutex_unlock(&mutex);
}

ViewAreaManager::ViewAreaManager(EventManager* events, std::string streamer)
    : streamer_(std::move(streamer)), alarm_(events) {
  // Default attributes give a mutex that its holder cannot lock again, so a method holding it must
  // not call one that locks it. Hence ReadImageParameters uses ClearViewAreasLocked and not
  // ClearViewAreas.
  pthread_mutex_init(&mutex_, nullptr);
  // The streamer's answers change only with the stream's configuration, which the platform parameters give.
  streamer_.ReuseAnswers(kStreamerReuseNs, [this](int channel) { return StreamStamp(channel); });
}

// Runs from within a streamer query, which ReadImageParameters makes while holding mutex_, so
// locking mutex_ here would deadlock. The three values are joined by line ends, which keeps
// neighbouring values apart. An unreadable one gives "?", so its becoming readable counts as a
// change and the streamer is asked again.
std::string ViewAreaManager::StreamStamp(int channel) {
  // Set once by Init, before any query.
  if (parameters_ == nullptr) return std::string();
  const std::string group = "root.Image.I" + std::to_string(channel - 1) + ".Appearance.";
  std::string stamp;
  for (const char* name : {"Resolution", "Rotation", "MirrorEnabled"}) {
    std::string value;
    stamp += ReadParameter(parameters_, group + name, &value) ? value : std::string("?");
    stamp += '\n';
  }
  return stamp;
}

ViewAreaManager::~ViewAreaManager() {
  ClearViewAreas();
  if (parameters_) vu_parameter_free(parameters_);
  pthread_mutex_destroy(&mutex_);
}

void ViewAreaManager::SetConfiguredName(const std::string& name) {
  pthread_mutex_lock(&mutex_);
  configuredName_ = name;
  pthread_mutex_unlock(&mutex_);
}

std::string ViewAreaManager::GetConfiguredName() {
  pthread_mutex_lock(&mutex_);
  std::string name = configuredName_;
  pthread_mutex_unlock(&mutex_);
  return name;
}

// Each channel has its own file, so choosing another view area does not overwrite the stored view
// of the former one. Without a temporary folder the file goes to the working directory.
std::string ViewAreaManager::ReferencePath(int channel) {
  const char* temp = GetTempDir();
  return std::string(temp ? temp : ".") + "/ViewArea" + std::to_string(channel) + ".xml";
}

// Returns 1 on every path; failures are told through the log. The order matters:
// ReadImageParameters lists nothing without the parameter handle, and the comparison needs the
// list.
int ViewAreaManager::Init() {
  if (!appName_) LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeError, 16001, "_app_name is NULL");
  GError* error = nullptr;
  parameters_ = vu_parameter_new(appName_, &error);
  if (error) {
    LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeError, 16001, "Unable to create AXParameter");
    g_error_free(error);
  }
  ReadImageParameters();
  // With no active view area the comparison below finds no file to load and stores nothing.
  std::unique_ptr<ViewArea> active = GetActiveViewArea();
  if (active && !active->ReadInfo().AllKnown()) {
    // A value not read is no change: the view is compared once a check has read all of it.
    referencePending_ = true;
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0,
             "The view could not be read whole; it is compared with the stored view area once read.");
  } else if (!CompareWithReference()) {
    return 1;
  }
  LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeStatus, 16001, "Initialization done.");
  return 1;
}

bool ViewAreaManager::CompareWithReference() {
  IXML_Node* loaded = LoadViewAreaFile();
  if (!loaded) {
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0, "No ViewArea.xml created yet.");
    // A missing or unusable file raises no failsafe: the present view becomes the reference for
    // later starts.
    SaveViewArea();
    return false;
  }
  ViewArea reference;
  ViewAreaFromXml(&reference, loaded);
  DeleteXMLNode(loaded);
  std::unique_ptr<ViewArea> active = GetActiveViewArea();
  if (active && SameViewArea(&reference, active.get())) {
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 16001, "No changes from loaded view area.");
  } else if (MaskPresent()) {
    LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeError, 16001,
             "Changes detected between loaded and current view area.");
    // SetViewAreaFailsafe rebuilds the state word from its two arguments, so the too-small bit is
    // passed on here; a plain false would drop it.
    SetViewAreaFailsafe(true, TestStateBit(2) != 0);
  }
  // True means that a stored view was there to compare, whether or not it differed.
  return true;
}

void ViewAreaManager::ClearViewAreasLocked() { areas_.clear(); }

void ViewAreaManager::ClearViewAreas() {
  pthread_mutex_lock(&mutex_);
  ClearViewAreasLocked();
  pthread_mutex_unlock(&mutex_);
}

// mutex_ stays held through the streamer queries, so other methods wait and do not see a
// half-filled list. A silent streamer can make that wait last two time limits for an enabled
// channel.
void ViewAreaManager::ReadImageParameters() {
  pthread_mutex_lock(&mutex_);
  // What was read before stands for what the streamer does not answer now.
  std::vector<std::unique_ptr<ViewArea>> before = std::move(areas_);
  ClearViewAreasLocked();
  if (appName_ && *appName_ && parameters_) {
    for (int channel = 1; channel <= kChannels; ++channel) {
      const std::string group = "root.Image.I" + std::to_string(channel - 1);
      std::string value;
      // A channel whose Enabled parameter cannot be read is skipped, as if the camera did not have
      // it.
      if (!ReadParameter(parameters_, group + ".Enabled", &value)) continue;
      auto area = std::make_unique<ViewArea>();
      area->channelId = channel;
      area->info = std::make_unique<ChannelInfo>();
      area->enabled = value == "yes";
      ReadParameter(parameters_, "Properties.Image.I" + std::to_string(channel - 1) + ".Resolution", nullptr);
      if (ReadParameter(parameters_, group + ".Name", &value)) area->name = value.substr(0, 127);
      // A disabled view area is dropped: asking the streamer about it would only cost two processes.
      if (!area->enabled) continue;
      // Starts from the earlier record, and the query overwrites just what the streamer answered.
      // If 1280x720 was known and the streamer is silent now, the area keeps 1280x720 and its
      // known flag, so the silence does not look like a change.
      ChannelInfo scratch;
      for (const auto& earlier : before) {
        if (earlier->channelId == channel) scratch = earlier->ReadInfo();
      }
      ReadViewSize(channel, &scratch);
      pthread_mutex_lock(&area->mutex);
      area->info->width = scratch.width;
      area->info->height = scratch.height;
      area->info->mirrorEnabled = scratch.mirrorEnabled;
      area->info->rotation = scratch.rotation;
      area->info->sizeKnown = scratch.sizeKnown;
      area->info->mirrorKnown = scratch.mirrorKnown;
      area->info->rotationKnown = scratch.rotationKnown;
      pthread_mutex_unlock(&area->mutex);
      areas_.push_back(std::move(area));
    }
  }
  pthread_mutex_unlock(&mutex_);
}

// Without a configured name the active view area is channel 1, otherwise the first area of that
// name. Disabled areas are not in the list, so null comes back when the wanted one is disabled or
// missing.
std::unique_ptr<ViewArea> ViewAreaManager::GetActiveViewArea() {
  pthread_mutex_lock(&mutex_);
  std::unique_ptr<ViewArea> copy;
  for (const auto& area : areas_) {
    bool selected = configuredName_.empty() ? area->channelId == 1 : area->name == configuredName_;
    if (selected) {
      // A clone stays valid after mutex_ is released, when ReadImageParameters may replace the
      // whole list.
      copy = area->Clone();
      break;
    }
  }
  pthread_mutex_unlock(&mutex_);
  return copy;
}

bool ViewAreaManager::ReadViewSize(int channel, ChannelInfo* info) {
  StreamerChannelProperties properties = PropertiesOf(*info);
  bool sizeRead = false;
  // The return value needs size and properties, but a size that came alone still marks the size as
  // known below.
  const bool whole = streamer_.ReadChannel(channel, &info->width, &info->height, &properties, &sizeRead);
  TakeProperties(properties, info);
  if (sizeRead) info->sizeKnown = true;
  return whole;
}

void ViewAreaManager::ReadChannelProperties(int channel, ChannelInfo* info) {
  StreamerChannelProperties properties = PropertiesOf(*info);
  streamer_.ReadChannelProperties(channel, &properties);
  TakeProperties(properties, info);
}

// The caller owns the returned element and frees it with DeleteXMLNode. whole becomes true only
// when live is set and the streamer gave both size and properties. A null area gives a placeholder
// element and leaves whole false.
IXML_Node* ViewAreaManager::BuildViewAreaXml(ViewArea* area, bool live, bool* whole) {
  if (whole) *whole = false;
  IXML_Node* element = CreateXMLNode("ViewArea", nullptr);
  if (!element) return nullptr;
  if (!area) {
    element->SetAttribute("ID", "");
    element->SetAttribute("Name", "");
    element->SetAttribute("Enabled", "No");
    return element;
  }
  element->SetAttribute("ID", area->channelId);
  element->SetAttribute("Name", area->name.c_str());
  // Written as a number because ViewAreaFromXml takes an area as enabled when this reads back as
  // 1.
  element->SetAttribute("Enabled", area->enabled ? 1 : 0);
  // The live read fills this local copy; the area itself keeps its old values.
  ChannelInfo info = area->ReadInfo();
  if (live) {
    const bool answered = ReadViewSize(area->channelId, &info);
    if (whole) *whole = answered;
  }
  IXML_Node* properties = CreateXMLNode("Properties", nullptr);
  if (properties) {
    properties->SetAttribute("Resolution", info.resolution.c_str());
    // A value never read is left out (unknown), as a stored file lacking it is read back, never told as 0.
    if (info.sizeKnown) {
      properties->SetAttribute("Width", info.width);
      properties->SetAttribute("Height", info.height);
    }
    if (info.rotationKnown) properties->SetAttribute("Rotation", info.rotation);
    if (info.mirrorKnown) properties->SetAttribute("MirrorEnabled", TrueFalse(info.mirrorEnabled));
    element->AddChild(properties);
  }
  return element;
}

IXML_Node* ViewAreaManager::ReadViewAreas() {
  std::unique_ptr<ViewArea> active = GetActiveViewArea();
  return BuildViewAreaXml(active.get(), true);
}

// Gives -1 for a null or unknown name. When two areas share a name the lower channel wins, since
// the list is filled in channel order.
int ViewAreaManager::FindChannel(const char* name) {
  if (!name) return -1;
  pthread_mutex_lock(&mutex_);
  int channel = -1;
  for (const auto& area : areas_) {
    if (area->name == name) {
      channel = area->channelId;
      break;
    }
  }
  pthread_mutex_unlock(&mutex_);
  return channel;
}

std::unique_ptr<ViewArea> ViewAreaManager::FindByChannel(int channel) {
  pthread_mutex_lock(&mutex_);
  std::unique_ptr<ViewArea> copy;
  for (const auto& area : areas_) {
    if (area->channelId == channel) {
      copy = area->Clone();
      break;
    }
  }
  pthread_mutex_unlock(&mutex_);
  return copy;
}

bool ViewAreaManager::HasViewAreas() {
  pthread_mutex_lock(&mutex_);
  const bool any = !areas_.empty();
  pthread_mutex_unlock(&mutex_);
  return any;
}

// An empty configured name is not valid here, although GetActiveViewArea then falls back to
// channel 1. The calls take mutex_ one after another, so this must not be called with it held.
bool ViewAreaManager::IsConfiguredViewAreaValid() {
  const std::string configured = GetConfiguredName();
  return HasViewAreas() && !configured.empty() && FindChannel(configured.c_str()) != -1;
}

std::vector<std::string> ViewAreaManager::GetEnabledViewAreaNames() {
  pthread_mutex_lock(&mutex_);
  std::vector<std::string> names;
  for (const auto& area : areas_)
    if (area->enabled) names.push_back(area->name);
  pthread_mutex_unlock(&mutex_);
  return names;
}

void ViewAreaManager::SaveViewArea() {
  std::unique_ptr<ViewArea> active = GetActiveViewArea();
  SaveViewAreaFor(active.get());
}

IXML_Node* ViewAreaManager::BuildViewAreaXmlFor(ViewArea* area) { return BuildViewAreaXml(area, true); }

void ViewAreaManager::SaveViewAreaFor(ViewArea* area) {
  if (!area) return;
  const std::string path = ReferencePath(area->channelId);
  bool whole = false;
  // Read live, so the file gets the view as the streamer gives it, not the values the area was
  // listed with.
  IXML_Node* element = BuildViewAreaXml(area, true, &whole);
  if (!whole) {
    // The file keeps the last view stored: a view the streamer did not give is no reference.
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0,
             "The view size could not be read; %s is kept as it was.", path.c_str());
    DeleteXMLNode(element);
    return;
  }
  const char* text = element ? element->XmlToStringRef() : nullptr;
  // Replaced whole: a reader at start never sees half a file. Writers take turns, so one temporary name per file
  // serves them all and a kill leaves at most that one for the next write.
  static std::mutex writing;
  std::lock_guard<std::mutex> turn(writing);
  if (!text || !ReplaceFileContents(path.c_str(), text, strlen(text), ".tmp")) {
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0,
             "File Open FAILED. Please check path and file [%s].", path.c_str());
  }
  DeleteXMLNode(element);
}

IXML_Node* ViewAreaManager::LoadViewAreaFile() {
  std::unique_ptr<ViewArea> active = GetActiveViewArea();
  if (!active) return nullptr;
  const std::string path = ReferencePath(active->channelId);
  ByteBuffer buffer;
  if (buffer.LoadFile(path.c_str()) <= 0) return nullptr;
  const char* text = reinterpret_cast<const char*>(buffer.BufferAt(0));
  IXML_Node* element = CreateXMLNode(nullptr, nullptr);
  if (!element) return nullptr;
  int consumed = element->StringToXml(text);
  // The parser must have used up the whole text: if 180 of 200 characters are consumed, the file
  // is refused and the caller treats it as missing.
  if (consumed <= 0 || static_cast<size_t>(consumed) < strlen(text)) {
    DeleteXMLNode(element);
    return nullptr;
  }
  const char* name = element->GetNameRef();
  if (!name || !*name) {
    LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeError, 21001, "File: %s is corrupted. Generating a new one.",
             path.c_str());
    DeleteXMLNode(element);
    return nullptr;
  }
  if (strcasecmp(name, "ViewArea") != 0) {
    DeleteXMLNode(element);
    return nullptr;
  }
  return element;
}

bool ViewAreaManager::ViewAreaFromXml(ViewArea* area, IXML_Node* element) {
  if (!area || !element || !element->GetNameRef() || strcmp(element->GetNameRef(), "ViewArea") != 0) return false;
  area->channelId = element->GetAttributeInt("ID");
  const char* name = element->GetAttributeStringRef("Name");
  // Cut to 127 characters as in ReadImageParameters, so a long name reads back the same.
  area->name = name ? std::string(name).substr(0, 127) : "";
  area->enabled = element->GetAttributeInt("Enabled") == 1;
  IXML_Node* properties = element->GetChildByName("Properties");
  // ID, name and enabled are already set at this point, so false does not mean an untouched area.
  if (!properties) return false;
  pthread_mutex_lock(&area->mutex);
  if (!area->info) area->info = std::make_unique<ChannelInfo>();
  // A value the file lacks, or holds as something else than a value (a size of none, a word for a number), was
  // never stored: it is not compared.
  const bool width = ReadInteger(properties, "Width", &area->info->width);
  const bool height = ReadInteger(properties, "Height", &area->info->height);
  // A size counts only as a pair of positive numbers: width 0 with height 720 leaves it unknown,
  // and SameViewArea then skips both.
  area->info->sizeKnown = width && height && area->info->width > 0 && area->info->height > 0;
  area->info->rotationKnown = ReadInteger(properties, "Rotation", &area->info->rotation);
  const char* resolution = properties->GetAttributeStringRef("Resolution");
  area->info->resolution = resolution ? std::string(resolution).substr(0, 127) : "";
  const char* mirror = properties->GetAttributeStringRef("MirrorEnabled");
  area->info->mirrorEnabled = mirror && strcmp(mirror, "true") == 0;
  // Text other than the exact "true" or "false" leaves mirroring unknown: "yes" reads as not
  // mirrored, but is not compared.
  area->info->mirrorKnown = mirror && (strcmp(mirror, "true") == 0 || strcmp(mirror, "false") == 0);
  pthread_mutex_unlock(&area->mutex);
  return true;
}

// A value unknown on either side counts as equal, so two records with nothing known are the same.
// Name and resolution text are not compared.
bool ViewAreaManager::SameViewArea(ViewArea* first, ViewArea* second) {
  ChannelInfo a = first->ReadInfo();
  ChannelInfo b = second->ReadInfo();
  // Only values both records read are compared.
  const bool sizes = a.sizeKnown && b.sizeKnown;
  if (sizes && a.width != b.width) {
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0, "viewArea width is not equal %d - %d", a.width,
             b.width);
    return false;
  }
  if (sizes && a.height != b.height) {
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0, "viewArea height is not equal %d - %d",
             a.height, b.height);
    return false;
  }
  if (a.mirrorKnown && b.mirrorKnown && a.mirrorEnabled != b.mirrorEnabled) {
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0, "viewArea mirrorenabled is not equal %s - %s",
             TrueFalse(a.mirrorEnabled), TrueFalse(b.mirrorEnabled));
    return false;
  }
  // The -1 test looks at the second record alone, so the order of arguments matters: both callers
  // pass the older view first and the current one second.
  if (a.rotationKnown && b.rotationKnown && b.rotation != -1 && a.rotation != b.rotation) {
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0, "viewArea rotation is not equal %d - %d",
             a.rotation, b.rotation);
    return false;
  }
  return true;
}

bool ViewAreaManager::HasMinimumSize(ViewArea* area) {
  pthread_mutex_lock(&area->mutex);
  // Tested before ReadInfo, which would hide missing info behind a default record.
  bool hasInfo = area->info != nullptr;
  pthread_mutex_unlock(&area->mutex);
  if (!hasInfo) {
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0, "ChannelInfo is NULL.");
    return false;
  }
  ChannelInfo info = area->ReadInfo();
  // Both minimums depend on whether the view is wider than high, so they are taken from the same
  // copy of the info.
  const int minWidth = MinimumWidth(info);
  const int minHeight = MinimumHeight(info);
  const bool ok = info.width >= minWidth && info.height >= minHeight;
  if (!ok) {
    LogEvent(__FILE__, 4, "system", -1, "ViewArea", LogTypeStatus, 0,
             "Current Dimension (%dx%d) is less than Minimum Dimension (%dx%d)", info.width, info.height, minWidth,
             minHeight);
  }
  return ok;
}

int ViewAreaManager::MinimumWidth(const ChannelInfo& info) { return info.height < info.width ? 213 : 320; }

int ViewAreaManager::MinimumHeight(const ChannelInfo& info) { return info.height < info.width ? 320 : 200; }

int ViewAreaManager::TestStateBit(int bit) const {
  // bit is a position, not a value: a word of 6 has bits 1 and 2 set, so the view is both changed
  // and too small. Other positions give 0 and keep the shift within a positive int.
  if (bit < 0 || bit > 30) return 0;
  return (alarm_.stateWord.load() >> bit) & 1;
}

// Builds the whole state from its arguments and keeps nothing of the old one. Changed and too
// small give word 6, too small alone gives 4, and neither gives 0 and lifts the failsafe.
void ViewAreaManager::SetViewAreaFailsafe(bool changed, bool tooSmall) {
  int viewState = ViewAreaAlarm::OK;
  if (changed) {
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, true);
    alarm_.stateWord = 2;
    LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeError, 16003, "ViewAreaManager changed.");
    viewState = ViewAreaAlarm::PROPERTIES_CHANGED;
  } else {
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, tooSmall);
    alarm_.stateWord = 0;
  }
  if (tooSmall) {
    alarm_.stateWord |= 4;
    LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeError, 16004,
             "ViewAreaManager increase view area dimension.");
    // The size comes last and replaces the "changed" text when both hold; the state word still
    // keeps both.
    viewState = ViewAreaAlarm::INVALID_DIMENSION;
  }
  alarm_.SetState(viewState);
}

void ViewAreaManager::CheckViewArea() {
  // Cloned before the reread, which replaces the list this view came from.
  std::unique_ptr<ViewArea> previous = GetActiveViewArea();
  if (!previous) {
    // With nothing to compare yet, this round just fills the list; comparing starts with the next
    // one.
    ReadImageParameters();
    return;
  }
  ReadImageParameters();
  std::unique_ptr<ViewArea> current = GetActiveViewArea();
  // A size the streamer never gave is neither compared nor judged.
  if (!current) return;
  const ChannelInfo now = current->ReadInfo();
  if (!now.sizeKnown) return;
  if (referencePending_) {
    if (now.AllKnown()) {
      // Cleared first, as the comparison with the stored view is made once; later rounds compare
      // with the round before.
      referencePending_ = false;
      CompareWithReference();
    }
  } else if (MaskPresent() && previous->channelId == current->channelId) {
    // The channels must match to get here: choosing another view area is not a change of the view
    // itself.
    if (!SameViewArea(previous.get(), current.get())) {
      SetViewAreaFailsafe(true, TestStateBit(2) != 0);
    } else if (!TestStateBit(1)) {
      // Not saved once a change is marked. If 1280x720 turns into 640x360, the next round finds
      // two equal views of 640x360, and saving then would lose the 1280x720 that the next start
      // must compare with.
      SaveViewArea();
    }
  }
  const bool bigEnough = HasMinimumSize(current.get());
  if (bigEnough && TestStateBit(2)) {
    // The view is big enough again, so just the size bit goes: word 6 becomes 2 and the failsafe
    // stays set for the change, while word 4 becomes 0 and lifts it.
    if (TestStateBit(1)) {
      FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, true);
      alarm_.stateWord = 2;
      LogEvent(__FILE__, 1, "system", -1, "ViewArea", LogTypeError, 16003, "ViewAreaManager changed.");
      alarm_.SetState(ViewAreaAlarm::PROPERTIES_CHANGED);
    } else {
      FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_VIEW_AREA, false);
      alarm_.stateWord = 0;
      alarm_.SetState(ViewAreaAlarm::OK);
    }
  } else if (!bigEnough && !TestStateBit(2)) {
    // Reached when the size bit is not yet set, so a view that stays too small is logged once and
    // not in every round. The changed bit is passed on: word 2 becomes 6.
    SetViewAreaFailsafe(TestStateBit(1) != 0, true);
  }
}

int ViewAreaManager::Shutdown() {
  // A changed view is not stored, so the next start still finds the difference from the reference.
  if (TestStateBit(1)) return 1;
  SaveViewArea();
  return 0;
}

void ViewAreaManager::AddViewAreaStatus(StatusTagStore& store, IXML_Node* parent) {
  if (!parent) return;
  // The text shows one state only: with word 6 it is "ViewAreaInvalidDimension", and the change
  // shows once the size is right again.
  if (IXML_Node* tag = store.SetStatusString("ViewAreaStatus", alarm_.GetStateText(), 1, 7, "OK"))
    parent->AddChild(tag);
}
