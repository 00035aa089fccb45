/*
 * Checks how VnxLine turns one XML message into a single line: sender and receiver in brackets,
 * then each child element's name followed by the attributes that are watched. The cases pair a
 * message with the exact line expected, among them messages without a dest, without children or
 * with broken XML.
 */
#include "vnxcat/VnxLine.h"

#include <gtest/gtest.h>

namespace {

struct LineCase {
  const char* text;
  const char* line;
};

TEST(VnxLine, PrintsOneLinePerMessageWithTheAttributesWatched) {
  // The order of the attributes comes from VnxLine and not from the message: FileName is printed
  // after Status although the message has it first. Attributes that are not watched, such as x and
  // timestampEvt of the Incident, are dropped without a trace.
  const LineCase cases[] = {
      {"<VNX />", ""},
      {"<VNX source=\"0A1B2C3D4E5F\" dest=\"me\"><AnaEnum id=\"0A1B2C3D4E5F\" ProductName=\"Curbwarden\"/></VNX>",
       "[0A1B2C3D4E5F -> me] AnaEnum id=0A1B2C3D4E5F ProductName=Curbwarden"},
      {"<VNX source=\"DEV\"><Incident Event=\"begin\" type=\"ParkingViolation\" LaneId=\"1\" "
       "timestampEvt=\"20261212165940000\" timestampStart=\"20261212170000000\" x=\"3\"/></VNX>",
       "[DEV] Incident Event=begin type=ParkingViolation LaneId=1 timestampStart=20261212170000000"},
      {"<VNX source=\"DEV\"><State value=\"Running\"/><Other/></VNX>", "[DEV] State value=Running Other"},
      // A backup made and one the folder's pruning deleted read apart; an empty Detail is left out.
      {"<VNX source=\"DEV\"><BackUpNotification Action=\"Create\" Detail=\"\" FileName=\"/b/Manual/BACKUP_1.tar.gz\" "
       "Status=\"OK\" /></VNX>",
       "[DEV] BackUpNotification Action=Create Status=OK FileName=/b/Manual/BACKUP_1.tar.gz"},
      {"<VNX source=\"DEV\"><BackUpNotification Action=\"Delete\" Detail=\"\" FileName=\"/b/Manual/BACKUP_0.tar.gz\" "
       "Status=\"OK\" /></VNX>",
       "[DEV] BackUpNotification Action=Delete Status=OK FileName=/b/Manual/BACKUP_0.tar.gz"},
      {"<VNX source=\"DEV\" dest=\"me\"><BackUpNotification Action=\"Create\" Detail=\"Too many backup requests "
       "waiting\" Status=\"ERROR\" /></VNX>",
       "[DEV -> me] BackUpNotification Action=Create Status=ERROR Detail=Too many backup requests waiting"},
      {"<VNX", "unreadable: <VNX"},
  };
  // A message without children gives an empty line, while one that cannot be parsed is printed raw
  // after "unreadable: " and so is not lost.
  for (const LineCase& c : cases) EXPECT_EQ(c.line, VnxLine(c.text)) << c.text;
}

}  // namespace
