// The data push's small JSON text builder: named values, lists and objects rendered as text. Texts are escaped
// (\" \\ and \u00XX below 0x20) and the length estimate counts the escapes; a null text renders as "".
#pragma once

#include <memory>
#include <string>
#include <vector>

class JSONElement {
 public:
  explicit JSONElement(std::string name) : name_(std::move(name)) {}
  virtual ~JSONElement() = default;
  virtual void ToString(std::string* out) const = 0;
  // An upper bound of the rendered length.
  virtual size_t GetLength() const = 0;

 protected:
  std::string name_;  // already escaped
};

class JSONKeyValuePair : public JSONElement {
 public:
  JSONKeyValuePair(const std::string& name, int value);
  JSONKeyValuePair(const std::string& name, float value);  // "%.1f"
  JSONKeyValuePair(const std::string& name, bool value);
  JSONKeyValuePair(const std::string& name, const char* text);
  void ToString(std::string* out) const override;
  size_t GetLength() const override { return name_.size() + value_.size() + 8; }

 protected:
  JSONKeyValuePair(const std::string& name, std::string valueText, bool raw);
  std::string value_;  // the value's JSON text
};

// "picture": a JSON string holding the escaped object {"content-type": "image/jpeg", "content": "<base64>"}.
class JSONObjectImage : public JSONKeyValuePair {
 public:
  explicit JSONObjectImage(const std::string& base64);
};

class JSONElementList : public JSONElement {
 public:
  explicit JSONElementList(const std::string& name = std::string());
  // A null element is ignored.
  void Add(std::unique_ptr<JSONElement> element);
  void ToString(std::string* out) const override;
  size_t GetLength() const override { return length_; }

 protected:
  void Render(std::string* out, const char* open, const char* close) const;
  std::vector<std::unique_ptr<JSONElement>> elements_;
  size_t length_;
};

class JSONObject : public JSONElementList {
 public:
  explicit JSONObject(const std::string& name = std::string()) : JSONElementList(name) {}
  void ToString(std::string* out) const override;
};

// The JSON form of a text's characters (no quotes).
std::string JsonEscape(const std::string& text);
// Latin-1 bytes as UTF-8.
std::string Latin1ToUtf8(const std::string& text);
