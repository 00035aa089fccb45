/*
 * Builds and edits the XML "Tag" elements that describe one status value and the triggers attached
 * to it. The typed creators turn their value and threshold into text and share one path, which
 * makes the tag first and then appends a trigger to its list. The setters and the trigger
 * functions work on an existing tag in place and do nothing when given null. The last function
 * registers a table of these builders, through which other code can call them.
 */
#include "messaging/StatusTags.h"

#include <cstdio>

#include "core/StatusTagHooks.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kXsdNamespace[] = "http://www.w3.org/2001/XMLSchema";

// One value kind: the DataType text and the xsi:type of its Value and TriggerValue.
struct Kind {
  const char* dataType;
  const char* xsiType;
};
const Kind kString = {"String", "xsd:string"};
const Kind kInt = {"Int", "xsd:int"};
const Kind kFloat = {"Float", "xsd:float"};
const Kind kBool = {"Boolean", "xsd:boolean"};
const Kind kBase64 = {"base64Binary", "xsd:base64Binary"};

// Null and empty text are treated alike: the element is created without text. The child is
// returned so that callers can set attributes or nest more elements, and is null when creation
// failed.
IXML_Node* AddTextChild(IXML_Node* parent, const char* name, const char* text) {
  IXML_Node* child = CreateXMLNode(name, (text && *text) ? text : nullptr);
  if (child) parent->AddChild(child);
  return child;
}

// Creates the list on first use, so later triggers of the same tag join the one already there.
IXML_Node* TriggerListOf(IXML_Node* tag) {
  IXML_Node* list = tag->GetChildByName("TriggerList");
  return list ? list : AddTextChild(tag, "TriggerList", nullptr);
}

// value is null for a trigger that carries the category only (CreateBase64Tag).
void AppendTrigger(IXML_Node* tag, const Kind& kind, int category, int op, const char* value) {
  // A tag that could not be created arrives here as null from NewTagWithTrigger, which then
  // returns that null to its caller.
  if (!tag) return;
  IXML_Node* list = TriggerListOf(tag);
  if (!list) return;
  IXML_Node* trigger = AddTextChild(list, "TagTrigger", nullptr);
  if (!trigger) return;
  AddTextChild(trigger, "TriggerCat", TriggerCategoryName(category));
  // Category 0 yields a trigger holding just TriggerCat "NA". By contrast, an int trigger with
  // category 2, operator 2 and value 80 gets "ERROR", "GREATERTHAN" and "80" typed xsd:int.
  if (category == 0 || !value) return;
  AddTextChild(trigger, "TriggerOperator", TriggerOperatorName(op));
  IXML_Node* v = AddTextChild(trigger, "TriggerValue", value);
  if (v) v->SetAttribute("xsi:type", kind.xsiType);
}

// The Tag without its TriggerList.
IXML_Node* NewTag(const char* name, const Kind& kind, const char* value) {
  IXML_Node* tag = CreateXMLNode("Tag", nullptr);
  if (!tag) return nullptr;
  // Both prefixes are declared on the tag itself because the xsi:type attributes on Value and
  // TriggerValue, and the xsd names in them, depend on them.
  tag->SetAttribute("xmlns:xsi", kXsiNamespace);
  tag->SetAttribute("xmlns:xsd", kXsdNamespace);
  AddTextChild(tag, "Name", name);
  AddTextChild(tag, "DataType", kind.dataType);
  IXML_Node* v = AddTextChild(tag, "Value", value);
  if (v) v->SetAttribute("xsi:type", kind.xsiType);
  AddTextChild(tag, "Category", "NA");
  return tag;
}

IXML_Node* NewTagWithTrigger(const char* name, const Kind& kind, const char* value, int category, int op,
                             const char* trigger) {
  IXML_Node* tag = NewTag(name, kind, value);
  AppendTrigger(tag, kind, category, op, trigger);
  return tag;
}

// Returned by value, so the text lives in a temporary until the end of the full expression.
// Passing IntText(x).text straight into a call works; keeping that pointer for a later statement
// would leave it dangling.
struct Number {
  char text[32];
};
Number IntText(int value) {
  Number n;
  snprintf(n.text, sizeof n.text, "%d", value);
  return n;
}
Number FloatText(float value) {
  Number n;
  // One decimal is kept, so 7 becomes "7.0" and 79.96 becomes "80.0"; values and thresholds are
  // rounded alike.
  snprintf(n.text, sizeof n.text, "%.1f", static_cast<double>(value));
  return n;
}
const char* BoolText(bool value) { return value ? "true" : "false"; }

// The xsi:type is not set again here, so the new text should suit the kind the tag was created
// with. A tag without a Value child is left as it is.
void SetValueText(IXML_Node* tag, const char* text) {
  if (!tag) return;
  IXML_Node* value = tag->GetChildByName("Value");
  if (value) value->SetText(text);
}

// Appending matters when a trigger made with category 0 later gets a real category: it has no
// operator or value child to overwrite.
void SetOrAppend(IXML_Node* parent, const char* name, const char* text, const char* xsiType) {
  IXML_Node* child = parent->GetChildByName(name);
  if (child) {
    child->SetText(text);
  } else {
    child = AddTextChild(parent, name, text);
  }
  if (child && xsiType) child->SetAttribute("xsi:type", xsiType);
}

}  // namespace

