// Device information and time commands over the server: exact answers, the clock set only by valid dates and
// times (manual clock), time-zone offsets that keep the daylight-saving part.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HttpTestSupport.h"
#include "ScopedLocalZone.h"
#include "TempRoot.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "foundation/TimeZone.h"
#include "http/HTTPDeviceInfoHandlers.h"
#include "http/HttpReplies.h"

namespace {

// The length is computed from the body, so a test states only the payload, while the status line,
// header order and blank line are still compared byte for byte.
std::string TextReply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-type: text/plain\r\n\r\n" +
         body;
}

// Content-Length always matches the body, so a refusal of "not xml" or of an empty element comes
// from the content and not from a wrongly announced length.
std::string PostZone(const std::string& body) {
  return "POST /settimezone HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each test gets its own device, server and manual clock, so a zone or time set by one test does
// not reach the next through them.
class HttpDeviceInfo : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no request goes out without a usable
  // temporary root.
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    SetUpPackageDirs("curbwarden", "00408CABCDEF");
    port_ = runner_.Port();
  }
  std::string Get(const std::string& path) { return Exchange(port_, "GET /" + path + " HTTP/1.0\r\n\r\n"); }

  TempRoot root_;
  // 2023-11-14 22:13:20 UTC
  ManualTimeSource clock_{1700000000LL * 1000000000LL};
  // The order of these members matters: the scope points at clock_ and the server at device_, so
  // both must be built first. Destruction runs in reverse, ending the server before the device and
  // the clock it uses.
  ScopedClock scoped_{&clock_};
  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
  int port_ = 0;
};

TEST_F(HttpDeviceInfo, FixedAnswers) {
  EXPECT_EQ(Get("getprotocolversion"),
            "HTTP/1.0 200 OK\r\nContent-Length: 8\r\nContent-type: text/plain\r\n\r\nV2.1R2E3");
  // The fixture's clock stands at 1700000000 seconds exactly, which gives 22:13:20 and a fraction
  // of .000.
  EXPECT_EQ(Get("getutctime"), TextReply("<UTCTime><Date>2023/11/14</Date><Time>22:13:20.000</Time></UTCTime>"));
  EXPECT_EQ(Get("getstreamlist"), TextReply("<StreamSourceList />"));
  EXPECT_EQ(Get("getstatus"), TextReply("<Status><TagList /></Status>"));
}

// Every query runs against the same clock, so the order of the cases matters: an accepted one
// moves the clock, and the refused ones after it must leave it at that new time.
TEST_F(HttpDeviceInfo, ClockIsSetOnlyForValidDatesAndTimes) {
  struct Case {
    const char* query;
    bool ok;
    int64_t seconds;  // the new wall clock when ok
  };
  // Either separator is taken in a date, and a fraction needs three digits: ".999" passes, ".6"
  // does not. February 29 passes in 2024 but not in 2023 or 2030. The range is tested at its upper
  // edge: the last second of 2099 (4102444799) is accepted, the next one refused.
  const Case cases[] = {
      {"Date=2024-01-02&Time=03:04:05", true, 1704164645},
      {"Date=2024/02/29&Time=23:59:59.999", true, 1709251199},
      {"Date=2024-01-02&Time=03:04:05.6", false, 0},
      {"Date=2024-01-02&Time=03:04", false, 0},
      {"Date=24-01-02&Time=03:04:05", false, 0},
      {"Date=2024-13-02&Time=03:04:05", false, 0},
      {"Date=2023-02-29&Time=03:04:05", false, 0},
      {"Date=2030-02-29&Time=12:00:00.000", false, 0},
      {"Date=2024-00-02&Time=03:04:05", false, 0},
      {"Date=2024-04-00&Time=03:04:05", false, 0},
      {"Date=2024-04-31&Time=03:04:05", false, 0},
      {"Date=2024-01-02&Time=03:04:60", false, 0},
      {"Date=1969-12-31&Time=23:59:59", false, 0},
      {"Date=2100-01-01&Time=00:00:00", false, 0},
      {"Date=2099-12-31&Time=23:59:59.999", true, 4102444799},
      {"Date=2024-02-30&Time=03:04:05", false, 0},
      {"Date=2024-01-02&Time=24:00:00", false, 0},
      {"Date=2024-01-02&Time=03:60:00", false, 0},
      {"Date=2024-0a-02&Time=03:04:05", false, 0},
      {"Date=2024-01-02&Time=03:04:05.x00", false, 0},
      {"Date=2024-01-02", false, 0},
      {"Time=03:04:05", false, 0},
  };
  for (const Case& c : cases) {
    // Read anew for each case, because an earlier accepted case may have moved the clock.
    int64_t before = clock_.RealtimeNs();
    EXPECT_EQ(Get(std::string("setutctime?") + c.query), c.ok ? ReplyOk : ReplyNok) << c.query;
    if (c.ok) {
      // The division drops the fraction, so a time ending in .999 is compared by its whole second
      // only.
      EXPECT_EQ(clock_.RealtimeNs() / 1000000000LL, c.seconds) << c.query;
    } else {
      // Compared in nanoseconds, so even a change of the fraction alone would show.
      EXPECT_EQ(clock_.RealtimeNs(), before) << c.query;
    }
  }
}

