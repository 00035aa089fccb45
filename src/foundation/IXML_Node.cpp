#include "foundation/IXML_Node.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/XmlTextCodec.h"

// The text form, read and written here:
//   element  := ws* '<' ws* name ws* attribute* ( "/>" | '>' content* ws* "</" ws* name ws* '>' )
//   name     := any characters but blank, tab, LF, '<', '>' and '/' (CR included; may be empty)
//   attribute:= every character up to the next '=' (kept unchanged), then '"' value '"' ws*
//   content  := ws* ( element | text-run )
//   text-run := characters up to the next tab, LF, '<' or '>'; the last run is the element's text
// ws is blank, tab, LF or CR. The closing name must repeat the opening one exactly. Values and texts are
// written with & < > " tab CR LF (and a text's leading blank) as references and decoded when read.
// Nothing after the root's closing '>' is read; elements nest at most kMaxDepth levels, and one parse builds at
// most its cap of elements and attributes (kXmlMaxParsedItems unless the caller sets another).

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

bool EndsName(char c) {
  return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '<' || c == '>' || c == '/';
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  return *a == *b;
}

char* CopyText(const char* text) { return XmlTextCodec::Copy(text, std::strlen(text)); }

// A copy for the caller (freed with DeleteXMLBuffer), null for null or when memory runs out.
char* CopyOut(const char* text, const char* operation) {
  if (text == nullptr) return nullptr;
  try {
    return CopyText(text);
  } catch (const std::bad_alloc&) {
    XmlReportOutOfMemory(operation);
    return nullptr;
  }
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool HasText(const char* text) { return text != nullptr && text[0] != '\0'; }

// Takes one item from a parse's budget; false, and exceeded set, when none is left.
bool Spend(size_t* left, bool* exceeded) {
  if (*left == 0) {
    *exceeded = true;
    return false;
  }
  --*left;
  return true;
}

// Unlinks and destroys the item at index; 0 when the index is outside the list.
template <typename T>
int DestroyAt(std::vector<T*>& list, int index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return 0;
  T* item = list[static_cast<size_t>(index)];
  list.erase(list.begin() + index);
  delete item;
  return 1;
}

}  // namespace

IXML_Node::IXML_Node() = default;

IXML_Node::IXML_Node(const char* name) {
  if (name != nullptr) name_ = CopyText(name);
}

IXML_Node::IXML_Node(const char* name, const char* text) : IXML_Node(name) {
  // An empty text is kept (the element then writes a start and an end tag); SetText("") removes it instead.
  // The delegated constructor has finished, so the destructor frees the name if this throws.
  if (text != nullptr) StoreText(text, std::strlen(text));
}

IXML_Node::IXML_Node(FromText, const char* text) {
  if (text != nullptr) StringToXml(text);
}

IXML_Node::~IXML_Node() { Clear(); }

void IXML_Node::Clear() {
  delete[] name_;
  name_ = nullptr;
  delete[] text_;
  text_ = nullptr;
  textCapacity_ = 0;
  delete[] output_;
  output_ = nullptr;
  outputCapacity_ = 0;
  DeleteAttributes();
  DeleteChilds();
}

void IXML_Node::DeleteAttributes() {
  for (IXML_Attribute* attribute : attributes_) delete attribute;
  attributes_.clear();
}

void IXML_Node::DeleteChilds() {
  for (IXML_Node* child : children_) delete child;
  children_.clear();
}

IXML_Attribute* IXML_Node::FindAttribute(const char* name) const {
  if (name == nullptr) return nullptr;
  for (IXML_Attribute* attribute : attributes_) {
    if (EqualsIgnoringCase(attribute->GetName(), name)) return attribute;
  }
  return nullptr;
}

int IXML_Node::SetAttributeText(const char* name, const char* value, const char* where) {
  if (name == nullptr) return 0;
  try {
    if (value == nullptr) value = "";
    IXML_Attribute* existing = FindAttribute(name);
    if (existing != nullptr) return existing->SetValue(value);
    std::unique_ptr<IXML_Attribute> added(new IXML_Attribute(name, value));
    attributes_.push_back(added.get());
    added.release();
    return 1;
  } catch (const std::bad_alloc&) {
    XmlReportOutOfMemory(where);
    return 0;
  }
}

