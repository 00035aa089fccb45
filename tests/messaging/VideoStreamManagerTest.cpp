/*
 * Checks that the stream list shows the HTTP service's address and port as one MJPEG entry, and
 * that two calls on the single shared manager give separate trees, each for the caller to delete.
 */
#include "messaging/VideoStreamManager.h"

#include <gtest/gtest.h>

#include <string>

#include "TempRoot.h"
#include "core/NetworkSettings.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

std::string Text(IXML_Node* node) {
  char* text = node->XmlToString();
  std::string copy = text;
  DeleteXMLBuffer(text);
  return copy;
}

TEST(VideoStreamManager, ListsTheLiveStreamOfTheHttpService) {
  TempRoot root;
  NetworkSettings network;
  network.SetIpAddress("192.168.123.252");
  // The port set here must show up in both Uri and Port.
  network.GetHttpEntry().Update(8080, true, false);
  VideoStreamManager* manager = VideoStreamManager::GetInstance();
  EXPECT_EQ(manager, VideoStreamManager::GetInstance());
  manager->SetNetworkSettings(&network);
  IXML_Node* first = manager->GetStreamsXml();
  IXML_Node* second = manager->GetStreamsXml();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first, second);
  const std::string expected =
      "<StreamSourceList><List><StreamSource><Codec>MJPEG</Codec><Protocol>HTTP</Protocol>"
      "<Uri>http://192.168.123.252:8080/getlive</Uri><UrlExt>/getlive</UrlExt><Port>8080</Port></StreamSource>"
      "</List></StreamSourceList>";
  EXPECT_EQ(Text(first), expected);
  DeleteXMLNode(first);  // the other tree stands alone
  EXPECT_EQ(Text(second), expected);
  DeleteXMLNode(second);
  // The manager outlives this test but network does not, so the pointer is taken back; without
  // settings there are no streams.
  manager->SetNetworkSettings(nullptr);
  EXPECT_EQ(manager->GetStream(0), nullptr);
  EXPECT_EQ(manager->GetStreamCount(), 0);
}

}  // namespace
