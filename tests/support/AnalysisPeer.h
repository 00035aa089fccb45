// A real analysis instance for the tests of the pieces that read what it sends: each request runs through one frame
// of a grey ramp and the messages the instance sends meanwhile are kept, so the reader under test is fed the
// analysis's own words. One at a time (its send callback is program-wide); SetUpPackageDirs first, on a temporary
// root: kMask becomes its active mask. Only for programs linking analysis.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/host/OEM_SDK.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"

class AnalysisPeer {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 176;
  // Its active and validated mask: one road lane, drawn on a frame twice the analysis's size.
  static constexpr const char* kMask =
      "<Mask><Global ImgWidth=\"640\" ImgHeight=\"352\" MaskName=\"Rue Haute\"/><Geometry>"
      "<VuroH1 Left=\"100\" Top=\"100\" Right=\"200\" Bottom=\"100\" Length=\"7\"/>"
      "<VuroH2 Left=\"50\" Top=\"300\" Right=\"350\" Bottom=\"300\" Length=\"7\"/>"
      "<VuroV Left=\"150\" Top=\"120\" Right=\"160\" Bottom=\"280\" Length=\"20\"/></Geometry><Lanes>"
      "<Lane LaneId=\"1\" LaneType=\"LANE\"><Segments><Segment Top=\"300\" Left=\"120\" Bottom=\"300\" Right=\"200\"/>"
      "<Segment Top=\"210\" Left=\"130\" Bottom=\"210\" Right=\"190\"/>"
      "<Segment Top=\"120\" Left=\"140\" Bottom=\"120\" Right=\"180\"/></Segments></Lane></Lanes></Mask>";

  // Creates and starts the instance named deviceName (its first frame's stamp 2026-12-12 12:00:00.000), with the
  // device services given; its start messages are kept apart (StartMessages).
  explicit AnalysisPeer(const std::string& deviceName, const OemSdkDevice& device = OemSdkDevice()) {
    const std::string folder = GetLocalDataDir();
    CreateDirectoryPath(folder.c_str());
    std::ofstream(folder + "/masque.xml") << kMask;
    std::ofstream(folder + "/masque.ok.xml") << kMask;
    Sent().clear();
    if (OemSdk_Init(deviceName.c_str(), kWidth, kHeight, 1, 10, Keep, &instance_) != 0) return;
    OemSdk_SetDevice(instance_, device);
    OemSdk_SetPreset(instance_, "", 0);
    frame_.resize(static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i < frame_.size(); ++i) frame_[i] = static_cast<unsigned char>(60 + (i % kWidth) / 4);
    if (OemSdk_SetImageInfo(instance_, Stamp().c_str()) != 0) Free();
    startMessages_.swap(Sent());
    Sent().clear();
  }
  ~AnalysisPeer() { Free(); }
  AnalysisPeer(const AnalysisPeer&) = delete;
  AnalysisPeer& operator=(const AnalysisPeer&) = delete;

  bool Started() const { return instance_ != nullptr; }
  // What the instance sent as it started (its states, its configuration), oldest first.
  const std::vector<std::string>& StartMessages() const { return startMessages_; }

  // Runs the next frame (night: the camera's night flag) with request queued before it ("" for none); the
  // messages sent meanwhile, oldest first. Nothing, and no frame, when the instance refuses the request.
  std::vector<std::string> Run(const std::string& request = std::string(), unsigned char night = 0) {
    Sent().clear();
    if (instance_ == nullptr) return {};
    if (!request.empty() && OemSdk_PostCommand(instance_, request.c_str()) != 0) return {};
    ++frames_;
    OemSdk_ProcessFrame(instance_, frame_.data(), Stamp().c_str(), 0.5f, 0.5f, -1.0f, -1.0f, -1.0f, -1.0f, 0, 0, night,
                        0);
    std::vector<std::string> sent;
    sent.swap(Sent());
    return sent;
  }
  // The first message of that kind (its first child's name) sent while the frame of request ran; "" when none.
  std::string Answer(const std::string& request, const std::string& kind) {
    for (const std::string& text : Run(request)) {
      if (KindOf(text) == kind) return text;
    }
    return std::string();
  }
  // Ends the instance (its "Not running" and the end of open incidents); the messages it sent meanwhile.
  std::vector<std::string> Free() {
    Sent().clear();
    if (instance_ != nullptr) OemSdk_Free(instance_);
    instance_ = nullptr;
    std::vector<std::string> sent;
    sent.swap(Sent());
    return sent;
  }

  // The name of a message's first child; "" when it does not parse or has none.
  static std::string KindOf(const std::string& text) {
    IXML_Node* message = ImportXMLNode(text.c_str());
    IXML_Node* first = message != nullptr && message->GetNbChilds() > 0 ? message->GetChild(0) : nullptr;
    const std::string kind = first != nullptr && first->GetNameRef() != nullptr ? first->GetNameRef() : "";
    DeleteXMLNode(message);
    return kind;
  }

 private:
  static std::vector<std::string>& Sent() {
    static std::vector<std::string> sent;
    return sent;
  }
  static void Keep(const char* text) { Sent().emplace_back(text != nullptr ? text : ""); }
  // Frame frames_ at 5 frames a second from 12:00:00.000.
  std::string Stamp() const {
    const long long ms = 200LL * frames_;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "20261212%02lld%02lld%02lld%03lld", 12 + ms / 3600000, (ms / 60000) % 60,
                  (ms / 1000) % 60, ms % 1000);
    return stamp;
  }

  OemSdkContext* instance_ = nullptr;
  std::vector<unsigned char> frame_;
  std::vector<std::string> startMessages_;
  int frames_ = 0;
};
