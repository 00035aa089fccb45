/*
 * Feeds the file and device monitors from files below the temporary root and checks readings,
 * limit results, the remembered maximum and the updates sent.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "MonitorFixture.h"
#include "core/SensorDeviceMonitor.h"
#include "core/SensorFileMonitor.h"

using SensorMonitorTest = MonitorFixture;

TEST_F(SensorMonitorTest, FileValueInThousandthsAndMaximumOfSix) {
  SensorFileMonitor monitor("/sys/temp1_input", "Temperature", 70, &events_);
  // Thousandths are cut, not rounded: 71999 reads 71. Failed reads give -1 and do not enter the
  // six remembered values, so 80 leaves only with the sixth 20, at index 10. The result falls to 0
  // one sample later.
  struct Step {
    const char* content;  // null: the file is missing
    int read;
    int result;
    int maximum;
  } steps[] = {
      {"45500\n", 45, 0, 45}, {"71999\n", 71, 1, 71}, {"80000", 80, 1, 80},   {nullptr, -1, 1, 80},
      {"junk\n", -1, 1, 80},  {"20000\n", 20, 1, 80}, {"20000\n", 20, 1, 80}, {"20000\n", 20, 1, 80},
      {"20000\n", 20, 1, 80}, {"20000\n", 20, 1, 80}, {"20000\n", 20, 1, 20}, {"20000\n", 20, 0, 20},
  };
  int index = 0;
  for (const Step& s : steps) {
    std::remove(root_("/sys/temp1_input").c_str());
    if (s.content) WriteFile("/sys/temp1_input", s.content);
    // Reading must not add to the remembered values: if it did, each step would count twice and 80
    // would be gone after three steps of 20.
    EXPECT_EQ(monitor.Read(), s.read) << index;
    EXPECT_EQ(monitor.Sample(), s.result) << index;
    EXPECT_EQ(monitor.GetMax(), s.maximum) << index;
    ++index;
  }
  EXPECT_EQ(monitor.GetMin(), 20);
  // Updates mark the crossings of the limit, up at 71 and down at 20; the 80 in between sends
  // none.
  EXPECT_EQ(recorder_.Updates(), (std::vector<Update>{{{"Temperature", "71"}}, {{"Temperature", "20"}}}));
}

TEST_F(SensorMonitorTest, DeviceValueIsTheFirstByteSigned) {
  // 0xf6 is 246, which as a signed byte is 246 - 256 = -10. The escape ends before "r", which is
  // no hex digit.
  WriteFile("/sys/probe", "\xf6rest");
  SensorDeviceMonitor device("/sys/probe", "Probe", 5, &events_);
  EXPECT_TRUE(device.IsAvailable());
  EXPECT_EQ(device.Read(), -10);

  SensorDeviceMonitor missing("/sys/none", "None", 5, &events_);
  EXPECT_FALSE(missing.IsAvailable());
  EXPECT_EQ(missing.Read(), -1);
  // The failed read neither raises the result nor enters the maximum, which stays at -1.
  EXPECT_EQ(missing.Sample(), 0);
  EXPECT_EQ(missing.GetMax(), -1);
}