// The std::string copies the characters before the temporary Number is destroyed.
std::string IntValueText(int value) { return IntText(value).text; }

std::string FloatValueText(float value) { return FloatText(value).text; }

const char* TriggerCategoryName(int category) {
  switch (category) {
    case 1: return "WARNING";
    case 2: return "ERROR";
    case 3: return "COMMUNICATION";
    default: return "NA";
  }
}

const char* TriggerOperatorName(int op) {
  static const char* const kNames[] = {"EQUAL",         "GREATERTHAN", "LESSTHAN", "GREATERTHANEQUAL",
                                       "LESSTHANEQUAL", "CONTAIN",     "DIFFERENT"};
  // Operators count from 1, so 1 reads index 0, "EQUAL", and 7 reads index 6, "DIFFERENT". The
  // range test keeps 0 and other values from indexing outside the table.
  return (op >= 1 && op <= 7) ? kNames[op - 1] : "NA";
}

IXML_Node* CreateStringTag(const char* name, const char* value, int category, int op, const char* trigger) {
  // AppendTrigger takes a null value to mean category only, so null becomes an empty string here
  // and a non-zero category still gets its operator and an empty TriggerValue.
  return NewTagWithTrigger(name, kString, value, category, op, trigger ? trigger : "");
}

IXML_Node* CreateStringTagNoTrigger(const char* name, const char* value) {
  // The tag still carries a TriggerList with one "NA" trigger, since category 0 stops
  // AppendTrigger after the category.
  return CreateStringTag(name, value, 0, 0, nullptr);
}

IXML_Node* CreateIntTag(const char* name, int value, int category, int op, int trigger) {
  return NewTagWithTrigger(name, kInt, IntText(value).text, category, op, IntText(trigger).text);
}

IXML_Node* CreateFloatTag(const char* name, float value, int category, int op, float trigger) {
  return NewTagWithTrigger(name, kFloat, FloatText(value).text, category, op, FloatText(trigger).text);
}

IXML_Node* CreateBoolTag(const char* name, bool value, int category, int op, bool trigger) {
  return NewTagWithTrigger(name, kBool, BoolText(value), category, op, BoolText(trigger));
}

IXML_Node* CreateBase64Tag(const char* name, const char* base64) {
  return NewTagWithTrigger(name, kBase64, base64, 0, 0, nullptr);
}

void SetTagIntValue(IXML_Node* tag, int value) { SetValueText(tag, IntText(value).text); }

void SetTagFloatValue(IXML_Node* tag, float value) { SetValueText(tag, FloatText(value).text); }

void SetTagStringValue(IXML_Node* tag, const char* value) { SetValueText(tag, value); }

void AddTagTriggerInt(IXML_Node* tag, int category, int op, int value) {
  // Adds a further trigger and leaves existing ones alone. Its xsi:type comes from the function
  // called, not from the tag's own DataType.
  AppendTrigger(tag, kInt, category, op, IntText(value).text);
}

void AddTagTriggerBool(IXML_Node* tag, int category, int op, bool value) {
  AppendTrigger(tag, kBool, category, op, BoolText(value));
}

void AddTagTriggerFloat(IXML_Node* tag, int category, int op, float value) {
  AppendTrigger(tag, kFloat, category, op, FloatText(value).text);
}

void AddTagTriggerString(IXML_Node* tag, int category, int op, const char* value) {
  AppendTrigger(tag, kString, category, op, value ? value : "");
}

// Rewrites the trigger that GetChildByName finds instead of adding one; a tag without a trigger
// stays unchanged.
void UpdateTagTriggerInt(IXML_Node* tag, int category, int op, int value) {
  if (!tag) return;
  IXML_Node* list = tag->GetChildByName("TriggerList");
  IXML_Node* trigger = list ? list->GetChildByName("TagTrigger") : nullptr;
  if (!trigger) return;
  SetOrAppend(trigger, "TriggerCat", TriggerCategoryName(category), nullptr);
  // Removing both children gives the trigger the same shape that AppendTrigger builds for category
  // 0, with no stale threshold left behind.
  if (category == 0) {
    trigger->DeleteChild("TriggerOperator");
    trigger->DeleteChild("TriggerValue");
    return;
  }
  SetOrAppend(trigger, "TriggerOperator", TriggerOperatorName(op), nullptr);
  SetOrAppend(trigger, "TriggerValue", IntText(value).text, kInt.xsiType);
}

void InstallStatusTagBuilders() {
  // Static because its address is handed over and must stay valid after this call returns. The
  // entries are positional, so their order has to follow the fields of StatusTagBuilders.
  static const StatusTagBuilders kBuilders = {
      CreateIntTag,      CreateBoolTag,    CreateFloatTag,    CreateStringTag,    SetTagIntValue,     SetTagFloatValue,
      SetTagStringValue, AddTagTriggerInt, AddTagTriggerBool, AddTagTriggerFloat, AddTagTriggerString};
  RegisterStatusTagBuilders(&kBuilders);
}