int IXML_Node::SetAttribute(const char* name, const char* value) {
  return SetAttributeText(name, value, "ICXML_Node::IXML_Node::SetAttribute");
}

int IXML_Node::SetAttribute(const char* name, int value) {
  return SetAttributeText(name, IXML_Attribute::NumberText(value).text, "ICXML_Node::IXML_Node::SetAttribute(int)");
}

int IXML_Node::SetAttribute(const char* name, float value) {
  return SetAttributeText(name, IXML_Attribute::NumberText(value).text,
                          "ICXML_Node::IXML_Node::SetAttribute(float)");
}

float IXML_Node::GetAttributeFloat(const char* name) {
  IXML_Attribute* attribute = FindAttribute(name);
  return attribute != nullptr ? attribute->GetValueFloat() : 0.0f;
}

int IXML_Node::GetAttributeInt(const char* name) {
  IXML_Attribute* attribute = FindAttribute(name);
  return attribute != nullptr ? attribute->GetValueInt() : 0;
}

char* IXML_Node::GetAttributeString(const char* name) {
  IXML_Attribute* attribute = FindAttribute(name);
  if (attribute == nullptr) return nullptr;
  return CopyOut(OrEmpty(attribute->GetValue()), "ICXML_Node::IXML_Node::GetAttributeString");
}

const char* IXML_Node::GetAttributeStringRef(const char* name) {
  IXML_Attribute* attribute = FindAttribute(name);
  return attribute != nullptr ? attribute->GetValue() : nullptr;
}

void IXML_Node::StoreText(const char* text, size_t length) {
  // A text too long for the buffer cannot lie inside it; a shorter one may (memmove).
  XmlTextCodec::Reserve(text_, textCapacity_, length);
  std::memmove(text_, text, length);
  text_[length] = '\0';
}

int IXML_Node::SetText(const char* text) {
  if (!HasText(text)) {
    delete[] text_;
    text_ = nullptr;
    textCapacity_ = 0;
    return text == nullptr ? 0 : 1;
  }
  try {
    StoreText(text, std::strlen(text));
    return 1;
  } catch (const std::bad_alloc&) {
    XmlReportOutOfMemory("ICXML_Node::IXML_Node::SetText");
    return 0;
  }
}

char* IXML_Node::GetText() { return CopyOut(text_, "ICXML_Node::IXML_Node::GetText"); }

int IXML_Node::SetName(const char* name) {
  if (name == nullptr) return 0;
  try {
    char* copy = CopyText(name);
    delete[] name_;
    name_ = copy;
    return 1;
  } catch (const std::bad_alloc&) {
    XmlReportOutOfMemory("ICXML_Node::IXML_Node::SetName");
    return 0;
  }
}

char* IXML_Node::GetName() { return CopyOut(name_, "ICXML_Node::IXML_Node::GetName"); }

const char* IXML_Node::GetNameRef() { return name_; }

int IXML_Node::AddChild(IXML_Node* node) {
  // A node inside its own subtree would be destroyed twice.
  if (node == nullptr || node == this) return 0;
  try {
    children_.push_back(node);
    return 1;
  } catch (const std::bad_alloc&) {
    XmlReportOutOfMemory("ICXML_Node::IXML_Node::AddChild");
    return 0;
  }
}

int IXML_Node::DeleteChild(const char* name) {
  if (name == nullptr) return 0;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (EqualsIgnoringCase(children_[i]->name_, name)) return DeleteChild(static_cast<int>(i));
  }
  return 0;
}

int IXML_Node::DeleteChild(int index) { return DestroyAt(children_, index); }

int IXML_Node::DeleteChild(IXML_Node* node) {
  if (node == nullptr) return 0;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i] == node) return DeleteChild(static_cast<int>(i));
  }
  return 0;
}

void IXML_Node::RemoveChilds() { children_.clear(); }

