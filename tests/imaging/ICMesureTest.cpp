/*
 * Exercises a single measure: how it accumulates further values, how its names are stored, what
 * the exported accessors return, and how codes map to text and back. A measure carries its own
 * aggregation method and a count of values, and these two decide what Cumulate does with the next
 * one. The value -1 marks a missing value throughout, and the accessors also return -1 for a null
 * measure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "SceneEventRecorder.h"
#include "imaging/ICMesure.h"

namespace {

struct Deleter {
  void operator()(MesuresDll::CMesure* m) const { FreeCMesure(m); }
};
using MesurePtr = std::unique_ptr<MesuresDll::CMesure, Deleter>;

// Type, subtype, lane and sub-lane are fixed, so two of these can be cumulated with each other.
MesurePtr Speed(float value, int method = kAgregMean) {
  return MesurePtr(CreateCMesure(1, -1, "Speed", "", 1, method, 1, value));
}

TEST(ICMesure, CumulationByAggregationMethod) {
  struct Case {
    int method;
    float expected;
  };
  // Each case feeds 2, 4 and 6: the last is 6, the sum 12, the mean 12 / 3 = 4, the maximum 6 and
  // the minimum 2.
  const Case cases[] = {{kAgregLast, 6.0f}, {kAgregSum, 12.0f}, {kAgregMean, 4.0f},
                        {kAgregMax, 6.0f},  {kAgregMin, 2.0f},  {42, 4.0f}};  // unknown codes average
  for (const Case& c : cases) {
    MesurePtr m = Speed(2.0f, c.method);
    // The incoming measures use the default mean method, so the result shows that the receiving
    // measure's method decides. Each temporary is gone after its statement.
    for (float v : {4.0f, 6.0f}) EXPECT_EQ(m->Cumulate(Speed(v).get()), 1);
    EXPECT_FLOAT_EQ(m->GetValue(), c.expected) << c.method;
    EXPECT_EQ(static_cast<ICMesure*>(m.get())->GetValueCount(), 3) << c.method;
  }
}

TEST(ICMesure, MissingValuesAndOtherTypes) {
  for (int method : {kAgregLast, kAgregSum, kAgregMean, kAgregMax, kAgregMin}) {
    MesurePtr empty = Speed(-1.0f, method);
    EXPECT_EQ(static_cast<ICMesure*>(empty.get())->GetValueCount(), 0);
    // The first real value replaces the missing one under each method. If -1 were counted, the
    // mean would be 2 and the minimum -1.
    EXPECT_EQ(empty->Cumulate(Speed(5.0f).get()), 1);
    EXPECT_FLOAT_EQ(empty->GetValue(), 5.0f) << method;
    EXPECT_EQ(static_cast<ICMesure*>(empty.get())->GetValueCount(), 1);
  }
  MesurePtr m = Speed(3.0f, kAgregSum);
  // Adding a missing value is accepted, but neither the value nor the count moves; a measure of
  // another type is refused with 0.
  EXPECT_EQ(m->Cumulate(Speed(-1.0f).get()), 1);
  EXPECT_FLOAT_EQ(m->GetValue(), 3.0f);
  EXPECT_EQ(static_cast<ICMesure*>(m.get())->GetValueCount(), 1);
  MesurePtr other(CreateCMesure(1, -1, "Count", "", 0, kAgregSum, 1, 9.0f));
  EXPECT_EQ(m->Cumulate(other.get()), 0);
  EXPECT_FLOAT_EQ(m->GetValue(), 3.0f);
  EXPECT_EQ(m->Cumulate(nullptr), 0);
}

TEST(ICMesure, NamesLongerThanElevenCharactersAreCut) {
  MesurePtr m(CreateCMesure(2, 5, "OccupancyRatioLong", "SubtypeMuchTooLong", 6, kAgregMax, 3, 12.75f));
  EXPECT_STREQ(m->GetType(), "OccupancyRa");
  EXPECT_STREQ(m->GetSubType(), "SubtypeMuch");
  EXPECT_EQ(m->IsType("OccupancyRa"), 1);
  EXPECT_EQ(m->IsType(nullptr), 0);
  // Room for a full name and its terminator; the returned length, 11, leaves the terminator out.
  char buffer[kMesureNameLength + 1];
  EXPECT_EQ(MES_GetTypeMeasure(m.get(), buffer), 11);
  EXPECT_STREQ(buffer, "OccupancyRa");
  EXPECT_EQ(MES_GetSubTypeMeasure(m.get(), buffer), 11);
  MesurePtr noSubtype(CreateCMesure(2, 5, "X", nullptr, 0, 0, 0, 1.0f));
  EXPECT_STREQ(noSubtype->GetSubType(), "");
}

TEST(ICMesure, EntryPointAccessors) {
  MesurePtr m(CreateCMesure(7, 3, "IPMode", "Dai2", 2, kAgregLast, 4, 12.75f));
  EXPECT_FLOAT_EQ(MES_GetValue(m.get()), 12.75f);
  // The fraction is cut off, not rounded: 12.75 becomes 12.
  EXPECT_EQ(MES_GetValueInt(m.get()), 12);
  EXPECT_EQ(MES_GetUnit(m.get()), 2);
  EXPECT_EQ(MES_GetLaned(m.get()), 7);
  EXPECT_EQ(MES_GetSubLaneId(m.get()), 3);
  EXPECT_EQ(MES_GetCategory(m.get()), 4);
  MesurePtr copy(DuplicateCMesure(m.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetSubType(), "Dai2");
  EXPECT_EQ(static_cast<ICMesure*>(copy.get())->GetAgregMethod(), kAgregLast);

  char buffer[kMesureNameLength + 1];
  EXPECT_EQ(MES_GetValue(nullptr), -1.0f);
  EXPECT_EQ(MES_GetValueInt(nullptr), -1);
  EXPECT_EQ(MES_GetUnit(nullptr), -1);
  EXPECT_EQ(MES_GetLaned(nullptr), -1);
  EXPECT_EQ(MES_GetSubLaneId(nullptr), -1);
  EXPECT_EQ(MES_GetCategory(nullptr), -1);
  EXPECT_EQ(MES_GetTypeMeasure(nullptr, buffer), 0);
  // A null output buffer gives length 0, the same as a null measure.
  EXPECT_EQ(MES_GetTypeMeasure(m.get(), nullptr), 0);
  EXPECT_EQ(DuplicateCMesure(nullptr), nullptr);
  EXPECT_EQ(FreeCMesure(nullptr), 1);
}

TEST(ICMesure, CodeTables) {
  EXPECT_STREQ(ICMesure::UnitText(1), "Kmh");
  EXPECT_STREQ(ICMesure::UnitText(8), "Foot");
  // An unknown unit code gives empty text, while an unknown method code falls back to the name of
  // method 0. In the other direction, unknown unit and method names both become 0.
  EXPECT_STREQ(ICMesure::UnitText(9), "");
  EXPECT_STREQ(ICMesure::AgregMethodText(2), "Mean");
  EXPECT_STREQ(ICMesure::AgregMethodText(-1), "Last");
  EXPECT_STREQ(ICMesure::CategoryText(7), "Sys,MT,Tra");
  EXPECT_EQ(ICMesure::UnitCode("Mph"), 7);
  EXPECT_EQ(ICMesure::UnitCode("furlong"), 0);
  EXPECT_EQ(ICMesure::AgregMethodCode("Min"), 4);
  EXPECT_EQ(ICMesure::AgregMethodCode("Median"), 0);
  // The combined names fit a sum of parts: with "Tra,MT" as 3 and "Sys,MT,Tra" as 7, "Sys,Tra" is
  // 4 + 1 = 5.
  EXPECT_EQ(ICMesure::CategoryCode("Sys,Tra"), 5);
  EXPECT_EQ(ICMesure::CategoryCode("Bus"), 1);
  EXPECT_EQ(ICMesure::CategoryCode(""), 0);
}

}  // namespace
