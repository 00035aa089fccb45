/*
 * Checks the lookups that turn a log line's type and event codes into text: chosen codes first,
 * known and unknown, then a count of the named ones.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/LogVocabulary.h"

TEST(LogVocabulary, TypeNames) {
  const struct {
    int32_t type;
    const char* name;
  } cases[] = {{0, "None"},   {1, "Error"},         {2, "Event"},        {3, "Alarm"},
               {4, "Status"}, {7, "not defined"}, {-1, "not defined"}};
  // Compares characters, not pointers; the streamed code tells which row failed.
  for (const auto& c : cases) EXPECT_STREQ(LogTypeName(c.type), c.name) << c.type;
}

TEST(LogVocabulary, EventNamesAcrossTheTable) {
  const struct {
    int32_t code;
    const char* name;
  } cases[] = {
      {0, "None"},
      {2, "Fatal System Exception"},
      {195, "DB Measures Request"},
      {620, "Launch Media Config"},  // the nine codes named after the event log's table
      {626, "Send Of MultiConfig Command"},
      {630, "Launch MultiConfigMeasurements"},
      {904, "Launch VorazEvev"},
      {850, "Client connection"},  // differs from the event log's own table on purpose
      {5000, "WMI Msi Install start"},
      {5013, "WMI Msi Install start"},
      {20002, "ZivoDOZA Service Start"},
      {21001, "Corrupted file"},
      {5, "not defined"},
      {9999, "not defined"},
      {-2, "not defined"},
  };
  for (const auto& c : cases) EXPECT_STREQ(LogEventName(c.code), c.name) << c.code;
}

TEST(LogVocabulary, TableHoldsEveryCodeOnce) {
  int named = 0;
  for (int32_t code = -10; code <= 30000; ++code) {
    // The std::string makes this a comparison of text. Code 0 counts as named, since its text is
    // "None".
    if (std::string(LogEventName(code)) != "not defined") ++named;
  }
  // Adding or removing a named code from -10 to 30000 changes this total; renaming one does not.
  EXPECT_EQ(named, 341);
}
