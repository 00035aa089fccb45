/*
 * Checks the lookups between incident names and numeric codes, and the rewriting of a compact
 * digit stamp as ISO text. The stamp function writes into a buffer the caller owns, so its tests
 * also check where the text ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/IncidentVocabulary.h"

// Internal names must match in exact case while public names match in any case: STOP_F gives 0 and
// stop_f gives -1, yet overspeed still gives 14. User is a public name without a code, so it gives
// -1 like an empty or null name.
TEST(IncidentVocabulary, TypeCodeFromInternalThenPublicName) {
  const struct {
    const char* name;
    int code;
  } cases[] = {{"STOP_F", 0},
               {"DEP_VITESSE", 14},
               {"ParkingViolation", 20},
               {"BOUGE_CAMERA_OLD", 21},
               {"StopF", 0},
               {"overspeed", 14},
               {"CAMERAMOVE", 21},
               {"Visibility", 10},
               {"stop_f", -1},
               {"User", -1},
               {"USER", -1},
               {"CAMERA_MOVING", -1},
               {"", -1},
               {nullptr, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(IncidentTypeCodeFromName(c.name), c.code) << (c.name ? c.name : "(null)");
  }
}

TEST(IncidentVocabulary, PublicNamesCategoriesAndCodeTable) {
  EXPECT_STREQ(IncidentPublicTypeName("USER"), "User");
  EXPECT_STREQ(IncidentPublicTypeName("DEP_VITESSE"), "OverSpeed");
  EXPECT_STREQ(IncidentPublicTypeName("stop_f"), "stop_f");
  EXPECT_STREQ(IncidentPublicTypeName("ParkingViolation"), "ParkingViolation");
  EXPECT_STREQ(IncidentCategoryName(1), "Record");
  EXPECT_STREQ(IncidentCategoryName(2), "Aid");
  EXPECT_STREQ(IncidentCategoryName(3), "");
  EXPECT_STREQ(IncidentTypeNameByIndex(21), "CameraMove");
  // Indexes 21 and 22 share one name, so a name does not identify a single index.
  EXPECT_STREQ(IncidentTypeNameByIndex(22), "CameraMove");
  EXPECT_STREQ(IncidentTypeNameByIndex(14), "DepVitesse");
  EXPECT_STREQ(IncidentTypeNameByIndex(23), "");
  EXPECT_STREQ(IncidentTypeNameByIndex(-1), "");
}

TEST(IncidentVocabulary, FormatUtcStampWritesIsoText) {
  char buffer[32];
  // Filling the buffer with x makes a missing terminator show, even for empty or null input.
  memset(buffer, 'x', sizeof buffer);
  EXPECT_STREQ(FormatUtcStamp("20240131235959123", buffer, sizeof buffer), "2024-01-31T23:59:59.123Z");
  EXPECT_STREQ(FormatUtcStamp("", buffer, sizeof buffer), "");
  EXPECT_STREQ(FormatUtcStamp(nullptr, buffer, sizeof buffer), "");
  // Any character is copied; input beyond 17 characters follows the milliseconds.
  EXPECT_STREQ(FormatUtcStamp("2024013123595912345", buffer, sizeof buffer), "2024-01-31T23:59:59.12345Z");
}

TEST(IncidentVocabulary, FormatUtcStampNeverOverrunsOrLeavesTextOpen) {
  char small[12];
  memset(small, 'x', sizeof small);
  FormatUtcStamp("20240131235959123", small, sizeof small);
  EXPECT_EQ(std::string(small), "2024-01-31T");  // cut, still terminated inside the buffer
  char longInput[80];
  memset(longInput, '9', sizeof longInput - 1);
  longInput[sizeof longInput - 1] = '\0';
  char buffer[32];
  // 79 digits plus seven added characters would need 86, so the text must stop at 31 to leave room
  // for the terminator.
  FormatUtcStamp(longInput, buffer, sizeof buffer);
  EXPECT_EQ(strlen(buffer), sizeof buffer - 1);
}
