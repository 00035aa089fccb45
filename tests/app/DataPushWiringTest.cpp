// The data push in the application: the router hands it incidents (without their picture), its own image answers
// and nothing addressed elsewhere; the status answer shows the channels' flags; the cloud template list holds one
// sample per channel; the records' device figures come from the device and the analysis's own State messages;
// after the stop no message reaches a channel.
#include "app/DataPushWiring.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../messaging/VnxTestSupport.h"
#include "DataPushWiringRig.h"
#include "TempRoot.h"
#include "datapush/DataPushMngr.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "messaging/SendVnxMessage.h"

namespace {

std::string TextOf(IXML_Node* element) {
  std::unique_ptr<char[]> text(element != nullptr ? element->GetText() : nullptr);
  return text ? text.get() : "";
}

TEST(DataPushWiring, RoutesMessagesToTheChannelsAndAnswersStatusAndTemplates) {
  TempRoot root;
  ManualTimeSource clock(1773302400LL * 1000000000LL);  // no emission period passes
  ScopedClock scoped(&clock);
  SetUpPackageDirs("curbwarden", "0011AABBCCDD");
  DataPushMngr& manager = DataPushMngr::GetInstance();
  DataPushChannelSettings unusable = EnableIncidentPush(2);
  unusable.hostname = "two words";
  manager.SetChannelSettings(2, unusable);

  FakeVnxDevice device;
  device.instance = true;
  DataPushWiringParams params;
  params.device = &device;
  DataPushWiring wiring;
  wiring.Start(params);
  DataPushChannel* channel = manager.GetChannel(1);
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(channel->IsRunning());
  SendVnxMessage("<VNX source=\"Ana\"><Incident type=\"STOP_F\" Event=\"begin\" LaneId=\"1\" "
                 "timestampStart=\"20260312080100000\" Base64JPEGImage=\"/9j/AA==\"/></VNX>");
  ASSERT_EQ(channel->Buffer().Count(), 1u);
  // An image for another consumer is not taken; the data push's own goes with the record.
  SendVnxMessage("<VNX dest=\"HTTP\"><CurImage><Image Bits=\"SFRUUA==\"/></CurImage></VNX>");
  SendVnxMessage("<VNX dest=\"DataPush\"><CurImage><Image Bits=\"UFVTSA==\"/></CurImage></VNX>");
  ByteBuffer record;
  std::string image;
  ASSERT_TRUE(channel->Buffer().ReadOldest(&record, &image, nullptr));
  EXPECT_EQ(image, "UFVTSA==");

  // Figures of the status records: RAM in use of the device's total, and the state the analysis last reported.
  const DataPushDeviceFacts facts = manager.GetDeviceFacts();
  EXPECT_EQ(facts.ramPercent(), 75);
  EXPECT_EQ(facts.liveCount(), 2);
  EXPECT_EQ(facts.instanceState(), 0);
  SendVnxMessage("<VNX source=\"Ana\"><State value=\"Running\"/></VNX>");
  EXPECT_EQ(facts.instanceState(), 2);
  SendVnxMessage("<VNX source=\"Ana\" dest=\"HTTP\"><State value=\"Starting\"/></VNX>");
  EXPECT_EQ(facts.instanceState(), 2);  // a copy for one client says nothing new
  device.instance = false;
  EXPECT_EQ(facts.instanceState(), 0);

  const VnxDataPushStatus status = wiring.GetDataPushStatus();
  EXPECT_TRUE(status.emptyChannel);  // channel 2's host name cannot be used
  EXPECT_FALSE(status.dataLoss);
  EXPECT_FALSE(status.secureCloudChannel);

  std::unique_ptr<IXML_Node> list(DataPushWiring::BuildTemplateList());
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->GetNameRef(), "TemplateList");
  ASSERT_EQ(list->GetNbChilds(), 2);
  IXML_Node* first = list->GetChild(0);
  EXPECT_EQ(TextOf(first->GetChildByName("ChannelId")), "1");
  EXPECT_EQ(TextOf(first->GetChildByName("Value")).rfind("{ \"EntityID\"", 0), 0u);

  wiring.Stop();
  EXPECT_EQ(manager.GetChannel(1), nullptr);
  EXPECT_FALSE(channel->IsRunning());
  SendVnxMessage("<VNX><Incident type=\"STOP_F\" Event=\"end\" LaneId=\"1\"/></VNX>");
  EXPECT_EQ(channel->Buffer().Count(), 1u);
}

}  // namespace
