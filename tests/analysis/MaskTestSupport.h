// Helpers of the analysis tests: masks built as text or loaded from the fixtures, parsed into trees
// that free themselves.
#pragma once

#include <memory>
#include <string>

#include "foundation/ByteBuffer.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

struct XmlTreeDeleter {
  void operator()(IXML_Node* node) const { DeleteXMLNode(node); }
};
using XmlTree = std::unique_ptr<IXML_Node, XmlTreeDeleter>;

inline XmlTree ParseXml(const std::string& text) { return XmlTree(ImportXMLNode(text.c_str())); }

inline XmlTree LoadXmlFixture(const std::string& name) {
  ByteBuffer buffer;
  const std::string path = std::string(CURBWARDEN_FIXTURES) + "/analysis/" + name;
  if (buffer.LoadFile(path.c_str()) < 0) return XmlTree();
  return XmlTree(ImportXMLNode(reinterpret_cast<const char*>(buffer.BufferAt(0))));
}

// A segment from its left end (row, column) to its right end (row, column).
inline std::string SegmentXml(int leftRow, int leftCol, int rightRow, int rightCol) {
  return "<Segment Top=\"" + std::to_string(leftRow) + "\" Left=\"" + std::to_string(leftCol) + "\" Bottom=\"" +
         std::to_string(rightRow) + "\" Right=\"" + std::to_string(rightCol) + "\"/>";
}

inline std::string GeometryXml() {
  return "<Geometry>"
         "<VuroH1 Left=\"100\" Top=\"100\" Right=\"200\" Bottom=\"100\" Length=\"7\"/>"
         "<VuroH2 Left=\"50\" Top=\"300\" Right=\"350\" Bottom=\"300\" Length=\"7\"/>"
         "<VuroV Left=\"150\" Top=\"120\" Right=\"160\" Bottom=\"280\" Length=\"20\"/>"
         "</Geometry>";
}

// A mask with the standard geometry around the given lane elements.
inline std::string MaskXml(const std::string& lanes) {
  return "<Mask>" + GeometryXml() + "<Lanes>" + lanes + "</Lanes></Mask>";
}
