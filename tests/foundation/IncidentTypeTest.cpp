/*
 * Checks the mapping between incident codes and their names. Two full tables give an English and a
 * French name for each code, while a smaller set of reported names is used to turn a code into
 * text and back. The conversions are not exact inverses, because several codes share one reported
 * name. The last test pins down what does hold: converting to a name, back to a code and to a name
 * again gives the same name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/IncidentType.h"

TEST(IncidentType, NameTablesByCode) {
  const struct {
    int code;
    const char* english;
    const char* french;
  } rows[] = {
      {0, "STOP_F", "ARRET_FLUIDE"},          {1, "USER", "USER"},
      {2, "SLOW_DOWN", "RALENTISSEMENT"},     {3, "STOP_CNG", "ARRET_CONGESTION"},
      {4, "SLOW_VEH", "LENT"},                {5, "WRONG_WAY", "CONTRESENS"},
      {6, "PEDESTRIAN", "PIETON"},            {7, "DEBRIS", "DEBRIS"},
      {8, "INTRUSION", "INTRUSION"},          {9, "QUEUE", "DEP_FILE"},
      {10, "LOS_VISIBILITY", "PERTE_VISIBILITE"}, {11, "SYNC", "SYNC"},
      {12, "USER24H", "USER24H"},             {13, "PASSAGE", "PASSAGE"},
      {14, "DEP_VITESSE", "DEP_VITESSE"},     {15, "ARRET_ISOLE", "ARRET_ISOLE"},
      {16, "ARRET_CNG", "ARRET_CNG"},         {17, "PRESENCE", "PRESENCE"},
      {18, "CONDITIONAL", "CONDITIONAL"},     {19, "FREE_19", "FREE_19"},
      {20, "ParkingViolation", "ParkingViolation"}, {21, "BOUGE_CAMERA_OLD", "BOUGE_CAMERA_OLD"},
      {22, "CAMERA_MOVING", "BOUGE_CAMERA_NEW"}, {23, "FREE_23", "FREE_23"},
      {24, "INC_FUTURE24", "INC_FUTURE24"},   {25, "LOW_BATTERY", "LOW_BATTERY"},
      {26, "STOP_TARNO", "ARRET_TARNO"},      {27, "INC_FUTURE27", "INC_FUTURE27"},
      {28, "INC_FUTURE28", "INC_FUTURE28"},   {29, "INC_FUTURE29", "INC_FUTURE29"},
      {30, "INC_FUTURE30", "INC_FUTURE30"},   {31, "INC_FUTURE31", "INC_FUTURE31"},
  };
  // A code added to the tables without a row here fails at once, and the rows cannot index past
  // the array.
  ASSERT_EQ(sizeof rows / sizeof rows[0], static_cast<size_t>(kIncidentTypeCount));
  for (const auto& row : rows) {
    EXPECT_STREQ(IncidentTypeEnglishName(row.code), row.english);
    EXPECT_STREQ(IncidentTypeFrenchName(row.code), row.french);
    EXPECT_STREQ(kIncidentTypeEnglishNames[row.code], row.english);
  }
  // Codes run from 0 to 31, so -1 and 32 are the nearest values outside; both give null, which
  // callers must check.
  EXPECT_EQ(IncidentTypeEnglishName(-1), nullptr);
  EXPECT_EQ(IncidentTypeEnglishName(32), nullptr);
  EXPECT_EQ(IncidentTypeFrenchName(32), nullptr);
}

TEST(IncidentType, CodeFromReportedName) {
  // Matching is exact, including case and trailing blanks. Only reported names count:
  // CAMERA_MOVING and USER stand in the English table and still give -1.
  const struct {
    const char* name;
    int code;
  } cases[] = {
      {"STOP_F", 0}, {"SLOW_DOWN", 2}, {"STOP_CNG", 3}, {"SLOW_VEH", 4}, {"WRONG_WAY", 5}, {"PEDESTRIAN", 6},
      {"DEBRIS", 7}, {"QUEUE", 9}, {"LOS_VISIBILITY", 10}, {"DEP_VITESSE", 14}, {"ARRET_ISOLE", 15},
      {"PRESENCE", 17}, {"ParkingViolation", 20}, {"BOUGE_CAMERA_OLD", 21},
      {"stop_f", -1}, {"PARKINGVIOLATION", -1}, {"CAMERA_MOVING", -1}, {"USER", -1}, {"INTRUSION", -1},
      {"ARRET_CNG", -1}, {"STOP_F ", -1}, {"", -1}, {"StopF", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(IncidentTypeFromName(c.name), c.code) << c.name;
  EXPECT_EQ(IncidentTypeFromName(nullptr), -1);
}

TEST(IncidentType, NameFromCodeFallsBackToStopF) {
  // Code 16 shares the name of 3, and 22 that of 21. Codes without a reported name, and those out
  // of range, become STOP_F, so this text alone does not prove that the code was 0.
  const struct {
    int code;
    const char* name;
  } cases[] = {
      {2, "SLOW_DOWN"}, {3, "STOP_CNG"}, {16, "STOP_CNG"}, {4, "SLOW_VEH"}, {5, "WRONG_WAY"}, {6, "PEDESTRIAN"},
      {7, "DEBRIS"}, {9, "QUEUE"}, {10, "LOS_VISIBILITY"}, {14, "DEP_VITESSE"}, {15, "ARRET_ISOLE"},
      {17, "PRESENCE"}, {20, "ParkingViolation"}, {21, "BOUGE_CAMERA_OLD"}, {22, "BOUGE_CAMERA_OLD"},
      {0, "STOP_F"}, {1, "STOP_F"}, {8, "STOP_F"}, {11, "STOP_F"}, {13, "STOP_F"}, {18, "STOP_F"},
      {19, "STOP_F"}, {23, "STOP_F"}, {31, "STOP_F"}, {32, "STOP_F"}, {-1, "STOP_F"},
  };
  for (const auto& c : cases) EXPECT_STREQ(IncidentTypeName(c.code), c.name) << c.code;
}

TEST(IncidentType, EveryReportedNameMapsBackToItsCode) {
  for (int code = 0; code < kIncidentTypeCount; ++code) {
    // Names are compared instead of codes: 16 gives STOP_CNG, which maps back to 3, and 3 gives
    // STOP_CNG again.
    const int back = IncidentTypeFromName(IncidentTypeName(code));
    EXPECT_NE(back, -1) << code;
    EXPECT_STREQ(IncidentTypeName(back), IncidentTypeName(code)) << code;
  }
}
