// The preset manager over generated library answers (failed, entries lacking a number, a pan, a tilt or a zoom,
// or giving one that is no number, whole) and stored location files (attributes missing or no number), on the
// simulated platform's events with the library's seam faked. The promise, after every step: no failsafe cause, no
// alarm, no location file and no matched preset comes from a value that was not read. A small model says what
// the manager knows from what it read, and so what each of them must be.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CameraPlatformSupport.h"
#include "PropertyCheck.h"
#include "camera/PTZPresetManager.h"
#include "camera/PTZPresetSource.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"

namespace {
namespace values {

const int kNumbers[] = {3, 5, 8};

// How a value stands in a library entry or a stored file.
enum class Given { kValue, kMissing, kNotANumber };

struct Axis {
  Given given = Given::kValue;
  float value = 0;
  std::string junk;  // the text that stands for kNotANumber

  std::optional<float> Read() const { return given == Given::kValue ? std::optional<float>(value) : std::nullopt; }
};

struct Entry {
  bool numbered = true;  // false: the entry lacks its "presetposno<N>=<name>" field
  int number = 0;
  Axis axes[3];  // pan, tilt, zoom
};

const char* const kEntryKeys[] = {"pan", "tilt", "zoom"};
const char* const kFileKeys[] = {"Pan", "Tilt", "Zoom"};

std::string Number(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string EntryText(const Entry& e) {
  std::string text = e.numbered ? "presetposno" + std::to_string(e.number) + "=P" + std::to_string(e.number) : "";
  for (int i = 0; i < 3; ++i) {
    const Axis& a = e.axes[i];
    if (a.given == Given::kMissing) continue;
    text += std::string(":") + kEntryKeys[i] + "=" + (a.given == Given::kValue ? Number(a.value) : a.junk);
  }
  return text;
}

struct StoredFile {
  bool location = true;  // the "Location" child is there
  Axis axes[3];
};

std::string FileText(int number, const StoredFile& f) {
  std::string text = "<PtzPreset ID=\"" + std::to_string(number) + "\" Name=\"P" + std::to_string(number) + "\">";
  if (f.location) {
    text += "<Location";
    for (int i = 0; i < 3; ++i) {
      const Axis& a = f.axes[i];
      if (a.given == Given::kMissing) continue;
      text += std::string(" ") + kFileKeys[i] + "=\"" + (a.given == Given::kValue ? Number(a.value) : a.junk) + "\"";
    }
    text += " />";
  }
  return text + "</PtzPreset>";
}

enum class Step {
  kAnswer,          // the library's next answers
  kPosition,        // the live position (or none known)
  kStoreFile,       // a location file as stored before (possibly lacking values)
  kRemoveFile,
  kMask,            // a mask for the preset comes or goes
  kActivate,        // the camera reports a preset reached; the loop activates it
  kUpdateState,     // a new mask was stored for the preset
  kOutOfPreset,     // the out-of-preset setting
  kDetect,          // the end-of-movement check
  kCheckPresets,    // the 60-second check
  kStoreLocation,   // the end-of-movement store
};

struct Action {
  Step step = Step::kAnswer;
  bool answered = true;
  std::vector<Entry> entries;
  bool known = true;
  float position[3] = {0, 0, 0};
  int number = 0;
  StoredFile file;
  bool flag = false;
};

void showValue(const Axis& a, std::ostream& os) {
  if (a.given == Given::kValue) os << a.value;
  if (a.given == Given::kMissing) os << "(missing)";
  if (a.given == Given::kNotANumber) os << "\"" << a.junk << "\"";
}

void showValue(const Action& a, std::ostream& os) {
  switch (a.step) {
    case Step::kAnswer:
      os << (a.answered ? "library answers [" : "library query fails, returning [");
      for (size_t i = 0; i < a.entries.size(); ++i) os << (i ? ", " : "") << "\"" << EntryText(a.entries[i]) << "\"";
      os << "]";
      break;
    case Step::kPosition:
      if (!a.known) os << "position unknown";
      if (a.known) os << "position " << a.position[0] << " " << a.position[1] << " " << a.position[2];
      break;
    case Step::kStoreFile: os << "stored file " << FileText(a.number, a.file); break;
    case Step::kRemoveFile: os << "remove location file " << a.number; break;
    case Step::kMask: os << (a.flag ? "mask for " : "no mask for ") << a.number; break;
    case Step::kActivate: os << "activate " << a.number; break;
    case Step::kUpdateState: os << "UpdatePresetState(" << a.number << (a.flag ? ", force)" : ")"); break;
    case Step::kOutOfPreset: os << "SetOutOfPresetAsFailsafe(" << a.flag << ")"; break;
    case Step::kDetect: os << "DetectPresetChange"; break;
    case Step::kCheckPresets: os << "CheckPresets"; break;
    case Step::kStoreLocation: os << "StoreCurrentLocation"; break;
  }
}

rc::Gen<Axis> GenAxis(int index) {
  return rc::gen::exec([index] {
    Axis a;
    a.given = *rc::gen::weightedElement<Given>({{6, Given::kValue}, {2, Given::kMissing}, {1, Given::kNotANumber}});
    // Few values, 0 among them: a value not read taken for 0 meets a real one often.
    a.value = index == 0 ? *rc::gen::element(0.0f, 10.0f, 40.0f)
                         : index == 1 ? *rc::gen::element(0.0f, 20.0f) : *rc::gen::element(0.0f, 1000.0f);
    if (a.given == Given::kNotANumber) a.junk = *rc::gen::element(std::string(), std::string("abc"), std::string("nan"), std::string("inf"), std::string("12x"));
    return a;
  });
}

rc::Gen<int> GenNumber() { return rc::gen::element(3, 5, 8); }

rc::Gen<Action> GenAction() {
  return rc::gen::exec([] {
    Action a;
    a.step = *rc::gen::weightedElement<Step>({{4, Step::kAnswer},
                                              {3, Step::kPosition},
                                              {2, Step::kStoreFile},
                                              {1, Step::kRemoveFile},
                                              {2, Step::kMask},
                                              {4, Step::kActivate},
                                              {2, Step::kUpdateState},
                                              {1, Step::kOutOfPreset},
                                              {3, Step::kDetect},
                                              {2, Step::kCheckPresets},
                                              {1, Step::kStoreLocation}});
    switch (a.step) {
      case Step::kAnswer: {
        a.answered = *rc::gen::weightedElement<bool>({{4, true}, {1, false}});
        std::vector<int> numbers = {3, 5, 8};
        const int count = *rc::gen::inRange(0, 4);
        for (int i = 0; i < count; ++i) {
          Entry e;
          const size_t pick = static_cast<size_t>(*rc::gen::inRange<int>(0, static_cast<int>(numbers.size())));
          e.number = numbers[pick];
          numbers.erase(numbers.begin() + static_cast<long>(pick));
          e.numbered = *rc::gen::weightedElement<bool>({{8, true}, {1, false}});
          for (int axis = 0; axis < 3; ++axis) e.axes[axis] = *GenAxis(axis);
          a.entries.push_back(e);
        }
        break;
      }
      case Step::kPosition:
        a.known = *rc::gen::weightedElement<bool>({{4, true}, {1, false}});
        for (int axis = 0; axis < 3; ++axis) a.position[axis] = (*GenAxis(axis)).value;
        break;
      case Step::kStoreFile:
        a.number = *GenNumber();
        a.file.location = *rc::gen::weightedElement<bool>({{6, true}, {1, false}});
        for (int axis = 0; axis < 3; ++axis) a.file.axes[axis] = *GenAxis(axis);
        break;
      case Step::kActivate: a.number = *rc::gen::element(0, 3, 5, 8); break;
      case Step::kRemoveFile:
      case Step::kMask:
      case Step::kUpdateState:
        a.number = *GenNumber();
        a.flag = *rc::gen::arbitrary<bool>();
        break;
      case Step::kOutOfPreset: a.flag = *rc::gen::arbitrary<bool>(); break;
      default: break;
    }
    return a;
  });
}

// The library's seam giving texts as they are set; a failed query still returns them.
class TextLibrary : public PTZPresetSource {
 public:
  bool QueryPresets(int, std::vector<std::string>& out, std::string& error) override {
    out.insert(out.end(), texts.begin(), texts.end());
    if (!answered) error = "the library failed";
    return answered;
  }
  bool GetStatus(int, PTZRawPosition* out) override {
    if (known) *out = position;
    return known;
  }
  bool GetMaxZoom(int, float* maxZoom) override {
    *maxZoom = 10000.0f;  // so the live zoom reads as given
    return true;
  }
  bool answered = true;
  std::vector<std::string> texts;
  bool known = false;
  PTZRawPosition position;
};

// What the model knows of the library's answers.
struct LibraryState {
  bool answered = true;
  std::vector<Entry> entries;
  bool known = false;
  PTZRawPosition position;
};

// What the manager may know, from what it read.
class Model {
 public:
  struct File {
    bool byManager = false;  // written by the manager: the three values of a whole entry
    std::string text;        // else the text stored before
    StoredFile stored;
    float values[3] = {0, 0, 0};
  };

  // The presets an answer gives: numbered entries, each axis read or not.
  std::vector<const Entry*> Listed() const {
    std::vector<const Entry*> listed;
    if (!library.answered) return listed;
    for (const Entry& e : library.entries)
      if (e.numbered) listed.push_back(&e);
    return listed;
  }
  const Entry* Find(int number) const {
    for (const Entry* e : Listed())
      if (e->number == number) return e;
    return nullptr;
  }
  static bool Whole(const Entry& e) {
    for (const Axis& a : e.axes)
      if (!a.Read()) return false;
    return true;
  }
  void WriteFromEntry(const Entry& e) {
    File f;
    f.byManager = true;
    for (int i = 0; i < 3; ++i) f.values[i] = *e.axes[i].Read();
    files[e.number] = f;
  }
  // Every query that is answered writes the missing location file of a preset with a mask, from a whole entry.
  void Query() {
    for (const Entry* e : Listed())
      if (masks.count(e->number) && !files.count(e->number) && Whole(*e)) WriteFromEntry(*e);
  }
  // A value of the file, when it was read from it.
  std::optional<float> Stored(const File& f, int axis) const {
    if (f.byManager) return f.values[axis];
    if (!f.stored.location) return std::nullopt;
    return f.stored.axes[axis].Read();
  }
  // Moved: a value read in the entry and in the file differs beyond the tolerances.
  bool Moved(const Entry& e) const {
    auto found = files.find(e.number);
    if (found == files.end()) return false;
    for (int axis = 0; axis < 3; ++axis) {
      std::optional<float> now = e.axes[axis].Read();
      std::optional<float> then = Stored(found->second, axis);
      if (!now || !then) continue;
      const bool differ = axis == 2 ? std::abs(std::trunc(*now) - std::trunc(*then)) > 1.0f
                                    : std::fabs(*now - *then) > 1.0f;
      if (differ) return true;
    }
    return false;
  }
  // Queries and judges the locations as CheckLocations does: read, changed and the current one changed.
  void Judge(bool* read, bool* changed, bool* currentChanged) {
    Query();
    *read = library.answered;
    *changed = *currentChanged = false;
    for (const Entry* e : Listed()) {
      if (!Moved(*e)) continue;
      *changed = true;
      if (e->number == current) *currentChanged = true;
    }
  }
  void Apply(bool read, bool changed, bool currentChanged) {
    const bool outOfPreset = activated && current == 0;
    if (outOfPreset && outOfPresetIsFailsafe) {
      failsafe = true;
    } else if (read) {
      failsafe = currentChanged;
    }
    if (outOfPreset) {
      alarm = "OutOfPreset";
    } else if (read) {
      alarm = changed ? "PresetLocationChanged" : "OK";
    }
  }
  // Whether the camera is at the preset: yes, no, or unknown when a value needed was not read.
  enum class At { kYes, kNo, kUnknown };
  At Where(const Entry& e) const {
    bool unknown = false;
    for (int axis = 0; axis < 3; ++axis) {
      std::optional<float> value = e.axes[axis].Read();
      if (!value || !library.known) {
        unknown = true;
        continue;
      }
      const float live = axis == 0 ? library.position.pan : axis == 1 ? library.position.tilt : library.position.zoom;
      const bool differ = axis == 2 ? std::abs(std::trunc(live) - std::trunc(*value)) > 1.0f
                                    : std::fabs(live - *value) > 1.0f;
      if (differ) return At::kNo;
    }
    return unknown ? At::kUnknown : At::kYes;
  }
  // MatchPresetAtCurrentPosition: (matched, number given back or -1 for none, read).
  void Match(bool* matched, int* number, bool* read) {
    *matched = false;
    *number = -1;
    *read = false;
    if (!library.known) return;
    Query();
    if (!library.answered) return;
    if (const Entry* now = Find(current)) {
      At at = Where(*now);
      if (at == At::kYes) {
        *number = current;
        *read = true;
        return;
      }
      if (at == At::kUnknown) return;
    }
    for (const Entry* e : Listed()) {
      At at = Where(*e);
      if (at == At::kUnknown) return;
      if (at == At::kYes) {
        *matched = true;
        *number = e->number;
        *read = true;
        return;
      }
    }
    *read = true;
  }

  LibraryState library;
  std::map<int, File> files;
  std::set<int> masks;
  int current = 0;
  bool activated = false;
  bool outOfPresetIsFailsafe = true;
  bool failsafe = false;
  std::string alarm = "OK";
};

class Rig {
 public:
  Rig(const std::function<bool(PTZPresetManager&)>& initReady, EventManager* events, DeviceID* identity) {
    for (int n : kNumbers) {
      std::remove(LocationPath(n).c_str());
      std::remove(MaskPath(n).c_str());
    }
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
    manager_ = std::make_unique<PTZPresetManager>(events, identity, &library_);
    RC_ASSERT(initReady(*manager_));
    manager_->SetPresetReached({false, 0});
  }
  ~Rig() {
    manager_->Shutdown();
    manager_.reset();
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
    ImageProcessingCommandQueue::Global().Drain([](const char*) {});
  }

  void Apply(const Action& a) {
    switch (a.step) {
      case Step::kAnswer:
        library_.answered = model_.library.answered = a.answered;
        model_.library.entries = a.entries;
        library_.texts.clear();
        for (const Entry& e : a.entries) library_.texts.push_back(EntryText(e));
        break;
      case Step::kPosition:
        library_.known = model_.library.known = a.known;
        library_.position = {a.position[0], a.position[1], a.position[2]};
        model_.library.position = library_.position;
        break;
      case Step::kStoreFile: {
        Model::File f;
        f.stored = a.file;
        f.text = FileText(a.number, a.file);
        std::ofstream(LocationPath(a.number)) << f.text;
        model_.files[a.number] = f;
        break;
      }
      case Step::kRemoveFile:
        std::remove(LocationPath(a.number).c_str());
        model_.files.erase(a.number);
        break;
      case Step::kMask:
        if (a.flag) {
          std::ofstream(MaskPath(a.number)) << "<Mask />";
          model_.masks.insert(a.number);
        } else {
          std::remove(MaskPath(a.number).c_str());
          model_.masks.erase(a.number);
        }
        break;
      case Step::kActivate: Activate(a.number); break;
      case Step::kUpdateState: {
        const bool read = manager_->UpdatePresetState(a.number, a.flag);
        // SavePresetFile: the preset's file from a whole entry, when forced or missing.
        model_.Query();
        const Entry* e = model_.Find(a.number);
        bool saved = e && Model::Whole(*e) && (a.flag || !model_.files.count(a.number));
        if (saved) model_.WriteFromEntry(*e);
        bool judged = false, changed = false, currentChanged = false;
        model_.Judge(&judged, &changed, &currentChanged);
        if (saved) model_.Apply(judged, changed, currentChanged);
        RC_ASSERT(read == (saved && judged));
        break;
      }
      case Step::kOutOfPreset: {
        manager_->SetOutOfPresetAsFailsafe(a.flag);
        model_.outOfPresetIsFailsafe = a.flag;
        bool read = false, changed = false, currentChanged = false;
        model_.Judge(&read, &changed, &currentChanged);
        if (model_.activated && model_.current == 0 && a.flag) {
          model_.failsafe = true;
        } else if (read) {
          model_.failsafe = currentChanged;
        }
        break;
      }
      case Step::kDetect: {
        PTZPreset out;
        out.number = -1;
        bool read = false;
        const bool matched = manager_->DetectPresetChange(&out, &read);
        bool wantMatched = false, wantRead = true;
        int wantNumber = -1;
        if (model_.activated) model_.Match(&wantMatched, &wantNumber, &wantRead);
        RC_ASSERT(matched == wantMatched);
        RC_ASSERT(out.number == wantNumber);
        RC_ASSERT(read == wantRead);
        break;
      }
      case Step::kCheckPresets: {
        manager_->SetPresetReached({false, 0});  // a late event of the platform's camera asks nothing here
        manager_->CheckPresets();
        bool matched = false, read = false;
        int number = -1;
        if (model_.activated && model_.current == 0) model_.Match(&matched, &number, &read);
        const bool pending = matched && number != 0;
        RC_ASSERT(manager_->IsEventPending() == pending);
        if (pending) Activate(number);
        break;
      }
      case Step::kStoreLocation: manager_->StoreCurrentLocation(); break;
    }
    Check();
  }

 private:
  static std::string LocationPath(int number) {
    return std::string(GetTempDir()) + "/PtzPreset" + std::to_string(number) + ".xml";
  }
  static std::string MaskPath(int number) {
    return std::string(GetLocalDataDir()) + "/masque" + std::to_string(number) + ".xml";
  }

  void Activate(int number) {
    manager_->SetPresetReached({true, number});
    manager_->ActivateCurrentPreset();
    model_.activated = true;
    if (number == model_.current) return;
    model_.current = number;
    bool read = false, changed = false, currentChanged = false;
    model_.Judge(&read, &changed, &currentChanged);
    if (!read) changed = currentChanged = false;
    // The files of presets the answer no longer lists go (never on a failed or empty answer).
    std::vector<const Entry*> listed = model_.Listed();
    if (!listed.empty()) {
      for (auto it = model_.masks.begin(); it != model_.masks.end();) {
        const int n = *it;
        if (n == model_.current || model_.Find(n)) {
          ++it;
          continue;
        }
        std::remove(MaskPath(n).c_str());
        model_.files.erase(n);
        it = model_.masks.erase(it);
      }
    }
    model_.Apply(read, changed, currentChanged);
  }

  // Every location file is the one stored before or the manager's, written from the three values of a whole
  // entry; the failsafe cause and the alarm are what the values read make them.
  void Check() {
    for (int n : kNumbers) {
      ByteBuffer buffer;
      const bool exists = buffer.LoadFile(LocationPath(n).c_str()) > 0;
      auto found = model_.files.find(n);
      RC_ASSERT(exists == (found != model_.files.end()));
      if (!exists) continue;
      const std::string text(reinterpret_cast<const char*>(buffer.DataAt(0)), static_cast<size_t>(buffer.GetSize()));
      if (!found->second.byManager) {
        RC_ASSERT(text == found->second.text);
        continue;
      }
      std::unique_ptr<IXML_Node> node(ImportXMLNode(text.c_str()));
      RC_ASSERT(node != nullptr);
      IXML_Node* where = node->GetChildByName("Location");
      RC_ASSERT(where != nullptr);
      for (int axis = 0; axis < 3; ++axis) {
        const char* value = where->GetAttributeStringRef(kFileKeys[axis]);
        RC_ASSERT(value != nullptr);
        RC_ASSERT(std::fabs(std::strtod(value, nullptr) - found->second.values[axis]) < 0.001);
      }
    }
    RC_ASSERT(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET) == model_.failsafe);
    RC_ASSERT(std::string(manager_->GetAlarm().GetStateText()) == model_.alarm);
  }

  TextLibrary library_;
  Model model_;
  std::unique_ptr<PTZPresetManager> manager_;
};

}  // namespace values

class PTZPresetReadValuesTest : public camera_test::PlatformFixture {
 protected:
  void SetUp() override {
    StartPlatform(true);
    identity_.SetName("00408CAABBCC");
  }
  // Init while the camera announces itself once this manager's subscriptions are made (the records of earlier
  // managers' subscriptions do not count); true when the manager is ready.
  bool InitReady(PTZPresetManager& manager) {
    const size_t before = platform_->Events().Records().size();
    std::thread announcer([&] {
      WaitFor([&] {
        const std::vector<vuro::EventRecord> records = platform_->Events().Records();
        for (size_t i = before; i < records.size(); ++i) {
          if (records[i].kind == "subscribe" && records[i].keys.Describe().find("=Move") != std::string::npos)
            return true;
        }
        return false;
      });
      platform_->ExecuteControlLine("ptz ready true");
    });
    const bool ok = manager.Init(1);
    announcer.join();
    platform_->Events().Flush();
    return ok && manager.IsPtzReady();
  }
  DeviceID identity_;
  EventManager events_;
};

// A preset manager on a library giving texts, initialised and ready; location files and masks as the test makes.
class ReadValuesCases : public PTZPresetReadValuesTest {
 protected:
  void SetUp() override {
    PTZPresetReadValuesTest::SetUp();
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
  }
  void TearDown() override {
    if (manager_) manager_->Shutdown();
    manager_.reset();
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
    ImageProcessingCommandQueue::Global().Drain([](const char*) {});
    PTZPresetReadValuesTest::TearDown();
  }
  void NewManager() {
    if (manager_) manager_->Shutdown();
    manager_ = std::make_unique<PTZPresetManager>(&events_, &identity_, &library_);
    ASSERT_TRUE(InitReady(*manager_));
  }
  void Activate(int number) {
    manager_->SetPresetReached({true, number});
    manager_->ActivateCurrentPreset();
  }
  static std::string LocationFile(int number) {
    return std::string(GetTempDir()) + "/PtzPreset" + std::to_string(number) + ".xml";
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string("(none)");
  }
  bool Failsafe() { return FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET); }

