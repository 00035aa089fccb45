// What one parse may build: elements and attributes are counted against a cap, a text that needs more is refused
// whole (nothing of it kept), and the largest texts a client legitimately sends stay well inside the product cap.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LargestSceneMask.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

struct NodeDeleter {
  void operator()(IXML_Node* node) const { DeleteXMLNode(node); }
};
using NodePtr = std::unique_ptr<IXML_Node, NodeDeleter>;

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Empty elements under a root: n items in all.
std::string Elements(size_t n) { return "<r>" + Repeat("<a/>", n - 1) + "</r>"; }
// Attributes of one element: n items in all.
std::string Attributes(size_t n) { return "<r" + Repeat(" a=\"\"", n - 1) + "/>"; }

TEST(XmlParseLimits, ElementsAndAttributesCountUpToTheCap) {
  struct Case {
    const char* what;
    std::string text;
    size_t items;
  };
  const std::vector<Case> cases = {
      {"the root alone", "<r/>", 1},
      {"attributes", "<r a=\"1\" b=\"2\"/>", 3},
      {"nested", "<r x=\"1\"><a><b y=\"2\"/></a>text</r>", 5},
      {"elements", Elements(100), 100},
      {"attributes only", Attributes(100), 100},
      {"both", "<r a=\"\">" + Repeat("<a b=\"\"/>", 49) + "</r>", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XmlParseReport report;
    NodePtr exact(ImportXMLNode(c.text.c_str(), c.items, &report));
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(report.fault, XmlParseFault::kNone);
    EXPECT_EQ(report.items, c.items);

    NodePtr refused(ImportXMLNode(c.text.c_str(), c.items - (c.items > 1 ? 1 : 0), &report));
    if (c.items > 1) {
      EXPECT_EQ(refused, nullptr);
      EXPECT_EQ(report.fault, XmlParseFault::kTooManyItems);
      EXPECT_EQ(report.items, 0u);
      // The node's own reader leaves nothing behind either.
      IXML_Node node;
      EXPECT_EQ(node.StringToXml(c.text.c_str(), c.items - 1, &report), 0);
      EXPECT_EQ(node.GetNameRef(), nullptr);
      EXPECT_EQ(node.GetNbChilds(), 0);
    }
  }
}

TEST(XmlParseLimits, FaultsAreToldApart) {
  XmlParseReport report;
  EXPECT_EQ(ImportXMLNode("<r><a></r>", 100, &report), nullptr);
  EXPECT_EQ(report.fault, XmlParseFault::kMalformed);
  EXPECT_EQ(ImportXMLNode("<r/> tail", 100, &report), nullptr);
  EXPECT_EQ(report.fault, XmlParseFault::kMalformed);
  EXPECT_EQ(ImportXMLNode(nullptr, 100, &report), nullptr);
  EXPECT_EQ(report.fault, XmlParseFault::kMalformed);
  // The cap is met before the fault at the end is seen: refused for its size.
  EXPECT_EQ(ImportXMLNode((Elements(10) + "<").c_str(), 5, &report), nullptr);
  EXPECT_EQ(report.fault, XmlParseFault::kTooManyItems);
}

// The product cap applies to every parse, whoever calls: the entry points without a cap use it.
TEST(XmlParseLimits, TheProductCapHoldsForEveryParse) {
  const std::string fits = Elements(kXmlMaxParsedItems);
  const std::string over = Elements(kXmlMaxParsedItems + 1);
  NodePtr node(ImportXMLNode(fits.c_str()));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(static_cast<size_t>(node->GetNbChilds()), kXmlMaxParsedItems - 1);
  EXPECT_EQ(ImportXMLNode(over.c_str()), nullptr);
  IXML_Node direct;
  EXPECT_EQ(direct.StringToXml(over.c_str()), 0);
  EXPECT_EQ(ImportXMLNode(Attributes(kXmlMaxParsedItems + 1).c_str()), nullptr);
  // 8 MiB of empty elements, the text that made the parser ask for about 200 MiB: refused once past the cap.
  XmlParseReport report;
  const std::string flood = "<VNX>" + Repeat("<a/>", 2u << 20) + "</VNX>";
  EXPECT_EQ(ImportXMLNode(flood.c_str(), kXmlMaxParsedItems, &report), nullptr);
  EXPECT_EQ(report.fault, XmlParseFault::kTooManyItems);
}

// The largest mask of the analysis, inside a message, takes a small part of the cap.
TEST(XmlParseLimits, TheLargestSceneFitsWellInside) {
  const std::string message =
      "<VNX source=\"me\" dest=\"DEV\"><Mask>" +
      std::string("<Global ImgWidth=\"640\" ImgHeight=\"480\" CameraName=\"C\" MaskName=\"M\" Error=\"False\" "
                  "AutoAdj=\"False\"/>") +
      largest_scene::Lanes(640, 480) + "</Mask></VNX>";
  XmlParseReport report;
  NodePtr node(ImportXMLNode(message.c_str(), kXmlMaxParsedItems, &report));
  ASSERT_NE(node, nullptr);
  EXPECT_GT(report.items, 9000u);
  EXPECT_LT(report.items * 4, kXmlMaxParsedItems);
}

}  // namespace