int IXML_Node::DeleteAttribute(const char* name) {
  if (name == nullptr) return 0;
  for (size_t i = 0; i < attributes_.size(); ++i) {
    if (EqualsIgnoringCase(attributes_[i]->GetName(), name)) return DeleteAttribute(static_cast<int>(i));
  }
  return 0;
}

int IXML_Node::DeleteAttribute(int index) { return DestroyAt(attributes_, index); }

int IXML_Node::GetNbChilds() { return static_cast<int>(children_.size()); }

IXML_Node* IXML_Node::GetChildByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (IXML_Node* child : children_) {
    if (EqualsIgnoringCase(child->name_, name)) return child;
  }
  return nullptr;
}

IXML_Node* IXML_Node::GetChild(int index) {
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) return nullptr;
  return children_[index];
}

int IXML_Node::HasChild(IXML_Node* node) {
  if (node == nullptr) return 0;
  for (IXML_Node* child : children_) {
    if (child == node) return 1;
  }
  return 0;
}

// ---- writing ----

size_t IXML_Node::SerialisedLength() const {
  size_t nameLength = std::strlen(OrEmpty(name_));
  size_t length = 1 + nameLength;  // "<name"
  for (const IXML_Attribute* attribute : attributes_) {
    // ' ' name '=' '"' value '"'
    length += 4 + std::strlen(OrEmpty(attribute->GetName())) +
              XmlTextCodec::EscapedLength(OrEmpty(attribute->GetValue()), XmlTextCodec::Kind::AttributeValue);
  }
  if (text_ == nullptr && children_.empty()) return length + 3;  // " />"
  length += 1;                                                   // '>'
  if (text_ != nullptr) length += XmlTextCodec::EscapedLength(text_, XmlTextCodec::Kind::Text);
  for (const IXML_Node* child : children_) length += child->SerialisedLength();
  return length + 3 + nameLength;  // "</name>"
}

char* IXML_Node::Serialise(char* out) const {
  const char* name = OrEmpty(name_);
  size_t nameLength = std::strlen(name);
  *out++ = '<';
  std::memcpy(out, name, nameLength);
  out += nameLength;
  for (const IXML_Attribute* attribute : attributes_) {
    const char* attributeName = OrEmpty(attribute->GetName());
    size_t attributeNameLength = std::strlen(attributeName);
    *out++ = ' ';
    std::memcpy(out, attributeName, attributeNameLength);
    out += attributeNameLength;
    *out++ = '=';
    *out++ = '"';
    out = XmlTextCodec::WriteEscaped(out, OrEmpty(attribute->GetValue()), XmlTextCodec::Kind::AttributeValue);
    *out++ = '"';
  }
  if (text_ == nullptr && children_.empty()) {
    std::memcpy(out, " />", 3);
    return out + 3;
  }
  *out++ = '>';
  if (text_ != nullptr) out = XmlTextCodec::WriteEscaped(out, text_, XmlTextCodec::Kind::Text);
  for (const IXML_Node* child : children_) out = child->Serialise(out);
  *out++ = '<';
  *out++ = '/';
  std::memcpy(out, name, nameLength);
  out += nameLength;
  *out++ = '>';
  return out;
}

char* IXML_Node::XmlToString() {
  try {
    size_t length = SerialisedLength();
    char* text = new char[length + 1];
    *Serialise(text) = '\0';
    return text;
  } catch (const std::bad_alloc&) {
    XmlReportOutOfMemory("ICXML_Node::IXML_Node::XmlToString");
    return nullptr;
  }
}

const char* IXML_Node::XmlToStringRef() {
  try {
    XmlTextCodec::Reserve(output_, outputCapacity_, SerialisedLength());
    *Serialise(output_) = '\0';
    return output_;
  } catch (const std::bad_alloc&) {
    XmlReportOutOfMemory("ICXML_Node::IXML_Node::XmlToStringRef");
    return nullptr;
  }
}

// ---- reading ----

int IXML_Node::StringToXml(const char* text) { return StringToXml(text, kXmlMaxParsedItems, nullptr); }

