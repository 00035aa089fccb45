// A waiter for a reply of the analysis: the message manager calls it with each reply addressed to its requester
// name, on the thread that routes the reply. Its owner cancels it at the manager before destroying it.
#pragma once

class IXML_Node;

class OEMXMLMessageCallBack {
 public:
  virtual ~OEMXMLMessageCallBack() = default;
  // elementName: the reply's kind ("CurImage", "PtzPreset"...); dest: the reply's "dest"; element: the reply
  // element, valid only during the call. Called with the manager's list locked: must not call into that list.
  virtual void OnMessage(const char* elementName, const char* dest, IXML_Node* element) = 0;
};
