/*
 * Checks two users of a measure list: the label list, which gathers the distinct measures and
 * lanes, and the converter, which turns a serialized list into counting records, one per lane.
 * ListOf feeds measures in through CumulMeasure, and VnMesuresTest::Convert passes the list on
 * through its buffer. In the records a field without a measure reads -2, and float values are cut
 * to integers.
 */
#include <gtest/gtest.h>

#include <memory>

#include "SceneEventRecorder.h"
#include "imaging/ICListLabels.h"
#include "imaging/VnMesures.h"

namespace {

struct ListDeleter {
  void operator()(MesuresDll::CListMesures* l) const { FreeCListMesures(l); }
};
using ListPtr = std::unique_ptr<MesuresDll::CListMesures, ListDeleter>;
struct LabelsDeleter {
  void operator()(MesuresDll::CListLabels* l) const { FreeCListLabels(l); }
};
using LabelsPtr = std::unique_ptr<MesuresDll::CListLabels, LabelsDeleter>;

struct Item {
  int lane, subLane;
  const char* type;
  const char* subtype;
  float value;
};

ListPtr ListOf(std::initializer_list<Item> items) {
  ListPtr list(CreateCListMesures(nullptr));
  for (const Item& i : items) {
    ICMesure m(i.lane, i.subLane, i.type, i.subtype, 0, kAgregLast, 1, i.value);
    // The measure is a local that dies at the end of each pass, so the list has to keep its own
    // copy of the contents.
    list->CumulMeasure(&m);
  }
  return list;
}

TEST(ICListLabels, DistinctMeasuresAndLanesInOrderOfAppearance) {
  ListPtr list = ListOf({{1, -1, "Speed", "", 90.0f}, {2, -1, "Speed", "", 80.0f}, {1, 3, "Count", "Car", 4.0f}});
  LabelsPtr labels(CreateCListLabels(list.get()));
  ASSERT_NE(labels, nullptr);
  ASSERT_EQ(labels->GetNbLabels(), 2);
  // A label joins type, sub-lane and subtype but not the lane, so the speeds of lanes 1 and 2
  // share one label; a sub-lane of -1 adds no number.
  EXPECT_STREQ(labels->GetLabel(0), "Speed/");
  EXPECT_STREQ(labels->GetLabel(1), "Count3/Car");
  EXPECT_EQ(labels->GetLabel(-1), nullptr);
  EXPECT_EQ(labels->GetLabel(2), nullptr);
  ASSERT_EQ(labels->GetNbLaneLabels(), 2);
  EXPECT_STREQ(labels->GetLaneLabel(0), "1");
  EXPECT_STREQ(labels->GetLaneLabel(1), "2");
  EXPECT_EQ(labels->GetLaneLabel(2), nullptr);

  ICMesure count(7, 3, "Count", "Car", 0, 0, 0, 1.0f);
  ICMesure other(2, 4, "Count", "Car", 0, 0, 0, 1.0f);
  // Lane 7 is not in the list, yet the label is found because the lane plays no part in it;
  // sub-lane 4 below makes a different label and is not found.
  EXPECT_EQ(labels->GetLabelIndex(&count), 1);
  EXPECT_EQ(labels->GetLabelIndex(&other), -1);
  EXPECT_EQ(labels->GetLaneLabelIndex(&other), 1);
  EXPECT_EQ(labels->GetLaneLabelIndex(&count), -1);
  EXPECT_EQ(labels->GetLabelIndex(nullptr), -1);

  EXPECT_EQ(CreateCListLabels(nullptr), nullptr);
  EXPECT_EQ(FreeCListLabels(nullptr), 1);
}

class VnMesuresTest : public ::testing::Test {
 protected:
  // Converts a list into counting records through its buffer.
  int Convert(MesuresDll::CListMesures& list) {
    int size = 0;
    void* buffer = list.ToBuffer(&size);
    const int result = VN_ListeMesuresToVnMesures(buffer, &records_);
    // The buffer goes back to the list that made it, and only after the conversion; the tests read
    // the records later, so these must not depend on it.
    list.FreeBuffer(buffer);
    return result;
  }

