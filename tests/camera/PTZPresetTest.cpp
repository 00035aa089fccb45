#include <gtest/gtest.h>

#include <string>

#include "camera/PTZPreset.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/XRegex.h"

namespace {

PTZPreset Parse(const char* text) {
  XRegex expression;
  expression.SetExtended(true);
  expression.Compile("presetposno([[:digit:]]+)=(.*)$", 3);
  PTZPreset preset;
  preset.ParsePresetEntry(text, expression);
  return preset;
}

std::string Xml(const PTZPreset& preset) {
  IXML_Node* node = preset.ToXml();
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
  PTZPreset reordered = Parse("zoom=5:presetposno7=Dock");
  EXPECT_EQ(Xml(reordered), "<PtzPreset ID=\"7\" Name=\"Dock\"><Location Zoom=\"5.000000\" /></PtzPreset>");
  PTZPreset anonymous = Parse("pan=1");
  EXPECT_EQ(anonymous.number, 0);
  EXPECT_STREQ(anonymous.GetName(), "");
}