  values::TextLibrary library_;
  std::unique_ptr<PTZPresetManager> manager_;
};

// Preset 3 stored at 10, 20, 1000 with its mask; the library's entry lacks a value or gives one that is no number:
// the preset did not move, no failsafe is raised and no alarm, and no location file is written from the entry.
TEST_F(ReadValuesCases, AnEntryLackingAValueNeitherMovesThePresetNorIsStored) {
  const char* const entries[] = {
      "presetposno3=Gate:tilt=20:zoom=1000",       "presetposno3=Gate:pan=10:zoom=1000",
      "presetposno3=Gate:pan=10:tilt=20",          "presetposno3=Gate:pan=12x:tilt=20:zoom=1000",
      "presetposno3=Gate:pan=10:tilt=:zoom=1000",  "presetposno3=Gate:pan=nan:tilt=20:zoom=1000",
      "presetposno3=Gate:pan=10:tilt=20:zoom=inf",
  };
  const std::string stored = "<PtzPreset ID=\"3\" Name=\"Gate\"><Location Pan=\"10\" Tilt=\"20\" Zoom=\"1000\" /></PtzPreset>";
  std::ofstream(MaskPath("masque3.xml")) << "<Mask />";
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    library_.texts = {entry, "presetposno8=Far:pan=90:tilt=90:zoom=9000"};
    std::remove(LocationFile(3).c_str());
    NewManager();
    EXPECT_FALSE(manager_->UpdatePresetState(3, true));
    Activate(3);
    EXPECT_EQ(Read(LocationFile(3)), "(none)") << "written from an entry lacking a value";
    std::ofstream(LocationFile(3)) << stored;
    Activate(8);
    Activate(3);
    EXPECT_FALSE(Failsafe());
    EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "OK");
    EXPECT_EQ(Read(LocationFile(3)), stored);
  }
}

