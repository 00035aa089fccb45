// The configuration writer and reader that a protocol list can be written through and read from; this system
// has no such protocol, so writing produces nothing (-1) and reading finds nothing (null).
#pragma once

class IXML_Node;

class ConfigOnvifWriter {
 public:
  virtual ~ConfigOnvifWriter() = default;
  virtual int Begin() { return 0; }
  virtual int End() { return 0; }
  virtual int WriteLine(const char*, const char*) { return -1; }
  virtual int WriteString(const char*, const char*, const char*) { return -1; }
  virtual int WriteInt(const char*, int, const char*) { return -1; }
  virtual void Flush() {}
};

class ConfigOnvifReader {
 public:
  virtual ~ConfigOnvifReader() = default;
  virtual int Open() { return 0; }
  virtual void Close() {}
  virtual IXML_Node* FindFirst(IXML_Node*, const char*) { return nullptr; }
  virtual IXML_Node* FindNext(IXML_Node*, const char*) { return nullptr; }
  virtual int Count() { return 0; }
  virtual const char* ChildText(IXML_Node*, const char*) { return nullptr; }
  virtual int Rewind() { return 0; }
};
