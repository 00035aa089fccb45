/*
 * These tests pin how a PTZ preset moves between its colon-separated text entry, its in-memory
 * form and its XML element. Text goes in through a local parse helper, and results are mostly
 * judged by the XML written back out, so one string comparison covers number, name and location
 * together. Values that were absent or unusable must stay absent in the output instead of turning
 * into zeros. The tests share no state: each builds its own presets.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera/PTZPreset.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/XRegex.h"

namespace {

// Compiles a fresh expression on each call and hands it to the preset, which takes the matcher
// from its caller. Entries the expression does not match still give a usable preset.
PTZPreset Parse(const char* text) {
  XRegex expression;
  // Must come before Compile: in basic POSIX syntax the bare parentheses and plus sign would be
  // literal characters and nothing would be captured.
  expression.SetExtended(true);
  expression.Compile("presetposno([[:digit:]]+)=(.*)$", 3);
  PTZPreset preset;
  preset.ParsePresetEntry(text, expression);
  return preset;
}

std::string Xml(const PTZPreset& preset) {
  IXML_Node* node = preset.ToXml();
  // The text is copied into a string before the node is deleted, so the returned value does not
  // depend on the node's lifetime.
  std::string xml = node->XmlToStringRef();
  DeleteXMLNode(node);
  return xml;
}

}  // namespace

TEST(PTZPreset, LibraryTextFormToXml) {
  PTZPreset preset = Parse("presetposno3=Gate A:pan=12.5:tilt=-4:zoom=1200");
  EXPECT_EQ(preset.number, 3);
  EXPECT_EQ(Xml(preset),
            "<PtzPreset ID=\"3\" Name=\"Gate A\"><Location Pan=\"12.500000\" Tilt=\"-4.000000\" Zoom=\"1200.000000\" />"
            "</PtzPreset>");
  // Field order is free, and the name ends at the colon or at the end of the entry. Pan and tilt
  // were not given, so their attributes are left out.
  PTZPreset reordered = Parse("zoom=5:presetposno7=Dock");
  EXPECT_EQ(Xml(reordered), "<PtzPreset ID=\"7\" Name=\"Dock\"><Location Zoom=\"5.000000\" /></PtzPreset>");
  PTZPreset anonymous = Parse("pan=1");
  EXPECT_EQ(anonymous.number, 0);
  EXPECT_STREQ(anonymous.GetName(), "");
}

// The element a preset writes reads back as the same preset; an element that is no preset leaves it as it was; a
// value that is no finite number is not held.
TEST(PTZPreset, ReadsBackTheElementItWrites) {
  // A full entry, one with only a zoom, and one with no location and the largest 32-bit signed
  // number.
  const char* const entries[] = {"presetposno3=Gate A:pan=12.5:tilt=-4:zoom=1200", "presetposno7=Dock:zoom=5",
                                 "presetposno2147483647=Far"};
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    const PTZPreset written = Parse(entry);
    std::unique_ptr<IXML_Node> element(ImportXMLNode(Xml(written).c_str()));
    ASSERT_NE(element, nullptr);
    PTZPreset read;
    ASSERT_TRUE(read.FromXml(element.get()));
    EXPECT_EQ(Xml(read), Xml(written));
  }
  const struct {
    const char* text;
    bool read;
    // Null means the read must fail and the preset must still equal the one it started from.
    const char* after;
  } cases[] = {
      {"<PtzPreset ID=\"4\" Name=\"Kerb\" />", true, "<PtzPreset ID=\"4\" Name=\"Kerb\"><Location /></PtzPreset>"},
      {"<PtzPreset ID=\"4\"><Location Pan=\"abc\" Tilt=\"inf\" Zoom=\"7\" /></PtzPreset>", true,
       "<PtzPreset ID=\"4\" Name=\"\"><Location Zoom=\"7.000000\" /></PtzPreset>"},
      {"<Preset ID=\"4\" Name=\"Kerb\" />", false, nullptr},
      {"<PtzPreset Name=\"Kerb\" />", false, nullptr},
      {"<PtzPreset ID=\"4x\" Name=\"Kerb\" />", false, nullptr},
      {"<PtzPreset ID=\"4294967299\" Name=\"Kerb\" />", false, nullptr},  // would wrap onto 3
  };
  // All three location values are set here, so a successful read that lacks some must clear them:
  // the first case ends with an empty Location, not with 1, 2 and 3.
  const PTZPreset before = Parse("presetposno9=Mast:pan=1:tilt=2:zoom=3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<IXML_Node> element(ImportXMLNode(c.text));
    ASSERT_NE(element, nullptr);
    PTZPreset preset = before;
    EXPECT_EQ(preset.FromXml(element.get()), c.read);
    EXPECT_EQ(Xml(preset), c.after ? c.after : Xml(before));
  }
  PTZPreset preset = before;
  EXPECT_FALSE(preset.FromXml(nullptr));
  EXPECT_EQ(Xml(preset), Xml(before));
}

TEST(PTZLocation, WrittenAloneAndToldWithoutInventingAValue) {
  const struct {
    const char* entry;
    const char* xml;
    // The same location with two and with five decimals. A missing value reads "unknown" at either
    // precision.
    const char* text2;
    const char* text5;
  } cases[] = {
      {"presetposno3=Gate:pan=12.5:tilt=-4:zoom=1200",
       "<Location Pan=\"12.500000\" Tilt=\"-4.000000\" Zoom=\"1200.000000\" />",
       "Pan=12.50 Tilt=-4.00 Zoom=1200.00", "Pan=12.50000 Tilt=-4.00000 Zoom=1200.00000"},
      {"presetposno3=Gate:pan=50:zoom=1000", "<Location Pan=\"50.000000\" Zoom=\"1000.000000\" />",
       "Pan=50.00 Tilt=unknown Zoom=1000.00", "Pan=50.00000 Tilt=unknown Zoom=1000.00000"},
      {"presetposno3=Gate", "<Location />", "Pan=unknown Tilt=unknown Zoom=unknown",
       "Pan=unknown Tilt=unknown Zoom=unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const PTZLocation location = Parse(c.entry).location;
    std::unique_ptr<IXML_Node> element(location.ToXml());
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->XmlToStringRef(), c.xml);
    EXPECT_EQ(location.Text(2), c.text2);
    EXPECT_EQ(location.Text(5), c.text5);
    // Reading the element back must keep the gaps too: with no Tilt attribute, the text still says
    // unknown.
    const PTZLocation read = PTZLocation::FromXml(element.get());
    EXPECT_EQ(read.Text(5), c.text5);
  }
}