  // Starts zeroed, so a -2 found by a test was written by the converter.
  VnMesures records_{};
  SceneEventRecorder events_;
};

TEST_F(VnMesuresTest, LaneFieldsAndZoneRecords) {
  ListPtr list = ListOf({{4, -1, "speedM", "", 87.9f}, {4, 2, "zone", "occM", 12.0f}});
  ASSERT_EQ(Convert(*list), 1);
  ASSERT_EQ(records_.nbVoies, 1);
  const VnMesuresVoie& r = records_.voies[0];
  EXPECT_EQ(r.laneID, 4);
  EXPECT_EQ(r.speedM, 87);
  for (int32_t f : {r.tp, r.dx, r.dt, r.file, r.iv, r.pres, r.cng, r.vitMn}) EXPECT_EQ(f, -2);
  ASSERT_EQ(r.nbZones, 1);
  EXPECT_EQ(r.zoneId[0], 2);
  EXPECT_EQ(r.zone[0][0], 12);
  for (int f = 1; f < 6; ++f) EXPECT_EQ(r.zone[0][f], -2);
  EXPECT_EQ(r.nbFiles, 0);
  EXPECT_EQ(r.nbLignes, 0);
}

TEST_F(VnMesuresTest, CountingLinesQueuesAndLanes) {
  ListPtr list = ListOf({{1, -1, "Count", "", 30.0f},
                         {1, -1, "Headway", "", 2.5f},
                         {2, 5, "lf", "wait", 7.0f},
                         {2, 5, "lf", "nosuch", 1.0f},
                         {2, 6, "ld", "vit", 55.0f},
                         {2, 6, "ld", "", 3.0f},  // the unnamed field takes nothing
                         {3, -1, "Unknown", "", 1.0f}});
  ASSERT_EQ(Convert(*list), 1);
  ASSERT_EQ(records_.nbVoies, 3);
  const VnMesuresVoie& a = records_.voies[0];
  EXPECT_EQ(a.nbLignes, 1);
  EXPECT_EQ(a.ligneId[0], 0);
  EXPECT_EQ(a.ligne[0][1], 30);
  EXPECT_EQ(a.ligne[0][11], 2);
  EXPECT_EQ(a.ligne[0][0], -2);
  const VnMesuresVoie& b = records_.voies[1];
  ASSERT_EQ(b.nbFiles, 1);
  EXPECT_EQ(b.fileId[0], 5);
  EXPECT_EQ(b.fileRec[0][4], 7);
  ASSERT_EQ(b.nbLignes, 1);
  EXPECT_EQ(b.ligneId[0], 6);
  EXPECT_EQ(b.ligne[0][12], 55);
  EXPECT_EQ(b.ligne[0][2], -2);
  // A measure of unknown type fills no field, but its lane still gets a record.
  EXPECT_EQ(records_.voies[2].laneID, 3);
}

TEST_F(VnMesuresTest, RecordsBeyondTheirRoomAreLeftOut) {
  ListPtr list(CreateCListMesures(nullptr));
  for (int zone = 0; zone < 8; ++zone) {
    ICMesure m(1, zone, "zone", "stopM", 0, 0, 1, static_cast<float>(zone));
    list->CumulMeasure(&m);
  }
  for (int lane = 100; lane < 100 + kVnMesuresMaxLanes + 3; ++lane) {
    ICMesure m(lane, -1, "tp", "", 0, 0, 1, 1.0f);
    list->CumulMeasure(&m);
  }
  // Leaving records out for lack of room still counts as success.
  ASSERT_EQ(Convert(*list), 1);
  EXPECT_EQ(records_.nbVoies, kVnMesuresMaxLanes);
  EXPECT_EQ(records_.voies[0].nbZones, kVnMesuresZones);
  EXPECT_EQ(records_.voies[0].zone[5][1], 5);
  // Lane 1 takes the first record, so record i holds lane 100 + i - 1 and the last four lanes find
  // no room.
  EXPECT_EQ(records_.voies[kVnMesuresMaxLanes - 1].laneID, 100 + kVnMesuresMaxLanes - 2);

  EXPECT_EQ(VN_ListeMesuresToVnMesures(nullptr, &records_), 0);
  unsigned char unmarked[1040] = {};
  EXPECT_EQ(VN_ListeMesuresToVnMesures(unmarked, &records_), 0);
  EXPECT_TRUE(events_.All().empty());
}

}  // namespace
