// One XML element: a name, one text, ordered attributes and ordered owned children; lookups ignore ASCII case
// and take the first match. Reads and writes a small XML subset with the five entities and numeric references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/CXml.h"
#include "foundation/IXML_Attribute.h"
#include "foundation/XML_Node.h"

class IXML_Node final : private XmlDll::XML_Node {
 public:
  // Deepest element nesting that the reader accepts (the root is level 1).
  static constexpr int kMaxDepth = 64;

  // Tag for the constructor that parses a text.
  struct FromText {};

  // These constructors throw std::bad_alloc; CreateXMLNode and ImportXMLNode catch it.
  IXML_Node();
  explicit IXML_Node(const char* name);
  IXML_Node(const char* name, const char* text);
  // Runs StringToXml on text when it is not null.
  IXML_Node(FromText, const char* text);
  ~IXML_Node();

  IXML_Node(const IXML_Node&) = delete;
  IXML_Node& operator=(const IXML_Node&) = delete;

  // Replaces the value of the first attribute of that name (ignoring case) or appends one; a null value is
  // stored as an empty text. 1, or 0 for a null name or when memory runs out.
  int SetAttribute(const char* name, const char* value) override;
  int SetAttribute(const char* name, int value) override;
  int SetAttribute(const char* name, float value) override;
  // 0 when the attribute is missing.
  float GetAttributeFloat(const char* name) override;
  int GetAttributeInt(const char* name) override;
  // A new copy (free with DeleteXMLBuffer), null when missing.
  char* GetAttributeString(const char* name) override;
  // Null removes the text and returns 0; empty removes it and returns 1.
  int SetText(const char* text) override;
  char* GetText() override;
  // The text itself, owned by the node and valid until it changes; null without one.
  const char* GetTextRef() const { return text_; }
  int SetName(const char* name) override;
  char* GetName() override;
  // Appends node and takes ownership; 0 for null.
  int AddChild(IXML_Node* node) override;
  // Destroy and unlink the first child of that name / at that index / that very node; 0 when none.
  int DeleteChild(const char* name) override;
  int DeleteChild(int index) override;
  int DeleteChild(IXML_Node* node) override;
  // Unlinks every child without destroying it (children owned elsewhere).
  void RemoveChilds() override;
  int DeleteAttribute(const char* name) override;
  int DeleteAttribute(int index) override;
  int GetNbChilds() override;
  IXML_Node* GetChildByName(const char* name) override;
  IXML_Node* GetChild(int index) override;
  // A new text of the element and its subtree (free with DeleteXMLBuffer).
  char* XmlToString() override;
  // The same text in a buffer owned by this node, valid until it is serialised again or destroyed.
  const char* XmlToStringRef() override;
  // Clears the node and reads one element from text. Returns the characters consumed (leading white space
  // included, nothing after the closing '>'), or 0 on failure, which leaves the node empty. An element that needs
  // more than kXmlMaxParsedItems elements and attributes is a failure.
  int StringToXml(const char* text) override;
  // The same with a cap of maxItems (at least 1); report, when not null, says why it failed or what it built.
  int StringToXml(const char* text, size_t maxItems, XmlParseReport* report);
  const char* GetAttributeStringRef(const char* name) override;
  const char* GetNameRef() override;
  int HasChild(IXML_Node* node) override;

 private:
  void Clear();
  void DeleteAttributes();
  void DeleteChilds();
  IXML_Attribute* FindAttribute(const char* name) const;
  int SetAttributeText(const char* name, const char* value, const char* where);
  // Stores text[0, length) as the element's text, reusing the buffer when it is large enough.
  void StoreText(const char* text, size_t length);
  // Elements and attributes a parse may still build; exceeded once one more was wanted.
  struct ParseBudget {
    size_t left;
    bool exceeded;
  };
  // Reads one element starting at p, spending budget on it and on each of its attributes and children; returns
  // the position after its closing '>' or null on failure.
  const char* Parse(const char* p, int depth, ParseBudget* budget);
  // Exact length of the serialised subtree, and the writer that fills a buffer of that length.
  size_t SerialisedLength() const;
  char* Serialise(char* out) const;

  char* name_ = nullptr;
  char* text_ = nullptr;
  uint32_t textCapacity_ = 0;
  int32_t outputCapacity_ = 0;
  std::vector<IXML_Attribute*> attributes_;
  std::vector<IXML_Node*> children_;
  char* output_ = nullptr;
};
