// Device information and time commands over the server: exact answers, the clock set only by valid dates and
// times (manual clock), time-zone offsets that keep the daylight-saving part.
#include <gtest/gtest.h>

#include <string>

#include "HttpTestSupport.h"
#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "http/HttpReplies.h"

namespace {

std::string TextReply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-type: text/plain\r\n\r\n" +
         body;
}

std::string PostZone(const std::string& body) {
  return "POST /settimezone HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class HttpDeviceInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    SetUpPackageDirs("curbwarden", "00408CABCDEF");
    port_ = runner_.Port();
  }
  std::string Get(const std::string& path) { return Exchange(port_, "GET /" + path + " HTTP/1.0\r\n\r\n"); }

  TempRoot root_;
  // 2023-11-14 22:13:20 UTC
  ManualTimeSource clock_{1700000000LL * 1000000000LL};
  ScopedClock scoped_{&clock_};
  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
  int port_ = 0;
};

TEST_F(HttpDeviceInfo, FixedAnswers) {
  EXPECT_EQ(Get("getprotocolversion"),
            "HTTP/1.0 200 OK\r\nContent-Length: 8\r\nContent-type: text/plain\r\n\r\nV2.1R2E3");
  EXPECT_EQ(Get("getutctime"), TextReply("<UTCTime><Date>2023/11/14</Date><Time>22:13:20.000</Time></UTCTime>"));
  EXPECT_EQ(Get("getstreamlist"), TextReply("<StreamSourceList />"));
  EXPECT_EQ(Get("getstatus"), TextReply("<Status><TagList /></Status>"));
}

TEST_F(HttpDeviceInfo, ClockIsSetOnlyForValidDatesAndTimes) {
  struct Case {
    const char* query;
    bool ok;
    int64_t seconds;  // the new wall clock when ok
  };
  const Case cases[] = {
      {"Date=2024-01-02&Time=03:04:05", true, 1704164645},
      {"Date=2024/02/29&Time=23:59:59.999", true, 1709251199},
      {"Date=2024-01-02&Time=03:04:05.6", false, 0},
      {"Date=2024-01-02&Time=03:04", false, 0},
      {"Date=24-01-02&Time=03:04:05", false, 0},
      {"Date=2024-13-02&Time=03:04:05", false, 0},
      {"Date=2023-02-29&Time=03:04:05", false, 0},
      {"Date=2024-02-30&Time=03:04:05", false, 0},
      {"Date=2024-01-02&Time=24:00:00", false, 0},
      {"Date=2024-01-02&Time=03:60:00", false, 0},
      {"Date=2024-0a-02&Time=03:04:05", false, 0},
      {"Date=2024-01-02&Time=03:04:05.x00", false, 0},
      {"Date=2024-01-02", false, 0},
      {"Time=03:04:05", false, 0},
  };
  for (const Case& c : cases) {
    int64_t before = clock_.RealtimeNs();
    EXPECT_EQ(Get(std::string("setutctime?") + c.query), c.ok ? ReplyOk : ReplyNok) << c.query;
    if (c.ok) {
      EXPECT_EQ(clock_.RealtimeNs() / 1000000000LL, c.seconds) << c.query;
    } else {
      EXPECT_EQ(clock_.RealtimeNs(), before) << c.query;
    }
  }
}

TEST_F(HttpDeviceInfo, TimeZoneOffsetsKeepTheDaylightSavingPart) {
  ASSERT_TRUE(device_.time.SetTimezone("UTC-01:00DST,M3.5.0/2,M10.5.0/3", false));
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>-60</STOffsetMn></TimeZone>")), ReplyOk);
  EXPECT_EQ(device_.time.GetTimezone(), "UTC+01:00DST,M3.5.0/2,M10.5.0/3");
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>330</STOffsetMn></TimeZone>")), ReplyOk);
  EXPECT_EQ(Get("gettimezone"), TextReply("<TimeZoneOffset><STOffsetMn>330</STOffsetMn></TimeZoneOffset>"));
  ASSERT_TRUE(device_.time.SetTimezone("UTC", false));
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>0</STOffsetMn></TimeZone>")), ReplyOk);
  EXPECT_EQ(device_.time.GetTimezone(), "UTC-00:00");

  const std::string refused[] = {
      "<TimeZone/>",
      "<TimeZone><STOffsetMn></STOffsetMn></TimeZone>",
      "<TimeZone><STOffsetMn>x</STOffsetMn></TimeZone>",
      "<TimeZone><STOffsetMn>1441</STOffsetMn></TimeZone>",
      "not xml",
  };
  for (const std::string& body : refused) {
    EXPECT_EQ(Exchange(port_, PostZone(body)), ReplyNok) << body;
    EXPECT_EQ(device_.time.GetTimezone(), "UTC-00:00") << body;
  }
  // A daylight-saving part that fills the 128 characters of a zone exactly.
  ASSERT_TRUE(device_.time.SetTimezone(("UTC-00:00" + std::string(119, 'D')).c_str(), false));
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>0</STOffsetMn></TimeZone>")), ReplyOk);
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>-600</STOffsetMn></TimeZone>")), ReplyOk);
  ASSERT_TRUE(device_.time.SetTimezone(("UTC-00:00" + std::string(119, 'D')).c_str(), false));
  EXPECT_EQ(Exchange(port_, "POST /settimezone HTTP/1.0\r\n\r\n"), ReplyNok);
  EXPECT_EQ(Get("settimezone"), ReplyUnknown);
}

}  // namespace
