/*
 * Builds overlay elements as XML nodes under a parent supplied by the caller. Each builder gets
 * its node from AppendChild, which creates it and attaches it at once, then fills in the
 * attributes on the attached node. Colour numbers become names through OsdColourName, so the tree
 * holds texts, not indexes.
 */
#include "analysis/common/OsdElements.h"

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

// Unused slots hold "" rather than null, so an in-range index gives a valid string for
// SetAttribute.
const char* const kColours[kOsdColourCount] = {"NONE", "RED", "GREEN", "YELLOW", "BLUE", "VIOLET", "", "WHITE",
                                               "",     "",    "",      "",       "",     "",       "", ""};

// A new child of parent, or null.
IXML_Node* AppendChild(IXML_Node* parent, const char* name) {
  // Tested before the node is created, so a null parent leaves no unowned node behind.
  if (parent == nullptr) return nullptr;
  IXML_Node* node = CreateXMLNode(name, nullptr);
  if (node == nullptr) return nullptr;
  parent->AddChild(node);
  return node;
}

}  // namespace

const char* OsdColourName(int index) { return index >= 0 && index < kOsdColourCount ? kColours[index] : ""; }

IXML_Node* MakeOsdText(IXML_Node* parent, const char* text, int x, int y, int colour) {
  IXML_Node* node = AppendChild(parent, "Text");
  if (node == nullptr) return nullptr;
  node->SetAttribute("color", OsdColourName(colour));
  node->SetAttribute("backcolor", "NONE");
  node->SetAttribute("x", x);
  node->SetAttribute("y", y);
  node->SetAttribute("text", text);
  return node;
}

IXML_Node* MakeOsdLine(IXML_Node* parent, int x1, int y1, int x2, int y2, int colour) {
  IXML_Node* node = AppendChild(parent, "Line");
  if (node == nullptr) return nullptr;
  node->SetAttribute("color", OsdColourName(colour));
  // Start point first, then end point: (10, 20) to (30, 40) gives a P with x 10, y 20, followed by
  // one with x 30, y 40.
  const int points[2][2] = {{x1, y1}, {x2, y2}};
  for (const auto& point : points) {
    IXML_Node* p = AppendChild(node, "P");
    if (p == nullptr) return nullptr;
    p->SetAttribute("x", point[0]);
    p->SetAttribute("y", point[1]);
  }
  return node;
}

IXML_Node* MakeOsdTextIndexed(IXML_Node* parent, int x, int y, int colour, int backColour, const char* text) {
  IXML_Node* node = AppendChild(parent, "Text");
  if (node == nullptr) return nullptr;
  node->SetAttribute("color", OsdColourName(colour));
  // Background 0 gives "NONE", the value MakeOsdText writes for its texts.
  node->SetAttribute("backcolor", OsdColourName(backColour));
  node->SetAttribute("text", text);
  node->SetAttribute("x", x);
  node->SetAttribute("y", y);
  return node;
}