int IXML_Node::StringToXml(const char* text, size_t maxItems, XmlParseReport* report) {
  XmlParseReport ignored;
  if (report == nullptr) report = &ignored;
  *report = XmlParseReport();
  Clear();
  if (text == nullptr) {
    report->fault = XmlParseFault::kMalformed;
    return 0;
  }
  ParseBudget budget{maxItems > 0 ? maxItems : 1, false};
  try {
    const char* end = Parse(text, 1, &budget);
    if (end == nullptr || end - text > INT_MAX) {
      // Whatever was built goes at once, so a refused text holds nothing.
      Clear();
      report->fault = budget.exceeded ? XmlParseFault::kTooManyItems : XmlParseFault::kMalformed;
      return 0;
    }
    report->items = (maxItems > 0 ? maxItems : 1) - budget.left;
    return static_cast<int>(end - text);
  } catch (const std::bad_alloc&) {
    Clear();
    report->fault = XmlParseFault::kNoMemory;
    XmlReportOutOfMemory("ICXML_Node::IXML_Node::StringToXml");
    return 0;
  }
}

const char* IXML_Node::Parse(const char* p, int depth, ParseBudget* budget) {
  p = SkipSpace(p);
  if (*p != '<') return nullptr;
  if (!Spend(&budget->left, &budget->exceeded)) return nullptr;
  p = SkipSpace(p + 1);

  const char* name = p;
  while (!EndsName(*p)) ++p;
  if (*p == '\0') return nullptr;
  size_t nameLength = static_cast<size_t>(p - name);
  name_ = XmlTextCodec::Copy(name, nameLength);

  p = SkipSpace(p);
  while (*p != '>') {
    if (*p == '\0') return nullptr;
    if (*p == '/') return p[1] == '>' ? p + 2 : nullptr;
    const char* equals = std::strchr(p, '=');
    if (equals == nullptr || equals[1] != '"') return nullptr;
    const char* value = equals + 2;
    const char* quote = std::strchr(value, '"');
    if (quote == nullptr) return nullptr;
    if (!Spend(&budget->left, &budget->exceeded)) return nullptr;

    size_t rawLength = static_cast<size_t>(quote - value);
    if (rawLength > static_cast<size_t>(INT32_MAX)) return nullptr;
    std::unique_ptr<IXML_Attribute> attribute(new IXML_Attribute());
    std::unique_ptr<char[]> attributeName(XmlTextCodec::Copy(p, static_cast<size_t>(equals - p)));
    std::unique_ptr<char[]> decoded(new char[rawLength + 1]);
    decoded[XmlTextCodec::Decode(value, rawLength, decoded.get())] = '\0';
    attribute->Adopt(attributeName.release(), decoded.release(), rawLength);
    attributes_.push_back(attribute.get());
    attribute.release();
    p = SkipSpace(quote + 1);
  }
  ++p;

  for (;;) {
    p = SkipSpace(p);
    if (*p == '>' || *p == '\0') return nullptr;
    if (p[0] == '<' && p[1] == '/') {
      p = SkipSpace(p + 2);
      if (std::strncmp(p, name_, nameLength) != 0) return nullptr;
      p = SkipSpace(p + nameLength);
      return *p == '>' ? p + 1 : nullptr;
    }
    if (*p == '<') {
      if (depth >= kMaxDepth) return nullptr;
      std::unique_ptr<IXML_Node> child(new IXML_Node());
      children_.push_back(child.get());
      IXML_Node* added = child.release();
      p = added->Parse(p, depth + 1, budget);
      if (p == nullptr) return nullptr;
      continue;
    }
    const char* run = p;
    // The C library's scan: a run may be megabytes (a file part), where a loop by character cost milliseconds.
    p += std::strcspn(p, "\t\n<>");
    if (*p == '\0') return nullptr;
    size_t rawLength = static_cast<size_t>(p - run);
    XmlTextCodec::Reserve(text_, textCapacity_, rawLength);
    text_[XmlTextCodec::Decode(run, rawLength, text_)] = '\0';
    while (*p == '\t' || *p == '\n' || *p == '\r') ++p;
  }
}
