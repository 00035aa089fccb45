// The HTTP service as the application wires it, in-process on 127.0.0.1 with a kernel-chosen port: the hub's
// incident records go through the real incident store with twice the analysis size, a user incident that waits
// for its clip is given up after 20 ticks with a StopUser to the analysis, and the stop leaves nothing reachable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HttpWiringRig.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "app/HttpWiring.h"
#include "core/CommunicationSettings.h"
#include "core/DeviceID.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/IncidentManager.h"
#include "core/NetworkSettings.h"
#include "core/VexoDevice.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "http/Http.h"
#include "http/HttpClipTracker.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpService.h"
#include "messaging/IVnxHub.h"
#include "messaging/SendVnxMessage.h"

namespace {

const char kDevice[] = "00408C000001";

class HttpWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPackageDirs("curbwarden", kDevice);
    savedPort_ = CommunicationSettings::Global().GetHttpPort();
    CommunicationSettings::Global().SetHttpPort(0);
    wiring_ = StartHttpWiringOn(device_, incidents_, queue_, root_.Path(), kDevice, 240);
    ASSERT_TRUE(wiring_);
    ASSERT_TRUE(WaitFor([] { return HttpBoundPort() != 0; }));
  }
  void TearDown() override {
    if (wiring_) wiring_->Stop();
    incidents_.Stop();
    CommunicationSettings::Global().SetHttpPort(savedPort_);
  }

  // An analysis incident as the router hands it to its consumers.
  static void RouteIncident(const char* event, const char* type) {
    std::string text = std::string("<VNX source=\"") + kDevice + "\"><Incident Event=\"" + event + "\" type=\"" +
                       type + "\" LaneId=\"2\" timestampStart=\"20260312080000000\" /></VNX>";
    SendVnxMessage(text.c_str());
  }

  std::vector<std::string> Queued() {
    std::vector<std::string> texts;
    queue_.Drain([&](const char* text) { texts.push_back(text); });
    return texts;
  }

  TempRoot root_;
  // The real wall time (clip freshness compares file times with it); the clip threads wait on this clock, so only
  // the test's own calls check the storage.
  ManualTimeSource clock_{static_cast<int64_t>(time(nullptr)) * 1000000000LL};
  ScopedClock scoped_{&clock_};
  VexoDevice device_;
  IncidentManager incidents_;
  ImageProcessingCommandQueue queue_;
  std::unique_ptr<HttpWiring> wiring_;
  int savedPort_ = 0;
};

TEST_F(HttpWiringTest, IncidentRecordsCarryTwiceTheAnalysisSize) {
  RouteIncident("begin", "ParkingViolation");
  ASSERT_EQ(1u, incidents_.GetStartedCount());
  std::unique_ptr<IXML_Node> list(CreateXMLNode("List", nullptr));
  incidents_.AppendStartedIncidents(list.get());
  ASSERT_EQ(1, list->GetNbChilds());
  std::unique_ptr<char[], int (*)(char*)> text(list->GetChild(0)->XmlToString(), DeleteXMLBuffer);
  const std::string xml = text.get();
  EXPECT_NE(std::string::npos, xml.find("<Width>640</Width>")) << xml;
  EXPECT_NE(std::string::npos, xml.find("<Height>480</Height>")) << xml;
}

// Table: the pending type, and what the twentieth tick queues.
TEST_F(HttpWiringTest, APendingIncidentIsGivenUpAfterTwentyTicks) {
  struct Case {
    const char* type;
    std::vector<std::string> queued;
  };
  const std::vector<Case> cases = {
      {"USER", {std::string("<VNX source=\"HTTP\" dest=\"") + kDevice + "\" ><StopUser/></VNX>"}},
      {"ParkingViolation", {}},
  };
  Http* hub = HttpHubPointer.load();
  ASSERT_NE(nullptr, hub);
  for (const Case& c : cases) {
    Queued();
    RouteIncident("begin", c.type);
    ASSERT_EQ(c.type, hub->GetPendingIncidentType());
    for (int tick = 1; tick < 20; ++tick) wiring_->OnTick();
    EXPECT_EQ(c.type, hub->GetPendingIncidentType()) << "given up too early";
    EXPECT_TRUE(Queued().empty());
    wiring_->OnTick();
    EXPECT_EQ("", hub->GetPendingIncidentType()) << c.type;
    EXPECT_EQ(c.queued, Queued()) << c.type;
    // The count starts again for the next pending incident.
    RouteIncident("begin", c.type);
    for (int tick = 1; tick < 20; ++tick) wiring_->OnTick();
    EXPECT_TRUE(Queued().empty()) << c.type;
    wiring_->OnTick();
    EXPECT_EQ(c.queued, Queued()) << c.type;
  }
}

