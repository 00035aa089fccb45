/*
 * Checks the overlay elements the OSD builders append to an XML tree, the colour names they draw
 * from, and the product name lookup. Each builder takes a parent node and a colour index, and the
 * result is read back as serialized text or by attribute. The product name is shared state that
 * outlives a test, so the test that overrides it also puts it back.
 */
#include "analysis/common/OsdElements.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MaskTestSupport.h"
#include "analysis/common/ProductName.h"

namespace {

// Turns a missing attribute into visible text, because a std::string must not be built from a null
// pointer.
std::string Attr(IXML_Node* node, const char* name) {
  const char* text = node->GetAttributeStringRef(name);
  return text != nullptr ? text : "<missing>";
}

TEST(OsdElementsTest, ColourTable) {
  const char* expected[kOsdColourCount] = {"NONE", "RED", "GREEN", "YELLOW", "BLUE", "VIOLET", "", "WHITE",
                                           "",     "",    "",      "",       "",     "",       "", ""};
  // Index 6 and indexes 8 to 15 are in range yet have an empty name, the same answer as out of
  // range.
  for (int i = 0; i < kOsdColourCount; ++i) EXPECT_STREQ(OsdColourName(i), expected[i]) << i;
  EXPECT_STREQ(OsdColourName(-1), "");
  EXPECT_STREQ(OsdColourName(16), "");
}

TEST(OsdElementsTest, BuildersAppendTheirElements) {
  XmlTree osd = ParseXml("<OSD/>");
  IXML_Node* text = MakeOsdText(osd.get(), "STOP 12", 10, 20, 1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->XmlToStringRef(), "<Text color=\"RED\" backcolor=\"NONE\" x=\"10\" y=\"20\" text=\"STOP 12\" />");

  IXML_Node* line = MakeOsdLine(osd.get(), 1, 2, 3, 4, 7);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line->XmlToStringRef(), "<Line color=\"WHITE\"><P x=\"1\" y=\"2\" /><P x=\"3\" y=\"4\" /></Line>");

  // Here the position comes first, then text colour 2 and background 4.
  IXML_Node* indexed = MakeOsdTextIndexed(osd.get(), 5, 6, 2, 4, "a<b");
  ASSERT_NE(indexed, nullptr);
  EXPECT_EQ(Attr(indexed, "color"), "GREEN");
  EXPECT_EQ(Attr(indexed, "backcolor"), "BLUE");
  EXPECT_EQ(Attr(indexed, "text"), "a<b");
  EXPECT_EQ(Attr(indexed, "x"), "5");
  EXPECT_EQ(Attr(indexed, "y"), "6");

  ASSERT_EQ(osd->GetNbChilds(), 3);
  // The builders return the node that sits in the tree, not a copy.
  EXPECT_EQ(osd->GetChild(0), text);
  EXPECT_EQ(osd->GetChild(2), indexed);
  EXPECT_EQ(MakeOsdText(nullptr, "x", 0, 0, 1), nullptr);
  EXPECT_EQ(MakeOsdLine(nullptr, 0, 0, 0, 0, 1), nullptr);
}

TEST(ProductNameTest, CurbwardenUnlessATestSetsAnother) {
  EXPECT_STREQ(GetProductName(), "Curbwarden");
  EXPECT_STREQ(GetOemVersion(), "");
  SetProductNameForTesting("CurbwardenDemo");
  EXPECT_STREQ(GetProductName(), "CurbwardenDemo");
  SetProductNameForTesting(nullptr);
  EXPECT_STREQ(GetProductName(), "Curbwarden");
}

}  // namespace
