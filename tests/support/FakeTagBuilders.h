// Minimal status Tag builders for core tests: a "Tag" with "Name" and "Value" children and one "Trigger" child
// per rule, enough to read back what an alarm source built and changed.
#pragma once

#include <map>
#include <string>

#include "core/StatusTagHooks.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace fake_tags {

inline IXML_Node* Make(const char* name, const std::string& value) {
  IXML_Node* tag = CreateXMLNode("Tag", nullptr);
  tag->AddChild(CreateXMLNode("Name", name));
  tag->AddChild(CreateXMLNode("Value", value.c_str()));
  return tag;
}
// Each call adds one more Trigger child and leaves earlier ones in place, so a Tag can carry
// several rules. The threshold is the node's text, and cat and op are its attributes.
inline void AddTrigger(IXML_Node* tag, int category, int op, const std::string& value) {
  IXML_Node* t = CreateXMLNode("Trigger", value.c_str());
  t->SetAttribute("cat", category);
  t->SetAttribute("op", op);
  tag->AddChild(t);
}
// The tag must already have a Value child, as Make gives it, because the lookup result is used
// unchecked.
inline void SetValue(IXML_Node* tag, const std::string& value) { tag->GetChildByName("Value")->SetText(value.c_str()); }

inline const StatusTagBuilders* Builders() {
  // The entries are matched to the fields of StatusTagBuilders by position, so their order must
  // follow that struct. Being static, the table stays valid for as long as callers keep the
  // pointer.
  static const StatusTagBuilders builders = {
      [](const char* n, int v, int c, int o, int t) {
        IXML_Node* tag = Make(n, std::to_string(v));
        AddTrigger(tag, c, o, std::to_string(t));
        return tag;
      },
      [](const char* n, bool v, int c, int o, bool t) {
        IXML_Node* tag = Make(n, v ? "true" : "false");
        AddTrigger(tag, c, o, t ? "true" : "false");
        return tag;
      },
      [](const char* n, float v, int c, int o, float t) {
        // std::to_string writes a float with six decimals, so 1.5 reads back as "1.500000".
        IXML_Node* tag = Make(n, std::to_string(v));
        AddTrigger(tag, c, o, std::to_string(t));
        return tag;
      },
      [](const char* n, const char* v, int c, int o, const char* t) {
        IXML_Node* tag = Make(n, v ? v : "");
        AddTrigger(tag, c, o, t ? t : "");
        return tag;
      },
      [](IXML_Node* tag, int v) { SetValue(tag, std::to_string(v)); },
      [](IXML_Node* tag, float v) { SetValue(tag, std::to_string(v)); },
      [](IXML_Node* tag, const char* v) { SetValue(tag, v ? v : ""); },
      [](IXML_Node* tag, int c, int o, int v) { AddTrigger(tag, c, o, std::to_string(v)); },
      [](IXML_Node* tag, int c, int o, bool v) { AddTrigger(tag, c, o, v ? "true" : "false"); },
      [](IXML_Node* tag, int c, int o, float v) { AddTrigger(tag, c, o, std::to_string(v)); },
      [](IXML_Node* tag, int c, int o, const char* v) { AddTrigger(tag, c, o, v ? v : ""); }};
  return &builders;
}

// A null tag, a missing child and a child without text all give an empty string, so a test cannot
// tell them apart by this result.
inline std::string ChildText(IXML_Node* tag, const char* child) {
  IXML_Node* node = tag ? tag->GetChildByName(child) : nullptr;
  char* text = node ? node->GetText() : nullptr;
  std::string out = text ? text : "";
  // The text is copied into out first, since the buffer is released here.
  DeleteXMLBuffer(text);
  return out;
}

// A status Tag keeper like the status answer's: one Tag per name, created with its trigger the first time,
// then only its value changes.
class Store : public StatusTagStore {
 public:
  ~Store() override {
    for (auto& entry : tags_) DeleteXMLNode(entry.second);
  }
  // The returned Tag still belongs to the store, whose destructor deletes it, so callers must not.
  // For a known name category, op and trigger are ignored: a first call with trigger "5" and a
  // second with "9" leave the one Trigger "5".
  IXML_Node* SetStatusString(const char* name, const char* value, int category, int op,
                             const char* trigger) override {
    // A new name gets a null entry here, and the reference lets the assignment below fill it in.
    IXML_Node*& tag = tags_[name];
    if (tag == nullptr) {
      tag = Make(name, value ? value : "");
      if (trigger != nullptr) AddTrigger(tag, category, op, trigger);
    } else {
      SetValue(tag, value ? value : "");
    }
    return tag;
  }
  size_t Size() const { return tags_.size(); }

 private:
  std::map<std::string, IXML_Node*> tags_;
};

}  // namespace fake_tags