// The platform records a clip on the SD card for a user incident; a disruption of another storage leaves it, one
// of the SD card ends the user recording.
TEST_F(HttpWiringTest, AStorageDisruptionEndsAUserRecordingOnThatStorage) {
  const std::string folder = std::string(GetSdCardMount()) + "/a/b/rec/clips";
  for (size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1)) mkdir(folder.substr(0, at).c_str(), 0755);
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  mkdir(GetVideoClipsDir(), 0755);
  RouteIncident("begin", "USER");
  std::ofstream(folder + "/20240131_081500.mkv") << std::string(2048, 'v');
  std::ofstream(folder + "/20240131_081500.xml")
      << "<Recording><Status>Recording</Status><StartTime>2024-01-31T08:15:00.000</StartTime></Recording>";
  Http* hub = HttpHubPointer.load();
  hub->Clips().CheckSequences();
  ASSERT_NE("", hub->Clips().CurrentClipName());
  Queued();

  wiring_->OnStorageDisruption("NetworkShare", true);
  EXPECT_NE("", hub->Clips().CurrentClipName());
  EXPECT_TRUE(Queued().empty());
  wiring_->OnStorageDisruption("SD_DISK", true);
  EXPECT_EQ("", hub->Clips().CurrentClipName());
  EXPECT_EQ(std::vector<std::string>{std::string("<VNX source=\"HTTP\" dest=\"") + kDevice + "\" ><StopUser/></VNX>"},
            Queued());
  EXPECT_TRUE(hub->GetDevice()->IsStorageDisruptedForPath(folder + "/20240131_081500.mkv"));
  wiring_->OnStorageDisruption("SD_DISK", false);
  EXPECT_FALSE(hub->GetDevice()->IsStorageDisruptedForPath(folder + "/20240131_081500.mkv"));
}

TEST_F(HttpWiringTest, TheStreamListNamesTheDeviceAddressAndTheConfiguredPort) {
  std::unique_ptr<IXML_Node> streams(HttpHubPointer.load()->GetDevice()->BuildStreamListXml());
  ASSERT_TRUE(streams);
  std::unique_ptr<char[], int (*)(char*)> text(streams->XmlToString(), DeleteXMLBuffer);
  const std::string port = std::to_string(CommunicationSettings::Global().GetHttpPort());
  EXPECT_NE(std::string::npos, std::string(text.get()).find("<Uri>http://127.0.0.1:" + port + "/getlive</Uri>"))
      << text.get();
  EXPECT_EQ(CommunicationSettings::Global().GetHttpPort(), device_.GetNetworkSettings()->GetHttpEntry().GetPort());
}

TEST_F(HttpWiringTest, TheMessagingLayerReachesTheHubOnlyWhileTheServiceRuns) {
  ASSERT_EQ(wiring_.get(), GetVnxHub());
  EXPECT_EQ(0, GetVnxHub()->CountVideoClips());
  EXPECT_FALSE(GetVnxHub()->HasFailingSubscriber());
  std::unique_ptr<IXML_Node> config(ImportXMLNode("<Config><Pars Module=\"x\" /></Config>"));
  wiring_->SendConfigToSubscribers(config.get());
  wiring_->Stop();
  EXPECT_EQ(nullptr, GetVnxHub());
  EXPECT_EQ(nullptr, HttpHubPointer.load());
  EXPECT_EQ(1, HttpStopFlag.load());
  // Late callers find no hub and do nothing.
  wiring_->SendConfigToSubscribers(config.get());
  wiring_->SetClipListChanged();
  wiring_->OnTick();
  wiring_->OnStorageDisruption("SD_DISK", true);
  EXPECT_EQ(0, wiring_->CountVideoClips());
  EXPECT_TRUE(Queued().empty());
}

}  // namespace
