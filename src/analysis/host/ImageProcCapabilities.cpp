// ImageProc: completion of a configuration with the frame, names, capabilities and default settings.
#include <strings.h>

#include <cstring>
#include <memory>

#include "analysis/host/ImageProc.h"
#include "analysis/host/LaneAdjacency.h"
#include "analysis/parking/Dai2Config.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

// What the device supports, per lane type. No lane type has measurements.
struct Capability {
  const char* laneType;
  const char* incidentType;  // the one incident type of the lane type
};
constexpr Capability kCapabilities[] = {
    {"LANE", "ParkingViolation"},
    {"SYSTEM", "User"},
};

// One default setting as it is written to the tree. Values and limits are kept as text whatever
// the type says, because they go straight into attributes.
struct Setting {
  const char* name;
  const char* value;
  const char* minValue;
  const char* maxValue;
  const char* type;
  // Kept apart from the texts because it is applied to settings that already exist too, not only
  // to new ones.
  bool defaultVisible;
};
constexpr Setting kPresenceSettings[] = {
    {"ForceDetection", "False", "False", "True", "System.Boolean", false},
    {"PresenceSensitivity", "4", "1", "5", "System.Int32", false},
    {"DirectionFiltering", "1", "1", "5", "System.Int32", false},
};
constexpr Setting kSceneSettings[] = {
    {"UseShadows", "True", "False", "True", "System.Boolean", false},
    {"UseFailSafePresence", "True", "False", "True", "System.Boolean", true},
    {"FailSafePresenceTime", "30", "1", "180", "System.Int32", true},
    {"UseFailSafeQuality", "True", "False", "True", "System.Boolean", true},
};

bool Is(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }
// Element names are compared without regard to case, unlike the attribute values, which go through
// Is and must match exactly.
bool NameIs(IXML_Node* node, const char* name) {
  const char* own = node->GetNameRef();
  return own != nullptr && strcasecmp(own, name) == 0;
}

// The returned child belongs to parent, whether found or new, so callers must not free it. Finding
// before creating is what lets a tree be completed again without doubled elements.
IXML_Node* Ensure(IXML_Node* parent, const char* name) {
  IXML_Node* child = parent->GetChildByName(name);
  if (child == nullptr) {
    child = CreateXMLNode(name, nullptr);
    parent->AddChild(child);
  }
  return child;
}

void EnsureSettings(IXML_Node* parent, const Setting* settings, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Setting& s = settings[i];
    IXML_Node* element = parent->GetChildByName(s.name);
    // A setting that is present keeps its value and limits. A lane with "PresenceSensitivity" 2
    // stays at 2, while a lane without the element gets 4 with the limits 1 and 5.
    if (element == nullptr) {
      element = CreateXMLNode(s.name, nullptr);
      element->SetAttribute("Value", s.value);
      element->SetAttribute("MinValue", s.minValue);
      element->SetAttribute("MaxValue", s.maxValue);
      element->SetAttribute("Type", s.type);
      element->SetAttribute("Unit", "None");
      parent->AddChild(element);
    }
    // Outside the creation branch on purpose: a setting that came with the tree is marked too.
    // Where the flag is false, an existing "DefaultVisible" is left alone.
    if (s.defaultVisible) element->SetAttribute("DefaultVisible", "True");
  }
}

// Keeps one "PossibleIncident" of the capability's type under "PossibleIncidents" and nothing else.
void AlignIncidents(IXML_Node* possibleLane, const Capability& capability) {
  possibleLane->DeleteChild("PossibleMeasurements");
  IXML_Node* incidents = Ensure(possibleLane, "PossibleIncidents");
  bool seen = false;
  for (int i = 0; i < incidents->GetNbChilds();) {
    IXML_Node* child = incidents->GetChild(i);
    // Only the first match survives. For a "LANE" entry holding "ParkingViolation", "User",
    // "ParkingViolation", the first is kept, the second is deleted as a foreign type and the third
    // as a repeat.
    if (!seen && NameIs(child, "PossibleIncident") &&
        Is(child->GetAttributeStringRef("IncType"), capability.incidentType)) {
      seen = true;
      ++i;
    } else {
      incidents->DeleteChild(i);
    }
  }
  if (!seen) {
    IXML_Node* incident = CreateXMLNode("PossibleIncident", nullptr);
    incident->SetAttribute("IncType", capability.incidentType);
    incidents->AddChild(incident);
  }
}

// The result points into kCapabilities itself, so callers may compare addresses and subtract the
// table's start to get the row. Null stands for another element or an unlisted lane type.
const Capability* CapabilityOf(IXML_Node* child) {
  if (!NameIs(child, "PossibleLane")) return nullptr;
  const char* type = child->GetAttributeStringRef("LaneType");
  for (const Capability& capability : kCapabilities) {
    if (Is(type, capability.laneType)) return &capability;
  }
  return nullptr;
}

