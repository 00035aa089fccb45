// Builders and setters of the status Tag element: Name, DataType, Value (with xsi:type), Category "NA" and a
// TriggerList of TagTrigger elements. Every builder returns a new tree owned by the caller.
#pragma once

#include <string>

class IXML_Node;

// Trigger categories: 1 WARNING, 2 ERROR, 3 COMMUNICATION; operators 1 EQUAL .. 7 DIFFERENT. Others read "NA".
const char* TriggerCategoryName(int category);
const char* TriggerOperatorName(int op);

IXML_Node* CreateStringTag(const char* name, const char* value, int category, int op, const char* trigger);
IXML_Node* CreateStringTagNoTrigger(const char* name, const char* value);
IXML_Node* CreateIntTag(const char* name, int value, int category, int op, int trigger);
IXML_Node* CreateFloatTag(const char* name, float value, int category, int op, float trigger);
IXML_Node* CreateBoolTag(const char* name, bool value, int category, int op, bool trigger);
IXML_Node* CreateBase64Tag(const char* name, const char* base64);

// The Value texts of numbers as the builders and setters write them: "%d", "%.1f".
std::string IntValueText(int value);
std::string FloatValueText(float value);

// Replace the text of the Tag's Value child ("%d", "%.1f", the text); its attributes stay.
void SetTagIntValue(IXML_Node* tag, int value);
void SetTagFloatValue(IXML_Node* tag, float value);
void SetTagStringValue(IXML_Node* tag, const char* value);

// Append one TagTrigger, creating the TriggerList when the Tag has none; operator and value only for a
// category other than 0.
void AddTagTriggerInt(IXML_Node* tag, int category, int op, int value);
void AddTagTriggerBool(IXML_Node* tag, int category, int op, bool value);
void AddTagTriggerFloat(IXML_Node* tag, int category, int op, float value);
void AddTagTriggerString(IXML_Node* tag, int category, int op, const char* value);

// Rewrites the first TagTrigger; category 0 drops its operator and value.
void UpdateTagTriggerInt(IXML_Node* tag, int category, int op, int value);

// Hands these builders to the alarm sources of the core (call once at start, before any source changes).
void InstallStatusTagBuilders();
