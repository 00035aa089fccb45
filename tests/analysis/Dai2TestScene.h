// A detection-module test scene: a temporary package root with a manual clock, masks built from lane
// descriptions, frame and measure nodes, and flat or drawn 320x240 grey frames.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "MaskTestSupport.h"
#include "TempRoot.h"
#include "analysis/parking/Dai2Api.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"

namespace dai2_test {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// <Incident IncType ActiveInc InhibitInc> with an optional threshold setting.
inline std::string IncidentXml(const std::string& type, bool active = true, const std::string& setting = "",
                               int value = 0) {
  std::string xml = "<Incident IncType=\"" + type + "\" ActiveInc=\"" + (active ? "True" : "False") +
                    "\" InhibitInc=\"False\">";
  if (!setting.empty()) xml += "<Settings><" + setting + " Value=\"" + std::to_string(value) + "\"/></Settings>";
  return xml + "</Incident>";
}

// A lane of three segments between mask rows 460 (near) and 200 (far), centred on column centre.
inline std::string LaneXml(int id, const std::string& incidents, int centre = 320, const std::string& type = "LANE",
                           const std::string& extra = "") {
  std::string xml = "<Lane LaneId=\"" + std::to_string(id) + "\" LaneType=\"" + type + "\" " + extra + ">";
  if (type != "SYSTEM") {
    xml += "<Segments>" + SegmentXml(460, centre - 120, 460, centre + 120) + SegmentXml(330, centre - 70, 330, centre + 70) +
           SegmentXml(200, centre - 40, 200, centre + 40) + "</Segments>";
  }
  return xml + "<Incidents>" + incidents + "</Incidents></Lane>";
}

class Scene {
 public:
  Scene() : clock_(1709622489LL * 1000000000LL), scoped_(&clock_) {
    SetUpPackageDirs("curbwarden", "TESTDEVICE");
    rootPath_ = root_.Path() + "/";
  }
  ~Scene() { Dai2Destroy(module_); }

  // Writes the tuning file with these extra "Par" entries before the module reads it.
  void WriteTuning(const std::vector<std::pair<std::string, std::string>>& bools,
                   const std::vector<std::pair<std::string, int>>& ints = {}) {
    std::string xml = "<Pars Module=\"IP_Parking\" SubType=\"ImageProcessing\">";
    for (const auto& b : bools) xml += "<Par Var=\"" + b.first + "\" Val=\"" + b.second + "\" Type=\"Bool\"/>";
    for (const auto& i : ints)
      xml += "<Par Var=\"" + i.first + "\" Val=\"" + std::to_string(i.second) + "\" Type=\"Int\" Min=\"0\" Max=\"100000\"/>";
    xml += "</Pars>";
    WriteAllText(rootPath_ + "IP_Parking.xml", xml);
  }

  // Ends the instance as a stop does (its saves completed); the root stays.
  void Destroy() {
    Dai2Destroy(module_);
    module_ = nullptr;
  }

  InterfaceDai2* Create(const std::string& lanes) { return CreateFromMask(ParseXml(MaskXml(lanes))); }

  // A new instance for a mask built elsewhere (a synthetic scene's, for instance).
  InterfaceDai2* CreateFromMask(XmlTree mask) {
    Dai2Destroy(module_);
    module_ = nullptr;
    mask_ = std::move(mask);
    Dai2CreateParams params{rootPath_.c_str(), 5, 1, nullptr};
    module_ = Dai2Create(&params, mask_.get(), nullptr, kWidth, kHeight);
    return module_;
  }

  // The frame node of the current wall clock (or of the given time).
  static XmlTree FrameNode(const SystemDateTime& t, int width = kWidth, int height = kHeight, int colours = 1) {
    XmlTree node(CreateXMLNode("Frame", nullptr));
    node->SetAttribute("nbColonnes", width);
    node->SetAttribute("nbLignes", height);
    node->SetAttribute("nbColors", colours);
    node->SetAttribute("reduction", 2);
    node->SetAttribute("year", t.year);
    node->SetAttribute("month", t.month);
    node->SetAttribute("day", t.day);
    node->SetAttribute("hour", t.hour);
    node->SetAttribute("minute", t.minute);
    node->SetAttribute("second", t.second);
    node->SetAttribute("mSec", t.millisecond);
    return node;
  }

  // Measure list node carrying (type, lane, value) children.
  static XmlTree Measures(const std::vector<std::tuple<std::string, int, int>>& items) {
    XmlTree node(CreateXMLNode("ListMeasures", nullptr));
    for (const auto& item : items) {
      IXML_Node* child = CreateXMLNode("Measure", nullptr);
      child->SetAttribute("Type", std::get<0>(item).c_str());
      child->SetAttribute("LaneId", std::get<1>(item));
      child->SetAttribute("Value", std::get<2>(item));
      node->AddChild(child);
    }
    return node;
  }

  SystemDateTime Now() {
    SystemDateTime t{};
    GetSystemDateTime(&t);
    return t;
  }

  // Advances the clock by one frame period (200 ms) and processes a frame of that time.
  void Step(const std::vector<unsigned char>& pixels, IXML_Node* measures = nullptr) {
    clock_.AdvanceMs(200);
    XmlTree frame = FrameNode(Now());
    Dai2ProcessImage(module_, pixels.data(), frame.get(), measures);
  }

  // The exported incidents of the moment.
  XmlTree Incidents() {
    XmlTree node(CreateXMLNode("Incidents", nullptr));
    Dai2ExportIncidents(module_, node.get());
    return node;
  }

  static std::vector<unsigned char> Flat(int grey, int colours = 1) {
    return std::vector<unsigned char>(static_cast<size_t>(kWidth) * kHeight * colours, static_cast<unsigned char>(grey));
  }

  ManualTimeSource& Clock() { return clock_; }
  InterfaceDai2* Module() const { return module_; }
  const std::string& RootPath() const { return rootPath_; }

 private:
  static void WriteAllText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  TempRoot root_;
  ManualTimeSource clock_;
  ScopedClock scoped_;
  std::string rootPath_;
  XmlTree mask_;
  InterfaceDai2* module_ = nullptr;
};

}  // namespace dai2_test
