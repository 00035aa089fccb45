// InterfaceDai2: one detection-module instance for one applied mask. Reads the lanes from the mask, owns a
// lane interface per watched lane, runs them on every frame and collects their measures and incidents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/parking/PixelGridCache.h"
#include "analysis/parking/ShapeLibraryWriter.h"
#include "foundation/SystemDateTime.h"

class ICListMesures;
class IXML_Node;
class InterfaceLane;
class IPClass;
class IConfigParametersXML;
struct ConfigAlarm;
struct Dai2Config;
struct VN_OBJET2;
namespace MesuresDll {
class CMesure;
}

// Filled by the host for Dai2Create.
struct Dai2CreateParams {
  const char* rootPath;  // the tuning file is rootPath + "IP_Parking.xml"
  int32_t frameRate;
  int32_t cameraNumber;  // PTZ preset number: names the lanes' history folder
  void* host;            // not used
};

class InterfaceDai2 {
 public:
  // Largest frame the instance accepts, in each direction and bytes per pixel.
  static constexpr int kMaxFrameSide = 8192;
  static constexpr int kMaxBytesPerPixel = 4;

  InterfaceDai2(const Dai2CreateParams& params, IXML_Node* mask, IXML_Node* imageInfo, int width, int height);
  ~InterfaceDai2();
  InterfaceDai2(const InterfaceDai2&) = delete;
  InterfaceDai2& operator=(const InterfaceDai2&) = delete;

  // Copies the frame into the instance's image (reallocated when the frame's size changes) and runs every
  // lane. A frame node without a usable size, or no pixels, is refused: the lanes do not run. Always 0.
  int ProcessFrame(const unsigned char* pixels, IXML_Node* frame, IXML_Node* measures);
  void ReInitLanes();
  void GetOverlayTexts(IXML_Node* osd);
  void ExportIncidents(IXML_Node* node) const;
  void ExportMeasures(IXML_Node* node) const;
  void GetTuning(IXML_Node* node) const;

  // Adds a lane's measure to the frame's list; the list's result, 0 without a list or measure.
  int AddMeasure(MesuresDll::CMesure* measure);

  const std::vector<std::unique_ptr<InterfaceLane>>& Lanes() const { return lanes_; }
  const VN_OBJET2* Image() const { return image_; }
  const SystemDateTime& FrameDateTime() const { return frameTime_; }
  ICListMesures* CurrentMeasures() const { return current_.get(); }

 private:
  void ReadXmlConfig(IXML_Node* mask, Dai2Config* config);
  void LinkLanes(const Dai2Config& config, const std::vector<int>& laneIndexes);
  bool PrepareImage(int width, int height, int bytesPerPixel, int reduction);

  std::vector<std::unique_ptr<InterfaceLane>> lanes_;
  std::unique_ptr<ICListMesures> current_;
  std::unique_ptr<ICListMesures> previous_;
  VN_OBJET2* image_ = nullptr;
  PixelGridCache gridCache_;  // outlives lanes_, which the destructor clears first
  ShapeLibraryWriter libraryWriter_;  // the same; its own destruction completes every save
  SystemDateTime frameTime_{};
  std::string rootPath_;
  int cameraNumber_ = 0;
  bool refusalLogged_ = false;
};

// The module's factory; only CreateInterface is used.
class IPClassFactory {
 public:
  virtual ~IPClassFactory() = default;
  virtual int Version() = 0;
  virtual void DeleteInterface(IPClass* object) = 0;
  virtual IConfigParametersXML* OpenTuning(const char* rootPath) = 0;
  virtual int ListAlarms(const char* rootPath, int capacity, int* count, ConfigAlarm* alarms) = 0;
  virtual void Idle() = 0;
};

class FactoryDai2 : public IPClassFactory {
 public:
  int Version() override { return 0; }
  void DeleteInterface(IPClass* object) override;
  // The tuning's parameter set read with variant 1; the caller deletes it.
  IConfigParametersXML* OpenTuning(const char* rootPath) override;
  int ListAlarms(const char* rootPath, int capacity, int* count, ConfigAlarm* alarms) override;
  void Idle() override {}

  InterfaceDai2* CreateInterface(const Dai2CreateParams& params, IXML_Node* mask, IXML_Node* imageInfo, int width,
                                 int height);
};
