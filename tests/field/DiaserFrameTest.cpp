/*
 * Checks the Diaser text protocol at two levels. The frame tests wrap a request body with
 * BuildDiaserFrame, hand it to a DiaserAChannel through ProcessFrame and compare the body that
 * ExtractDiaserBody takes out of the answer. The state tests skip the framing and drive a
 * DiaserAState directly: SetLanes fixes the layout, AddMeasuresText adds samples and the text
 * getters show the result. Reading a measure text also clears the sums behind it, so the order of
 * calls matters. Where the time counts, a ManualTimeSource is put in place before the station is
 * made.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "foundation/ManualTimeSource.h"
#include "TempRoot.h"
#include "field/DiaserAChannel.h"
#include "field/DiaserAState.h"
#include "field/DiaserFrame.h"
#include "foundation/HostOperations.h"
#include "foundation/IXML_Node.h"
#include "foundation/SystemDateTime.h"

namespace {

std::string Frame(const std::string& body) { return BuildDiaserFrame(body); }

// Body of the answer the loop-and-queue station gives to a request block; "" when the answer is not a frame.
std::string AnswerBody(DiaserAChannel& station, const std::string& block) {
  std::string body;
  // None of the tables expects this text, so a malformed answer fails the comparison and shows up
  // in its message.
  if (!ExtractDiaserBody(station.ProcessFrame(block), &body)) return "<not a frame>";
  return body;
}

FieldChannelParams StationParams() {
  FieldChannelParams params;
  params.deviceName = "00408C1234AB";
  params.port = 0;
  return params;
}

std::unique_ptr<IXML_Node> Lanes(const std::vector<std::pair<int, bool>>& lanes, int length = 20) {
  auto element = std::make_unique<IXML_Node>("Lanes");
  for (auto& lane : lanes) {
    IXML_Node* child = new IXML_Node("Lane");
    child->SetAttribute("LaneId", lane.first);
    child->SetAttribute("LaneType", lane.second ? "LOOP" : "QUEUE");
    child->SetAttribute("LaneLengthM", length);
    element->AddChild(child);
  }
  return element;
}

TEST(DiaserFrame, ChecksumsOfTheFixedAnswers) {
  // The BCC is the XOR of the body and the closing ETX, with STX left out. For "*?B" that is 0x2A
  // ^ 0x3F ^ 0x42 = 0x57, then ^ 0x03 = 0x54.
  struct Case {
    const char* body;
    uint8_t bcc;
  } cases[] = {{"*?B", 0x54}, {"*?C", 0x55}, {"*?D", 0x52}, {"*?E", 0x53}, {"*?F", 0x50}, {"*!", 0x08}};
  for (const Case& c : cases) {
    std::string frame = Frame(c.body);
    ASSERT_EQ(frame.size(), std::string(c.body).size() + 3) << c.body;
    EXPECT_EQ(frame.front(), '\x02') << c.body;
    EXPECT_EQ(frame[frame.size() - 2], '\x03') << c.body;
    EXPECT_EQ(static_cast<uint8_t>(frame.back()), c.bcc) << c.body;
  }
  // With no body the checksum is the ETX alone, while the plain XOR stays at its start value 0.
  EXPECT_EQ(DiaserChecksum(nullptr, 0), 0x03);
  EXPECT_EQ(XorBytes(nullptr, 0), 0x00);
}

TEST(DiaserFrame, ValidationMatrix) {
  // One station handles all rows in turn, so a refused block must not disturb the requests after
  // it: MDA and MP still get their normal answers at the end.
  DiaserAChannel station(StationParams());
  std::string good = Frame("MC");
  std::string wrongBcc = good;
  wrongBcc.back() = static_cast<char>(wrongBcc.back() ^ 0x01);
  // The error letter tells how far a block got: B for broken framing or checksum, C for an unknown
  // first character or an empty body, D for an unknown command after a known first character, E
  // for a known command with a bad or absent argument. The good rows show a station without lanes
  // or measures.
  struct Case {
    std::string block;
    const char* answer;
  } cases[] = {
      {good, "MC0"},
      {good.substr(1), "*?B"},                  // no STX
      {std::string("\x02MC", 3), "*?B"},        // no ETX
      {good.substr(0, good.size() - 1), "*?B"}, // ETX but no BCC
      {wrongBcc, "*?B"},
      {Frame("XC"), "*?C"},
      {Frame("C!"), "*?C"},
      {Frame(""), "*?C"},
      {Frame("*Q"), "*?D"},
      {Frame("*"), "*?D"},
      {Frame("MQ"), "*?D"},
      {Frame("MDC"), "*?E"},
      {Frame("MD"), "*?E"},
      {Frame("MDA"), "MDA0"},
      {Frame("MP"), "MP010C**"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerBody(station, c.block), c.answer) << "request " << c.block;
}

TEST(DiaserFrame, IdentificationKeepsItsLayoutWithShortSources) {
  FieldChannelParams params = StationParams();
  params.deviceName = "00408C1234AB";  // 12 characters: identity positions 13 to 16 lie past the end
  DiaserAChannel station(params);
  std::string answer = station.ProcessFrame(Frame("*Z"));
  ASSERT_EQ(answer.size(), 31u);
  std::string body;
  ASSERT_TRUE(ExtractDiaserBody(answer, &body));
  // The body has fixed columns of 2, 10, 10, 2 and 4 characters, 28 in all, and framing makes it
  // 31. The second column holds name characters 7 to 16, here "1234AB" and four spaces of padding.
  EXPECT_EQ(body, "*Z" "1234AB    " "DIAS#ACTNG" "00" "..- ");

  params.deviceName = "";
  DiaserAChannel unnamed(params);
  // Even an empty name must leave the length unchanged, since the columns are found by position.
  EXPECT_EQ(unnamed.ProcessFrame(Frame("*Z")).size(), 31u);
}

// Set-time request: "*y", YY, M, DD, hh, mm, ss, W as hex digits.
std::string SetTime(const std::string& fields) { return Frame("*y" + fields); }

int64_t UtcNs(int year, int month, int day, int hour, int minute, int second) {
  // The LL factor keeps the product in 64 bits; nanoseconds since 1970 are far beyond 32.
  return DateTimeFieldsToSeconds(year, month, day, hour, minute, second) * 1000000000LL;
}

TEST(DiaserFrame, SetTimeCases) {
  // Refused rows expect exactly this value afterwards, and it differs from each accepted time, so
  // a wrong change of the clock can't go unnoticed.
  const int64_t start = UtcNs(2023, 11, 14, 22, 13, 20);
  // The first row reads 18 = 24 for the year, 3 for March, 0F = 15, 0C = 12, 22 = 34, 38 = 56 and
  // weekday 5. With "*y" and three framing bytes that makes 17 bytes. Rows with an impossible date
  // take their weekday digit from DiaserWeekday, so the weekday agrees and the date itself must
  // cause the refusal.
  struct Case {
    std::string frame;
    const char* answer;
    int64_t clockNs;  // expected wall clock afterwards
  } cases[] = {
      {SetTime("1830F0C22385"), "*!", UtcNs(2024, 3, 15, 12, 34, 56)},   // Friday 2024-03-15
      {SetTime("1830f0c22385"), "*!", UtcNs(2024, 3, 15, 12, 34, 56)},   // lower-case hex
      {SetTime("1830F1800005"), "*?E", start},                           // hour 24: no clock shows it
      {SetTime("1830F0C2238"), "*?E", start},                            // 16 bytes
      {SetTime("1830F0C223855"), "*?E", start},                          // 18 bytes
      {SetTime("1830F0C22386"), "*?E", start},                           // weekday mismatch
      {SetTime("1830G0C22385"), "*?E", start},                           // 'G' as a digit
      {SetTime("1800F0C2238" + std::string(1, "0123456789"[DiaserWeekday(24, 0, 15)])), "*?E", start},
      {SetTime("18D0F0C2238" + std::string(1, "0123456789"[DiaserWeekday(24, 13, 15)])), "*?E", start},
      {SetTime("18100" "0C2238" + std::string(1, "0123456789"[DiaserWeekday(24, 1, 0)])), "*?E", start},
      {SetTime("1821F0C2238" + std::string(1, "0123456789"[DiaserWeekday(24, 2, 31)])), "*?E", start},
      {SetTime("1921D0C2238" + std::string(1, "0123456789"[DiaserWeekday(25, 2, 29)])), "*?E", start},
      {SetTime("1821D0C2238" + std::string(1, "0123456789"[DiaserWeekday(24, 2, 29)])), "*!",
       UtcNs(2024, 2, 29, 12, 34, 56)},                                  // 29 February of a leap year
      {SetTime("1830F1900005"), "*?E", start},                           // hour 25
      {SetTime("1830F0C3C385"), "*?E", start},                           // minute 60
  };
  for (const Case& c : cases) {
    // Clock, recorder and station are new for each row, so a time set by one row can't leak into
    // the next.
    ManualTimeSource clock(start);
    ScopedClock scoped(&clock);
    RecordingHostOperations recorder;
    Env::SetHost(&recorder);
    DiaserAChannel station(StationParams());
    EXPECT_EQ(AnswerBody(station, c.frame), c.answer) << c.frame.substr(1);
    EXPECT_EQ(clock.RealtimeNs(), c.clockNs) << c.frame.substr(1);
    bool hardware = false;
    for (const HostOperation& op : recorder.Records())
      hardware |= op.kind == HostOperation::Kind::kSyncHardwareClock;
    // The hardware clock is to be synchronised exactly when the request was accepted; a refusal
    // must leave no such record.
    EXPECT_EQ(hardware, std::string(c.answer) == "*!") << c.frame.substr(1);
    // The time answer tells whether this station set the clock.
    std::string time = AnswerBody(station, Frame("*Y"));
    ASSERT_EQ(time.size(), 16u);
    EXPECT_EQ(time[2], std::string(c.answer) == "*!" ? 'B' : '*');
    // The recorder ends with this pass, so its pointer is withdrawn first.
    Env::SetHost(nullptr);
  }
}

TEST(DiaserFrame, TimeAnswerFields) {
  ManualTimeSource clock(UtcNs(2026, 12, 12, 18, 5, 9) + 730000000LL);  // Saturday, .7 s
  ScopedClock scoped(&clock);
  DiaserAChannel station(StationParams());
  std::string frame = station.ProcessFrame(Frame("*Y"));
  ASSERT_EQ(frame.size(), 19u);
  // After the '*' of a clock not set by this station come 26 = 1A, month 12 = C, day 12 = 0C, 18 h
  // = 12, then 05 and 09, 7 for the tenths of .73 s, and 6 for Saturday.
  EXPECT_EQ(AnswerBody(station, Frame("*Y")), "*Y*" "1A" "C" "0C" "12" "05" "09" "7" "6");
}

TEST(DiaserFrame, WeekdayOfEveryDayOfTheCentury) {
  const time_t first = static_cast<time_t>(DateTimeFieldsToSeconds(2000, 1, 1, 12, 0, 0));
  const time_t last = static_cast<time_t>(DateTimeFieldsToSeconds(2099, 12, 31, 12, 0, 0));
  int days = 0;
  for (time_t t = first; t <= last; t += 86400, ++days) {
    tm utc;
    ASSERT_NE(gmtime_r(&t, &utc), nullptr);
    // gmtime_r counts Sunday as 0, while the Diaser weekday runs from Monday = 1 to Sunday = 7.
    int iso = utc.tm_wday == 0 ? 7 : utc.tm_wday;
    int year = utc.tm_year + 1900;
    // The year may be given as two digits or in full; both forms must agree.
    ASSERT_EQ(DiaserWeekday(year - 2000, utc.tm_mon + 1, utc.tm_mday), iso) << year << "-" << utc.tm_mon + 1;
    ASSERT_EQ(DiaserWeekday(year, utc.tm_mon + 1, utc.tm_mday), iso) << year << "-" << utc.tm_mon + 1;
  }
  // 100 years of 365 days plus 25 leap days, 2000 included; this proves that the loop really
  // covered the century.
  EXPECT_EQ(days, 36525);
  // The function also gives a weekday for dates that don't exist, so a matching weekday alone
  // doesn't prove a date valid.
  EXPECT_EQ(DiaserWeekday(24, 0, 15), DiaserWeekday(24, 1, 15));  // month 0 counts as January
  EXPECT_EQ(DiaserWeekday(24, 3, 0), DiaserWeekday(24, 2, 29));   // day 0 is the day before the 1st
}

TEST(DiaserAState, LanesTextAndConfigurationChanges) {
  DiaserAState state;
  EXPECT_EQ(state.GetLanesText(), "0");
  auto lanes = std::make_unique<IXML_Node>("Lanes");
  IXML_Node* loop = new IXML_Node("Lane");
  loop->SetAttribute("LaneId", 1);
  loop->SetAttribute("LaneType", "LOOP");
  loop->SetAttribute("LaneLengthM", 20);
  // A child that isn't a Lane must be skipped without taking a place in the count.
  IXML_Node* other = new IXML_Node("Zone");
  IXML_Node* queue = new IXML_Node("Lane");
  queue->SetAttribute("LaneId", 2);
  queue->SetAttribute("LaneType", "QUEUE");
  queue->SetAttribute("LaneLengthM", 35);
  lanes->AddChild(loop);
  lanes->AddChild(other);
  lanes->AddChild(queue);
  state.SetLanes(lanes.get());
  // A count digit, then five characters per lane: A for LOOP or B for QUEUE, the id and the length
  // in hex. 20 becomes 14 and 35 becomes 23.
  EXPECT_EQ(state.GetLanesText(), "2A0114B0223");

  // The same lanes again keep their sums; a different configuration starts afresh.
  state.AddMeasuresText("0,10,20,30,5,7,1,9");
  state.SetLanes(lanes.get());
  // One loop, id 01, 4 values: 10 = 0A, 20 = 14, 30 = 1E, and D, which stays 00 after a single
  // sample.
  EXPECT_EQ(state.GetMeasureText('A'), "1014A0AB14C1ED00");
  state.AddMeasuresText("0,10,20,30,5,7,1,9");
  // Ids and types stay the same and just the lengths differ, which is enough to clear the sums.
  state.SetLanes(Lanes({{1, true}, {2, false}}, 21).get());
  EXPECT_EQ(state.GetMeasureText('B'), "1023A**B**C**");

  // More than fifteen lanes keep the first fifteen.
  std::vector<std::pair<int, bool>> many;
  for (int i = 1; i <= 17; ++i) many.push_back({i, true});
  state.SetLanes(Lanes(many).get());
  EXPECT_EQ(state.GetLanesText().substr(0, 1), "F");
  EXPECT_EQ(state.GetLanesText().size(), 1u + 15u * 5u);
}

TEST(DiaserAState, MeasureTextsAverageAndReset) {
  DiaserAState state;
  state.SetLanes(Lanes({{1, true}, {2, false}, {3, true}}).get());
  EXPECT_EQ(state.GetMeasureText('A'), "2014A**B**C**D**034A**B**C**D**");
  // Loop 1: the second sample has D = -1; loop 3: a sample with A = -1 is ignored.
  state.AddMeasuresText("5,10,20,30,100,20,40,50,-1,4,0,6");
  state.AddMeasuresText("5,20,40,50,-1,30,0,10,1,2,3,4");
  // Loop 1 averages A, B and C: (10 + 20) / 2 = 0F, 1E and 28. D is the change from 100 to -1, so
  // -101, written as FFFFFF9B in 32 bits.
  EXPECT_EQ(state.GetMeasureText('A'), "2014A0FB1EC28DFFFFFF9B034A01B02C03D00");
  EXPECT_EQ(state.GetMeasureText('A'), "2014A**B**C**D**034A**B**C**D**");
  // Reading 'A' left the queue's sums alone. A queue takes three numbers, not four: A is the
  // average of 20 and 30 = 19, B their maximum = 1E, and C the average of 50 and 10 = 1E.
  EXPECT_EQ(state.GetMeasureText('B'), "1023A19B1EC1E");
  // A short list leaves the lanes past its end without a sample.
  state.AddMeasuresText("1,3,3,3,3");
  EXPECT_EQ(state.GetMeasureText('B'), "1023A**B**C**");
  EXPECT_EQ(state.GetMeasureText('A'), "2014A03B03C03D00034A**B**C**D**");
  // The queue maximum compares unsigned: -2 beats 30.
  state.AddMeasuresText("0,-1,0,0,0,30,0,0,-1,0,0,0");
  state.AddMeasuresText("0,-1,0,0,0,-2,0,0,-1,0,0,0");
  // The average is still signed: (30 - 2) / 2 = 14 = 0E.
  EXPECT_EQ(state.GetMeasureText('B'), "1023A0EBFFFFFFFEC00");
}

TEST(DiaserAState, TenLanesOfOneKindCountPastNine) {
  DiaserAState state;
  std::vector<std::pair<int, bool>> lanes;
  for (int i = 1; i <= 10; ++i) lanes.push_back({i, true});
  state.SetLanes(Lanes(lanes).get());
  EXPECT_EQ(state.GetLanesText().substr(0, 1), "A");
  std::string text = state.GetMeasureText('A');
  // The measure text counts with '0' + n, so ten gives ':', whereas the lanes text writes the hex
  // digit 'A'.
  EXPECT_EQ(text.substr(0, 1), ":");
  // Each loop without samples takes 15 characters: two for the id, one for the value count and
  // four times a letter with "**".
  EXPECT_EQ(text.size(), 1u + 10u * 15u);
  EXPECT_EQ(state.GetMeasureText('B'), "0");
}

TEST(DiaserAState, FaultTextsOfEveryPattern) {
  // The index is the flag value: bit 0 gives 0D, bit 1 gives 0E, bit 2 gives 0C and bit 3 gives
  // 0F. The text starts with a two-digit count and lists the codes in the order C to F, so 5 gives
  // "020C**0D**".
  const char* expected[16] = {"00",         "010D**",         "010E**",         "020D**0E**",
                              "010C**",     "020C**0D**",     "020C**0E**",     "030C**0D**0E**",
                              "010F**",     "020D**0F**",     "020E**0F**",     "030D**0E**0F**",
                              "020C**0F**", "030C**0D**0F**", "030C**0E**0F**", "040C**0D**0E**0F**"};
  DiaserAState state;
  // Before the first measures arrive, the state reports the same fault as flag value 4.
  EXPECT_EQ(state.GetFaultText(), "010C**");
  for (int flags = 0; flags < 16; ++flags) {
    // The first number of a measures list holds the flags, and each list replaces the earlier
    // ones: going from 3 to 4 must remove 0D and 0E.
    state.AddMeasuresText(std::to_string(flags).c_str());
    EXPECT_EQ(state.GetFaultText(), expected[flags]) << flags;
  }
}

}  // namespace
