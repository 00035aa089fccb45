/*
 * Checks how an XML lane mask becomes a Dai2Config: axes, lanes with their segments and flow
 * lines, and incident settings, plus the lane type and direction name tables. Most cases build a
 * small mask from the string helpers and pass it through ReadText, which parses it and runs
 * ReadDai2Config in one of two modes; two tests load a stored fixture instead. The
 * detection-module mode reads incidents and the host-geometry mode leaves them at their defaults.
 * A refused read has to report its fault and leave no lanes or axes behind.
 */
#include "analysis/parking/Dai2Config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MaskTestSupport.h"
#include "analysis/common/MaskFormat.h"

namespace {

struct Read {
  bool ok;
  std::string error;
  // Allocated before the read and kept when the read is refused, so a test can still look at the
  // counts of a failed read.
  std::unique_ptr<Dai2Config> config;
};

Read ReadText(const std::string& text, Dai2ReadMode mode = Dai2ReadMode::kDetectionModule) {
  XmlTree tree = ParseXml(text);
  // A fatal ASSERT needs a void function, so this one only records the failure and goes on. A null
  // tree is then refused by the reader with its "no mask" error, which the caller sees as ok ==
  // false.
  EXPECT_NE(tree, nullptr) << text;
  Read result{false, "", std::make_unique<Dai2Config>()};
  result.ok = ReadDai2Config(tree.get(), mode, result.config.get(), &result.error);
  return result;
}

// The extra text goes into the tag verbatim, so a test can supply either spelling of the right
// neighbour, or a bad Length, without a helper of its own.
std::string Lane(int id, const std::string& type, const std::string& inner, const std::string& extra = "") {
  return "<Lane LaneId=\"" + std::to_string(id) + "\" LaneType=\"" + type + "\" " + extra + ">" + inner + "</Lane>";
}

std::string Segments(int n) {
  std::string text = "<Segments>";
  // Each segment lies one row above the one before, so an index can be recognised by its row:
  // segment 0 is at row 300 and segment 32 at row 268.
  for (int i = 0; i < n; ++i) text += SegmentXml(300 - i, 10, 300 - i, 50);
  return text + "</Segments>";
}

// Flags are raw attributes, which lets a test omit InhibitInc or write "true" in the wrong case.
// Empty settings produce no Settings element at all, which the reader treats differently from an
// empty one.
std::string Incident(const std::string& type, const std::string& flags, const std::string& settings = "") {
  return "<Incident IncType=\"" + type + "\" " + flags + ">" + settings + "</Incident>";
}

TEST(Dai2ConfigTest, ReadsTheStoredMaskForTheDetectionModule) {
  XmlTree mask = LoadXmlFixture("mask_two_lanes.xml");
  ASSERT_NE(mask, nullptr);
  auto config = std::make_unique<Dai2Config>();
  std::string error;
  ASSERT_TRUE(ReadDai2Config(mask.get(), Dai2ReadMode::kDetectionModule, config.get(), &error)) << error;

  // Fatal, because the lines below index the arrays up to this count; the same holds for the lane
  // and segment counts.
  ASSERT_EQ(config->AxisCount, 3);
  EXPECT_EQ(config->Axes[0].Top, 100);
  EXPECT_EQ(config->Axes[0].Right, 200);
  EXPECT_DOUBLE_EQ(config->Axes[0].Length, 70.0);
  EXPECT_EQ(config->Axes[1].Left, 50);
  EXPECT_EQ(config->Axes[2].Bottom, 280);
  EXPECT_DOUBLE_EQ(config->Axes[2].Length, 200.0);

  ASSERT_EQ(config->LaneCount, 3);
  const Dai2LaneConfig& first = config->Lanes[0];
  EXPECT_EQ(first.LaneId, 1);
  EXPECT_EQ(first.LaneType, kLaneTypeLane);
  EXPECT_EQ(first.LaneDirection, 1);
  EXPECT_EQ(first.LaneIdLeft, -1);
  EXPECT_EQ(first.LaneIdRight, 2);  // only the written spelling is present
  EXPECT_EQ(first.Length, 40);
  ASSERT_EQ(first.Segments.count, 3);
  EXPECT_EQ(first.Segments.leftRow[1], 200);
  EXPECT_EQ(first.Segments.leftCol[1], 70);
  EXPECT_EQ(first.Segments.rightRow[1], 200);
  EXPECT_EQ(first.Segments.rightCol[1], 150);
  ASSERT_EQ(first.FlowLineCount, 1);
  EXPECT_EQ(first.FlowLines[0].Id, 3);
  EXPECT_EQ(first.FlowLines[0].DistanceDm, 120);
  EXPECT_EQ(first.FlowLines[0].SizeTrappe, 15);
  EXPECT_EQ(first.FlowLines[0].DistanceDoubleBoucle, 40);
  // StopF active; SlowDown active although inhibited (its inhibition is not read).
  EXPECT_EQ(first.IncidentFlags, kDai2IncidentStop | kDai2IncidentSlowDown);
  EXPECT_EQ(first.StopFThresholdSec, 25);
  // The marker keeps "no threshold in the mask" distinct from a real number of seconds.
  EXPECT_EQ(first.StopCThresholdSec, kDai2NotGiven);
  EXPECT_EQ(first.ParkingViolationSensitivity, 1);
  EXPECT_EQ(first.SlowDownStartPeriodSec, 30);
  EXPECT_EQ(first.SlowDownStopPeriodSec, 60);
  EXPECT_EQ(first.SlowDownStartSpeedKmh, 20);
  EXPECT_EQ(first.SlowDownStopSpeedKmh, 40);

  const Dai2LaneConfig& second = config->Lanes[1];
  EXPECT_EQ(second.LaneType, kLaneTypeShoulder);
  EXPECT_EQ(second.LaneDirection, 2);
  EXPECT_EQ(second.LaneIdLeft, 1);
  EXPECT_EQ(second.LaneIdRight, -1);
  EXPECT_EQ(second.IncidentFlags, kDai2IncidentStop | kDai2IncidentStopCongestion);
  EXPECT_EQ(second.StopFThresholdSec, 300);
  EXPECT_EQ(second.ParkingViolationSensitivity, 2);  // 5 clamped
  EXPECT_EQ(second.StopCThresholdSec, 45);
  EXPECT_EQ(second.FlowLineCount, 0);

  const Dai2LaneConfig& system = config->Lanes[2];
  EXPECT_EQ(system.LaneId, kSystemLaneId);
  EXPECT_EQ(system.LaneType, kLaneTypeSystem);
  EXPECT_EQ(system.LaneDirection, 6);
  EXPECT_EQ(system.Segments.count, 0);  // a system lane has no geometry
}

TEST(Dai2ConfigTest, HostGeometryReaderSkipsIncidents) {
  XmlTree mask = LoadXmlFixture("mask_two_lanes.xml");
  ASSERT_NE(mask, nullptr);
  auto config = std::make_unique<Dai2Config>();
  // A null error pointer is accepted here; the read succeeds, so there is no fault to report.
  ASSERT_TRUE(ReadDai2Config(mask.get(), Dai2ReadMode::kHostGeometry, config.get(), nullptr));
  ASSERT_EQ(config->LaneCount, 3);
  EXPECT_EQ(config->Lanes[0].Segments.count, 3);
  EXPECT_EQ(config->Lanes[0].FlowLineCount, 1);
  EXPECT_EQ(config->Lanes[0].IncidentFlags, 0);
  // The same lane reads 300 s and sensitivity 2 in detection-module mode, so the defaults seen
  // here show that its incidents were skipped and not merely absent.
  EXPECT_EQ(config->Lanes[1].StopFThresholdSec, kDai2NotGiven);
  EXPECT_EQ(config->Lanes[1].ParkingViolationSensitivity, 1);
}

TEST(Dai2ConfigTest, RightNeighbourSpellings) {
  // Detection-module mode prefers LaneIdRight and falls back to LaneIdRigth, while host mode knows
  // only LaneIdRigth. With 5 under the misspelt name and 4 under the correct one, the first gives
  // 4 and the second 5. With no spelling it knows, a mode gives -1, meaning no neighbour.
  struct Case {
    const char* attributes;
    Dai2ReadMode mode;
    int expected;
  } cases[] = {
      {"LaneIdRight=\"4\"", Dai2ReadMode::kDetectionModule, 4},
      {"LaneIdRigth=\"5\"", Dai2ReadMode::kDetectionModule, 5},
      {"LaneIdRigth=\"5\" LaneIdRight=\"4\"", Dai2ReadMode::kDetectionModule, 4},
      {"LaneIdRigth=\"5\" LaneIdRight=\"4\"", Dai2ReadMode::kHostGeometry, 5},
      {"LaneIdRight=\"4\"", Dai2ReadMode::kHostGeometry, -1},
      {"", Dai2ReadMode::kDetectionModule, -1},
  };
  for (const Case& c : cases) {
    Read read = ReadText(MaskXml(Lane(1, "LANE", Segments(2), c.attributes)), c.mode);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.config->Lanes[0].LaneIdRight, c.expected) << c.attributes;
    EXPECT_EQ(read.config->Lanes[0].LaneIdLeft, -1);
  }
}

