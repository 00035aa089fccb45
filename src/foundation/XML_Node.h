// The abstract XML element interface: 26 pure operations in a fixed slot order, no data.
// Objects are handled and destroyed through their concrete type (IXML_Node), never through this interface.
#pragma once

class IXML_Node;

namespace XmlDll {

class XML_Node {
 public:
  virtual int SetAttribute(const char* name, const char* value) = 0;
  virtual int SetAttribute(const char* name, int value) = 0;
  virtual int SetAttribute(const char* name, float value) = 0;
  virtual float GetAttributeFloat(const char* name) = 0;
  virtual int GetAttributeInt(const char* name) = 0;
  virtual char* GetAttributeString(const char* name) = 0;
  virtual int SetText(const char* text) = 0;
  virtual char* GetText() = 0;
  virtual int SetName(const char* name) = 0;
  virtual char* GetName() = 0;
  virtual int AddChild(IXML_Node* node) = 0;
  virtual int DeleteChild(const char* name) = 0;
  virtual int DeleteChild(int index) = 0;
  virtual int DeleteChild(IXML_Node* node) = 0;
  virtual void RemoveChilds() = 0;
  virtual int DeleteAttribute(const char* name) = 0;
  virtual int DeleteAttribute(int index) = 0;
  virtual int GetNbChilds() = 0;
  virtual IXML_Node* GetChildByName(const char* name) = 0;
  virtual IXML_Node* GetChild(int index) = 0;
  virtual char* XmlToString() = 0;
  virtual const char* XmlToStringRef() = 0;
  virtual int StringToXml(const char* text) = 0;
  virtual const char* GetAttributeStringRef(const char* name) = 0;
  virtual const char* GetNameRef() = 0;
  virtual int HasChild(IXML_Node* node) = 0;

 protected:
  XML_Node() = default;
  XML_Node(const XML_Node&) = default;
  XML_Node& operator=(const XML_Node&) = default;
  ~XML_Node() = default;
};

}  // namespace XmlDll