// The zone text counts its offset westwards, as POSIX does, while STOffsetMn counts minutes
// eastwards, so the sign flips: -60 becomes "UTC+01:00" and 330 becomes "UTC-05:30".
TEST_F(HttpDeviceInfo, TimeZoneOffsetsKeepTheDaylightSavingPart) {
  ASSERT_TRUE(device_.time.SetTimezone("UTC-01:00DST,M3.5.0/2,M10.5.0/3", false));
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>-60</STOffsetMn></TimeZone>")), ReplyOk);
  EXPECT_EQ(device_.time.GetTimezone(), "UTC+01:00DST,M3.5.0/2,M10.5.0/3");
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>330</STOffsetMn></TimeZone>")), ReplyOk);
  EXPECT_EQ(Get("gettimezone"), TextReply("<TimeZoneOffset><STOffsetMn>330</STOffsetMn></TimeZoneOffset>"));
  ASSERT_TRUE(device_.time.SetTimezone("UTC", false));
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>0</STOffsetMn></TimeZone>")), ReplyOk);
  // A zero offset is written with a minus sign and in full, even when the zone before it was a
  // bare "UTC".
  EXPECT_EQ(device_.time.GetTimezone(), "UTC-00:00");

  // 1441 is one minute more than a day has.
  const std::string refused[] = {
      "<TimeZone/>",
      "<TimeZone><STOffsetMn></STOffsetMn></TimeZone>",
      "<TimeZone><STOffsetMn>x</STOffsetMn></TimeZone>",
      "<TimeZone><STOffsetMn>1441</STOffsetMn></TimeZone>",
      "not xml",
  };
  for (const std::string& body : refused) {
    EXPECT_EQ(Exchange(port_, PostZone(body)), ReplyNok) << body;
    // The zone left by the accepted request above must survive each refusal.
    EXPECT_EQ(device_.time.GetTimezone(), "UTC-00:00") << body;
  }
  // A daylight-saving part that fills the 128 characters of a zone exactly.
  ASSERT_TRUE(device_.time.SetTimezone(("UTC-00:00" + std::string(119, 'D')).c_str(), false));
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>0</STOffsetMn></TimeZone>")), ReplyOk);
  // "UTC+10:00" is nine characters, as "UTC-00:00" is, so with the 119 kept behind it the zone is
  // again exactly 128 long.
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>-600</STOffsetMn></TimeZone>")), ReplyOk);
  ASSERT_TRUE(device_.time.SetTimezone(("UTC-00:00" + std::string(119, 'D')).c_str(), false));
  EXPECT_EQ(Exchange(port_, "POST /settimezone HTTP/1.0\r\n\r\n"), ReplyNok);
  // The command exists for POST only: a GET is answered as unknown, whereas a POST without a body
  // is refused.
  EXPECT_EQ(Get("settimezone"), ReplyUnknown);
}