TEST(Dai2ConfigTest, CapacitiesAreFilledExactly) {
  std::string lanes;
  // Exactly at both limits, 32 lanes of 33 segments, which must still be accepted; the next test
  // goes one past them.
  for (int i = 0; i < kDai2MaxLanes; ++i) lanes += Lane(i, "LANE", Segments(kDai2MaxSegments));
  Read read = ReadText(MaskXml(lanes));
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.config->LaneCount, kDai2MaxLanes);
  EXPECT_EQ(read.config->Lanes[kDai2MaxLanes - 1].Segments.count, kDai2MaxSegments);
  EXPECT_EQ(read.config->Lanes[kDai2MaxLanes - 1].Segments.leftRow[kDai2MaxSegments - 1], 300 - 32);
}

TEST(Dai2ConfigTest, OversizedOrMalformedMasksAreRefusedWithTheFault) {
  std::string tooManyLanes;
  // The <= makes one lane too many, 33 for a limit of 32; the flow lines below likewise come to 17
  // for a limit of 16.
  for (int i = 0; i <= kDai2MaxLanes; ++i) tooManyLanes += Lane(i, "LANE", Segments(2));
  std::string flowLines = "<LigneDebits>";
  for (int i = 0; i <= kDai2MaxFlowLines; ++i) flowLines += "<LigneDebit Id=\"1\"/>";
  flowLines += "</LigneDebits>";
  struct Case {
    std::string mask;
    Dai2ReadMode mode;
    // Only a part of the message is matched. Lanes and segments are named in it by position
    // counted from 1, not by id: the lane with LaneId 7 is reported as "lane 1".
    const char* fault;
  } cases[] = {
      {MaskXml(tooManyLanes), Dai2ReadMode::kDetectionModule, "more than 32 lanes"},
      {MaskXml(tooManyLanes), Dai2ReadMode::kHostGeometry, "more than 32 lanes"},
      {MaskXml(Lane(7, "LANE", Segments(kDai2MaxSegments + 1))), Dai2ReadMode::kDetectionModule,
       "lane 1: more than 33 segments"},
      {MaskXml(Lane(7, "LANE", flowLines)), Dai2ReadMode::kHostGeometry, "more than 16 flow lines"},
      {MaskXml(Lane(7, "HIGHWAY", Segments(2))), Dai2ReadMode::kDetectionModule, "unknown \"LaneType\" \"HIGHWAY\""},
      {MaskXml(Lane(7, "HIGHWAY", Segments(2))), Dai2ReadMode::kHostGeometry, "unknown \"LaneType\""},
      {MaskXml(Lane(7, "lane", Segments(2))), Dai2ReadMode::kDetectionModule, "unknown \"LaneType\" \"lane\""},
      // The host's older names are not detection-module names.
      {MaskXml(Lane(7, "STOP", Segments(2))), Dai2ReadMode::kDetectionModule, "unknown \"LaneType\" \"STOP\""},
      {MaskXml("<Lane LaneId=\"3\">" + Segments(2) + "</Lane>"), Dai2ReadMode::kDetectionModule, "no \"LaneType\""},
      {MaskXml(Lane(7, "LANE", "<Segments><Segment Top=\"12px\" Left=\"1\"/></Segments>")),
       Dai2ReadMode::kDetectionModule, "segment 1: \"Top\" is not a number"},
      {MaskXml("<Lane LaneId=\"abc\" LaneType=\"LANE\"/>"), Dai2ReadMode::kDetectionModule, "\"LaneId\" is not a number"},
      {MaskXml(Lane(7, "LANE", "", "Length=\"99999999999\"")), Dai2ReadMode::kDetectionModule,
       "\"Length\" is out of range"},
      {MaskXml(Lane(7, "LANE", "<Incidents>" +
                                   Incident("StopF", "ActiveInc=\"True\" InhibitInc=\"False\"",
                                            "<Settings><IncStopF_ThresholdSec Value=\"ten\"/></Settings>") +
                                   "</Incidents>")),
       Dai2ReadMode::kDetectionModule, "IncStopF_ThresholdSec: \"Value\" is not a number"},
  };
  for (const Case& c : cases) {
    Read read = ReadText(c.mask, c.mode);
    EXPECT_FALSE(read.ok) << c.fault;
    EXPECT_NE(read.error.find(c.fault), std::string::npos) << read.error;
    // Nothing read before the fault may remain. In the first case 32 valid lanes precede the
    // surplus one, yet the count must be 0.
    EXPECT_EQ(read.config->LaneCount, 0);
    EXPECT_EQ(read.config->AxisCount, 0);
  }
}