// An entry without a preset number (none, or one beyond int that would wrap onto preset 5) is no preset: no
// location file is written from it and it does not make the answer one that purges the files of unlisted presets.
TEST_F(ReadValuesCases, AnEntryWithoutAPresetNumberIsNoPreset) {
  const struct {
    const char* entry;
    const char* stored;  // preset 5's location file before, null: none
  } cases[] = {
      {":pan=1:tilt=2:zoom=3", "<PtzPreset ID=\"5\" Name=\"Kerb\"><Location Pan=\"1\" Tilt=\"2\" Zoom=\"3\" /></PtzPreset>"},
      {"presetposno4294967301=Far:pan=1:tilt=2:zoom=3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    std::ofstream(MaskPath("masque5.xml")) << "<Mask />";
    std::remove(LocationFile(5).c_str());
    if (c.stored) std::ofstream(LocationFile(5)) << c.stored;
    library_.texts = {c.entry};
    NewManager();
    Activate(8);
    EXPECT_EQ(Read(MaskPath("masque5.xml")), "<Mask />");
    EXPECT_EQ(Read(LocationFile(5)), c.stored ? c.stored : "(none)");
    EXPECT_TRUE(manager_->GetPresetList()->GetCachedNumbers() == std::vector<int>{0});
  }
}

// The camera stops where a preset lacking a value (or giving one that is no number) may be: nothing is known of
// where it is, so neither that preset nor "none" is chosen.
TEST_F(ReadValuesCases, AStopWhereAPresetLackingAValueMayBeChoosesNothing) {
  const char* const entries[] = {"presetposno3=Gate:pan=0:tilt=20", "presetposno3=Gate:pan=nan:tilt=20:zoom=0",
                                 "presetposno3=Gate:tilt=20:zoom=0"};
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    library_.texts = {"presetposno8=Far:pan=90:tilt=90:zoom=9000", entry};
    library_.known = true;
    library_.position = {0.0f, 20.0f, 0.0f};
    NewManager();
    Activate(8);
    PTZPreset at;
    at.number = 99;
    bool read = true;
    EXPECT_FALSE(manager_->DetectPresetChange(&at, &read));
    EXPECT_FALSE(read);
    EXPECT_EQ(at.number, 99);
    // Whole, it is where the camera stopped.
    library_.texts = {"presetposno8=Far:pan=90:tilt=90:zoom=9000", "presetposno3=Gate:pan=0:tilt=20:zoom=0"};
    EXPECT_TRUE(manager_->DetectPresetChange(&at, &read));
    EXPECT_TRUE(read);
    EXPECT_EQ(at.number, 3);
  }
}