// A daylight-saving rule element written as the zone's start or end: all four children with a text, names in any
// case; the zone it completes is read by the device's zone rule as the change it names.
TEST(BuildPosixTzDstRule, WritesTheRuleOnlyFromAllFourParts) {
  struct Case {
    const char* element;
    const char* rule;  // nullptr: refused, the output untouched
  };
  // The parts are found by name, so their order in the element is free, and the time is copied as
  // written: "02:30" stays "02:30", "2" stays "2".
  const Case cases[] = {
      {"<Start><month>3</month><which>5</which><day>0</day><time>2</time></Start>", ",M3.5.0/2"},
      {"<End><Time>3</Time><Day>0</Day><WHICH>5</WHICH><Month>10</Month></End>", ",M10.5.0/3"},
      {"<Start><month>4</month><which>1</which><day>0</day><time>02:30</time></Start>", ",M4.1.0/02:30"},
      {"<Start><month>3</month><which>5</which><day>0</day></Start>", nullptr},
      {"<Start><month>3</month><which>5</which><day>0</day><time></time></Start>", nullptr},
      {"<Start><month>3</month><which>5</which><time>2</time></Start>", nullptr},
      {"<Start />", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    // The owner releases the parsed tree through DeleteXMLNode, also when an assertion leaves the
    // test early.
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> element(ImportXMLNode(c.element), DeleteXMLNode);
    ASSERT_TRUE(element);
    // A known text beforehand shows whether a refused element wrote anything to the output.
    std::string out = "untouched";
    EXPECT_EQ(BuildPosixTzDstRule(element.get(), &out), c.rule != nullptr);
    EXPECT_EQ(out, c.rule != nullptr ? c.rule : "untouched");
  }
  EXPECT_FALSE(BuildPosixTzDstRule(nullptr, nullptr));

  // The last Sunday of March at 02:00 to the last Sunday of October at 03:00, one hour east of UTC.
  std::string start, end;
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> first(
      ImportXMLNode("<S><month>3</month><which>5</which><day>0</day><time>2</time></S>"), DeleteXMLNode);
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> last(
      ImportXMLNode("<E><month>10</month><which>5</which><day>0</day><time>3</time></E>"), DeleteXMLNode);
  ASSERT_TRUE(BuildPosixTzDstRule(first.get(), &start));
  ASSERT_TRUE(BuildPosixTzDstRule(last.get(), &end));
  // Each rule brings its own leading comma, so plain joining gives
  // "UTC-01:00DST,M3.5.0/2,M10.5.0/3".
  const std::shared_ptr<const TimeZone> zone = TimeZone::FromText("UTC-01:00DST" + start + end);
  struct Instant {
    int64_t utc;
    long east;
  };
  // Each pair is the last second before a change and the first one after it. Both changes fall at
  // 01:00 UTC: 02:00 local at one hour east in March, 03:00 local at two hours east in October.
  for (const Instant& i : {Instant{1774745999, 3600}, Instant{1774746000, 7200},     // 2026-03-29 01:00 UTC
                           Instant{1792889999, 7200}, Instant{1792890000, 3600}}) {  // 2026-10-25 01:00 UTC
    struct tm local;
    ASSERT_TRUE(zone->ToLocal(i.utc, &local));
    EXPECT_EQ(local.tm_gmtoff, i.east) << i.utc;
  }
}

// The HTTP time-zone commands set the zone every local time of the device follows.
TEST_F(HttpDeviceInfo, AZoneSetOverHttpIsTheDevicesLocalZone) {
  // Declared before the first request, since that request changes the zone TimeZone::Local() gives
  // to the whole process.
  ScopedLocalZone restored;
  EXPECT_EQ(Exchange(port_, PostZone("<TimeZone><STOffsetMn>330</STOffsetMn></TimeZone>")), ReplyOk);
  EXPECT_EQ(TimeZone::Local()->Text(), "UTC-05:30");
  struct tm local;
  ASSERT_TRUE(TimeZone::LocalFields(1700000000, &local));  // 2023-11-14 22:13:20 UTC
  // Day, hour and minute packed into one number: 22:13 plus 5:30 is 03:43 on the 15th, so 15 *
  // 10000 + 3 * 100 + 43 = 150343.
  EXPECT_EQ(local.tm_mday * 10000 + local.tm_hour * 100 + local.tm_min, 150343);
  // A quoted zone name's sign is no offset: "<UTC-11>11" is eleven hours west.
  ASSERT_TRUE(device_.time.SetTimezone("<UTC-11>11", false));
  // The 11 after the quoted name counts westwards, giving -11 * 60 = -660; taking the sign inside
  // the name would give 660.
  EXPECT_EQ(Get("gettimezone"), TextReply("<TimeZoneOffset><STOffsetMn>-660</STOffsetMn></TimeZoneOffset>"));
}

}  // namespace