TEST(Dai2ConfigTest, LaneTypeAndDirectionNames) {
  struct Case {
    const char* text;
    // Widens the accepted names with the host's older ones: VOIE_TOLL gives 10 with it and is
    // refused without it. Matching is case-sensitive either way, so "Lane" fails even with
    // aliases.
    bool hostAliases;
    int code;  // -1: refused
  } cases[] = {
      {"LANE", false, 0},       {"SIDEWALK", false, 12},     {"LIGHNING", false, 4},
      {"VOIE_URB_ARRET", false, 11}, {"STOP", true, 9},      {"MIXED", true, 9},
      {"BOUCLE", true, 9},      {"QUEUE", true, 8},          {"LOOP", true, 7},
      {"VOIE_TOLL", true, 10},  {"VOIE_TOLL", false, -1},    {"Lane", true, -1},
      {"", true, -1},
  };
  for (const Case& c : cases) {
    int code = -1;
    EXPECT_EQ(MaskLaneTypeCode(c.text, c.hostAliases, &code), c.code >= 0) << c.text;
    if (c.code >= 0) {
      EXPECT_EQ(code, c.code) << c.text;
    }
  }
  // Name and code must be inverse over the whole range. Aliases stay off, since several of them
  // share a code (STOP, MIXED and BOUCLE all give 9) and could not be turned back into one name.
  for (int i = 0; i < kLaneTypeCount; ++i) {
    int code = -1;
    ASSERT_TRUE(MaskLaneTypeCode(MaskLaneTypeName(i), false, &code));
    EXPECT_EQ(code, i);
  }
  for (int i = 0; i < kLaneDirectionCount; ++i) {
    int code = -1;
    ASSERT_TRUE(MaskLaneDirectionCode(MaskLaneDirectionName(i), &code));
    EXPECT_EQ(code, i);
  }
  // Codes outside the table, here one past SIDEWALK's 12 and one below zero, give null, so a
  // caller has to check before using the name.
  EXPECT_EQ(MaskLaneTypeName(13), nullptr);
  EXPECT_EQ(MaskLaneDirectionName(-1), nullptr);
}