void CompleteCapabilities(IXML_Node* root) {
  IXML_Node* functions = root->GetChildByName("PossibleFunctions");
  if (functions == nullptr) {
    functions = CreateXMLNode("PossibleFunctions", nullptr);
    // The flags are written only with a new element; a "PossibleFunctions" that is already there
    // keeps its own.
    for (const char* flag : {"UseAdjacendies", "CameraMoving", "STD", "ATD"}) functions->SetAttribute(flag, "False");
    root->AddChild(functions);
  }
  // Missing lane types are appended first, with nothing but their type. The loop after this one
  // then fills in their incidents together with those of the entries that were already there.
  for (const Capability& capability : kCapabilities) {
    bool present = false;
    for (int i = 0; i < functions->GetNbChilds() && !present; ++i)
      present = CapabilityOf(functions->GetChild(i)) == &capability;
    if (!present) {
      IXML_Node* lane = CreateXMLNode("PossibleLane", nullptr);
      lane->SetAttribute("LaneType", capability.laneType);
      functions->AddChild(lane);
    }
  }
  // Unknown lane types, other elements and repeated lane types go; the rest is brought in line.
  bool seen[sizeof kCapabilities / sizeof kCapabilities[0]] = {};
  for (int i = 0; i < functions->GetNbChilds();) {
    IXML_Node* child = functions->GetChild(i);
    const Capability* capability = CapabilityOf(child);
    // Row 0 is only a placeholder when there is no capability. The test below checks for null
    // first, so an unknown child is never taken for a repeat of row 0.
    const size_t row = capability != nullptr ? static_cast<size_t>(capability - kCapabilities) : 0;
    if (capability == nullptr || seen[row]) {
      functions->DeleteChild(i);
      continue;
    }
    seen[row] = true;
    AlignIncidents(child, *capability);
    ++i;
  }
}

void WriteNeighbours(IXML_Node* lanes, const Dai2Config& config) {
  for (int i = 0; i < config.LaneCount; ++i) {
    const Dai2LaneConfig& record = config.Lanes[i];
    for (int j = 0; j < lanes->GetNbChilds(); ++j) {
      IXML_Node* lane = lanes->GetChild(j);
      // The presence of "LaneId" is tested apart from its number, so a lane without the attribute
      // can't match whatever number a missing one reads as.
      if (!NameIs(lane, "Lane") || lane->GetAttributeStringRef("LaneId") == nullptr ||
          lane->GetAttributeInt("LaneId") != record.LaneId) {
        continue;
      }
      lane->SetAttribute("LaneIdLeft", record.LaneIdLeft);
      lane->SetAttribute("LaneIdRigth", record.LaneIdRight);
      // Only the first lane with the id is written; later lanes repeating it keep their
      // attributes.
      break;
    }
  }
}

}  // namespace

void ImageProc::BuildCapabilities(IXML_Node* tree) {
  if (tree == nullptr) return;
  IXML_Node* global = Ensure(tree, "Global");
  // The analysis runs at half the frame size in each direction, and the configuration holds frame
  // pixels: an analysis of 320x240 gives "ImgWidth" 640 and "ImgHeight" 480. Any size already in
  // the tree is overwritten, so a caller who cares about it must check it before this call.
  global->SetAttribute("ImgWidth", 2 * width_);
  global->SetAttribute("ImgHeight", 2 * height_);
  if (global->GetAttributeStringRef("CameraName") == nullptr) global->SetAttribute("CameraName", sourceName_.c_str());
  const char* maskName = global->GetAttributeStringRef("MaskName");
  // maskName_ and laneCount_ are host state set from this tree, so the getters describe the
  // configuration completed last.
  if (maskName != nullptr) {
    maskName_ = maskName;
  } else {
    maskName_ = sourceName_;
    global->SetAttribute("MaskName", sourceName_.c_str());
  }
  // Written each time, so an "Error" saved with an earlier state can't survive. maskRejected_ must
  // therefore have its final value before this method runs.
  global->SetAttribute("Error", maskRejected_ ? "True" : "False");

  CompleteCapabilities(tree);

  IXML_Node* lanes = Ensure(tree, "Lanes");
  laneCount_ = 0;
  for (int i = 0; i < lanes->GetNbChilds(); ++i) {
    IXML_Node* lane = lanes->GetChild(i);
    // The children of "Lanes" also include the scene's "Settings", which must not be counted as a
    // lane.
    if (!NameIs(lane, "Lane")) continue;
    ++laneCount_;
    const char* type = lane->GetAttributeStringRef("LaneType");
    if (Is(type, "PRESENCE") || Is(type, "STOP") || Is(type, "MIXED")) {
      EnsureSettings(Ensure(lane, "Settings"), kPresenceSettings,
                     sizeof kPresenceSettings / sizeof kPresenceSettings[0]);
    } else if (Is(type, "LANE")) {
      Ensure(lane, "Incidents");
    }
  }
  // These settings hang directly under "Lanes" and hold for the scene; the ones above belong to
  // single lanes.
  EnsureSettings(Ensure(lanes, "Settings"), kSceneSettings, sizeof kSceneSettings / sizeof kSceneSettings[0]);
  for (int i = 0; i < lanes->GetNbChilds(); ++i) {
    IXML_Node* lane = lanes->GetChild(i);
    // Gives the remaining lane types an empty "Settings"; the lanes that got theirs in the first
    // loop are unchanged.
    if (NameIs(lane, "Lane")) Ensure(lane, "Settings");
  }

  if (Is(global->GetAttributeStringRef("AutoAdj"), "True")) {
    // The record is large; it lives on the heap.
    auto config = std::make_unique<Dai2Config>();
    // Neighbours are worked out in the record, not in the tree, then carried back by lane id. If
    // the tree does not fit the record, the neighbour attributes stay as they are.
    if (ParseGeometry(tree, config.get())) {
      LaneAdjacency::Run(config.get());
      WriteNeighbours(lanes, *config);
    }
  }
}