// Judged only on the values both locations hold; a zoom far beyond any camera's is compared like any other.
TEST(PTZLocationPlace, OnlyValuesBothHoldAreJudged) {
  const auto at = [](float pan, float tilt, float zoom, bool whole) {
    PTZLocation l;
    l.pan = pan;
    l.tilt = tilt;
    l.zoom = zoom;
    l.hasPan = l.hasTilt = true;
    l.hasZoom = whole;
    return l;
  };
  const struct {
    PTZLocation preset;
    PTZLocation::Place place;
  } cases[] = {
      {at(10.5f, 0, 1000.9f, true), PTZLocation::Place::kAt},   {at(12, 0, 1000, true), PTZLocation::Place::kAway},
      {at(10, 0, 1e30f, true), PTZLocation::Place::kAway},      {at(10, 0, 0, false), PTZLocation::Place::kUnknown},
      {at(40, 0, 0, false), PTZLocation::Place::kAway},
  };
  const PTZLocation live = at(10, 0, 1000, true);
  for (const auto& c : cases) EXPECT_EQ(live.PlaceOf(c.preset, PTZTolerances()), c.place) << c.preset.zoom;
}

TEST_F(PTZPresetReadValuesTest, NothingIsStoredOrJudgedFromAValueThatWasNotRead) {
  CheckProperty(100, [this] {
    // Faults show within a few steps; longer schedules only cost time (every step reads the files back).
    const auto actions = *rc::gen::resize(30, rc::gen::container<std::vector<values::Action>>(values::GenAction()));
    values::Rig rig([this](PTZPresetManager& manager) { return InitReady(manager); }, &events_, &identity_);
    for (const values::Action& action : actions) rig.Apply(action);
  });
}

}  // namespace
