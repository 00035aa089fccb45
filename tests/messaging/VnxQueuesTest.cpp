#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VnxTestSupport.h"
#include "WaitFor.h"
#include "messaging/DestinatorTable.h"
#include "messaging/VnxInputQueues.h"

namespace {

// A full input queue stops the receive thread (the client's sends back up in TCP); nothing is dropped.
TEST(VnxInputQueues, AFullQueueHoldsBackTheSenderAndLosesNothing) {
  FakeVnxDevice device;
  FakeVnxConfiguration configuration;
  DestinatorTable table;
  VnxInputQueues input(16);
  XmlTcpService service(ServiceParamsOver(&device, &configuration, &table, &input));
  ASSERT_EQ(service.Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return service.ListeningPort() != 0; }));
  VnxTestClient client(service.ListeningPort());
  const int kMessages = 40;
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(client.Send("<VNX source=\"c\" dest=\"DEV\"><M n=\"" + std::to_string(i) + "\" /></VNX>"));
  }
  ASSERT_TRUE(WaitFor([&] { return input.Size(VnxInput::kEthernet) == 16; }));
  std::vector<std::string> taken;
  ASSERT_TRUE(WaitFor([&] {
    VnxInput from;
    std::string text;
    while (input.Pop(&from, &text, 0)) taken.push_back(text);
    return taken.size() >= static_cast<size_t>(kMessages);
  }));
  ASSERT_EQ(taken.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_NE(taken[i].find("n=\"" + std::to_string(i) + "\""), std::string::npos) << taken[i];
  }
  service.Stop();
  SetVnxNetworkOutput(nullptr);
}

// Texts of the RS485 link make their sender an RS485 peer; what is routed to it waits in the link's queue, at most
// ten texts, never a whole live image, one whole live overlay at a time.
TEST(Rs485Routing, PeersOfTheLinkGetOneBoundedQueue) {
  DestinatorTable table;
  ASSERT_TRUE(table.BindRs485("R1"));
  ASSERT_TRUE(table.BindRs485("R2"));
  EXPECT_FALSE(table.BindRs485("R1"));
  IXML_Node* whole = CreateXMLNode("LiveOSD", nullptr);
  table.RouteToDestinators("State", nullptr, "<VNX><State /></VNX>", nullptr);  // two peers, one copy
  table.RouteToDestinators("LiveImage", nullptr, "<VNX><LiveImage /></VNX>", whole);
  table.RouteToDestinators("LiveOSD", nullptr, "<VNX><LiveOSD /></VNX>", whole);
  table.RouteToDestinators("LiveOSD", nullptr, "<VNX><LiveOSD /></VNX>", whole);
  std::deque<std::string> queued = table.TakeRs485Output();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0], "<VNX><State /></VNX>");
  EXPECT_EQ(queued[1], "<VNX><LiveOSD /></VNX>");
  for (int i = 0; i < 15; ++i) table.RouteToDestinators("State", "R1", "<VNX><State /></VNX>", nullptr);
  EXPECT_EQ(table.TakeRs485Output().size(), DestinatorTable::kMaxRs485Texts);
  DeleteXMLNode(whole);
}

TEST(Rs485Routing, TheProcessingLoopAnswersALinkPeerThroughTheLink) {
  DestinatorTable table;
  VnxInputQueues input;
  ProcessingLoopRig rig(&input, &table);
  ASSERT_TRUE(rig.Start());
  input.Push(VnxInput::kRs485, "<VNX source=\"R1\" dest=\"DEV\"><ReqState /></VNX>", [] { return true; });
  std::deque<std::string> answers;
  ASSERT_TRUE(WaitFor([&] {
    for (std::string& text : table.TakeRs485Output()) answers.push_back(text);
    return !answers.empty();
  }));
  EXPECT_NE(answers[0].find("dest=\"R1\"><State value="), std::string::npos) << answers[0];
  SetVnxNetworkOutput(nullptr);
}

}  // namespace
