// The status Tag builders that alarm sources use, registered at start by the messaging layer that owns them.
// Until they are registered, sources track their state but build no Tag and publish nothing.
#pragma once

class IXML_Node;

struct StatusTagBuilders {
  IXML_Node* (*createInt)(const char* name, int value, int category, int op, int trigger);
  IXML_Node* (*createBool)(const char* name, bool value, int category, int op, bool trigger);
  IXML_Node* (*createFloat)(const char* name, float value, int category, int op, float trigger);
  IXML_Node* (*createString)(const char* name, const char* value, int category, int op, const char* trigger);
  void (*setInt)(IXML_Node* tag, int value);
  void (*setFloat)(IXML_Node* tag, float value);
  void (*setString)(IXML_Node* tag, const char* value);
  void (*addTriggerInt)(IXML_Node* tag, int category, int op, int value);
  void (*addTriggerBool)(IXML_Node* tag, int category, int op, bool value);
  void (*addTriggerFloat)(IXML_Node* tag, int category, int op, float value);
  void (*addTriggerString)(IXML_Node* tag, int category, int op, const char* value);
};

// Installs the builders (not copied; they must live to the end). Null uninstalls them.
void RegisterStatusTagBuilders(const StatusTagBuilders* builders);
// The installed builders, or null.
const StatusTagBuilders* GetStatusTagBuilders();

// A keeper of status Tags (the status answer's): sets the named Tag's value, creating it with the category,
// operator and trigger the first time, and returns it still owned by the keeper (null when it cannot). Parts
// that add their Tags to the status answer write through it, so the same Tag is reused on every answer.
class StatusTagStore {
 public:
  virtual ~StatusTagStore() = default;
  virtual IXML_Node* SetStatusString(const char* name, const char* value, int category, int op,
                                     const char* trigger) = 0;
};
