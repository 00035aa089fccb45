#include <gtest/gtest.h>

#include "LogSettle.h"
#include "camera/OrbitaneOverlay.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

// Without the platform's overlay service the client says once that it cannot draw, and draws nothing.
TEST(OrbitaneOverlay, WithoutOverlayServiceSaysSoOnceAndDrawsNothing) {
  LogCapture& capture = SettledLogCapture();
  OrbitaneOverlay overlay;
  overlay.Init();
  overlay.Init();
  IXML_Node* osd = ImportXMLNode(
      "<LiveOSD timestamp=\"20240131235959123\"><Text text=\"ParkingViolation 125\" x=\"10\" y=\"10\" /></LiveOSD>");
  overlay.DrawConfiguration(osd, 320, 180, nullptr, true);
  overlay.DrawConfiguration(nullptr, 320, 180, nullptr, false);
  EXPECT_EQ(overlay.GetStreamCount(), 0);
  overlay.Close();
  DeleteXMLNode(osd);
  std::vector<LogRecord> records = capture.WaitFor(1, "OEM");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].freeText.find("Overlay service not available"), std::string::npos);
}