TEST(Dai2ConfigTest, IncidentRules) {
  const std::string on = "ActiveInc=\"True\" InhibitInc=\"False\"";
  // StopF and ParkingViolation share one flag bit and one threshold, and incidents apply in
  // document order. In the first case StopF sets the bit and 20 s, then the inactive
  // ParkingViolation clears the bit but still stores its 600 s. The bit needs ActiveInc "True" and
  // InhibitInc "False" exactly.
  struct Case {
    const char* name;
    std::string incidents;
    int32_t flags;
    int32_t stopF;
    // Clamped to 0..2, so -3 becomes 0. A Settings element without a sensitivity resets it to 1,
    // whereas an incident with no Settings element leaves the earlier value alone.
    int32_t sensitivity;
  } cases[] = {
      {"later incident of the same bit decides",
       Incident("StopF", on, "<Settings><IncStopF_ThresholdSec Value=\"20\"/></Settings>") +
           Incident("ParkingViolation", "ActiveInc=\"False\" InhibitInc=\"False\"",
                    "<Settings><ParkingViolation_ThresholdSec Value=\"600\"/></Settings>"),
       0, 600, 1},
      {"missing inhibition clears the bit", Incident("StopF", "ActiveInc=\"True\""), 0, kDai2NotGiven, 1},
      {"values are exact texts", Incident("StopF", "ActiveInc=\"true\" InhibitInc=\"False\""), 0, kDai2NotGiven, 1},
      {"negative sensitivity clamps to 0",
       Incident("ParkingViolation", on, "<Settings><ParkingViolation_Sensitivity Value=\"-3\"/></Settings>"),
       kDai2IncidentStop, kDai2NotGiven, 0},
      {"settings without sensitivity give 1",
       Incident("ParkingViolation", on, "<Settings><ParkingViolation_Sensitivity Value=\"0\"/></Settings>") +
           Incident("ParkingViolation", on, "<Settings/>"),
       kDai2IncidentStop, kDai2NotGiven, 1},
      {"no settings keep the sensitivity",
       Incident("ParkingViolation", on, "<Settings><ParkingViolation_Sensitivity Value=\"0\"/></Settings>") +
           Incident("ParkingViolation", on),
       kDai2IncidentStop, kDai2NotGiven, 0},
      {"unknown and untyped incidents are ignored", Incident("WrongWay", on) + "<Incident ActiveInc=\"True\"/>", 0,
       kDai2NotGiven, 1},
  };
  for (const Case& c : cases) {
    Read read = ReadText(MaskXml(Lane(1, "LANE", Segments(2) + "<Incidents>" + c.incidents + "</Incidents>")));
    ASSERT_TRUE(read.ok) << read.error;
    const Dai2LaneConfig& lane = read.config->Lanes[0];
    EXPECT_EQ(lane.IncidentFlags, c.flags) << c.name;
    EXPECT_EQ(lane.StopFThresholdSec, c.stopF) << c.name;
    EXPECT_EQ(lane.ParkingViolationSensitivity, c.sensitivity) << c.name;
  }
}

// Only two of the three axes are given. That is not an error: the read succeeds with an empty
// config, and even the well-formed lane is dropped. Callers therefore cannot take success to mean
// that lanes exist.
TEST(Dai2ConfigTest, GeometryWithoutAllAxesGivesNoLanes) {
  const std::string text =
      "<Mask><Geometry><VuroH1 Top=\"1\"/><VuroV Top=\"2\"/></Geometry><Lanes>" + Lane(1, "LANE", Segments(2)) +
      "</Lanes></Mask>";
  Read read = ReadText(text);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.config->AxisCount, 0);
  EXPECT_EQ(read.config->LaneCount, 0);

  auto config = std::make_unique<Dai2Config>();
  std::string error;
  // A missing mask, unlike an incomplete geometry, is a refusal with a message.
  EXPECT_FALSE(ReadDai2Config(nullptr, Dai2ReadMode::kDetectionModule, config.get(), &error));
  EXPECT_NE(error.find("no mask"), std::string::npos);
}

}  // namespace
