// JSON text builder.
#include "datapush/JSONObject.h"

#include <cstdio>

std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Bytes are read as unsigned so that those from 0x80 up pass through unchanged; where char is
  // signed, 0xC3 would count as negative and fall into the branch below 0x20.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two bytes carry the eight bits, the top two in the first: 0xE9 gives 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Takes the value as finished JSON text, so the calling constructor must already have quoted and
// escaped it. The unnamed bool only tells this overload apart.
JSONKeyValuePair::JSONKeyValuePair(const std::string& name, std::string valueText, bool /*raw*/)
    : JSONElement(JsonEscape(name)), value_(std::move(valueText)) {}

JSONKeyValuePair::JSONKeyValuePair(const std::string& name, int value)
    : JSONKeyValuePair(name, std::to_string(value), true) {}

JSONKeyValuePair::JSONKeyValuePair(const std::string& name, float value) : JSONKeyValuePair(name, "", true) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  value_ = text;
}

JSONKeyValuePair::JSONKeyValuePair(const std::string& name, bool value)
    : JSONKeyValuePair(name, value ? "true" : "false", true) {}

JSONKeyValuePair::JSONKeyValuePair(const std::string& name, const char* text)
    : JSONKeyValuePair(name, "\"" + JsonEscape(text != nullptr ? text : "") + "\"", true) {}

void JSONKeyValuePair::ToString(std::string* out) const {
  // An element without a name renders as its bare value, the form a list entry needs.
  if (name_.empty()) {
    *out += value_;
  } else {
    *out += "\"" + name_ + "\": " + value_;
  }
}

JSONObjectImage::JSONObjectImage(const std::string& base64)
    : JSONKeyValuePair("picture",
                       "\"{\\\"content-type\\\": \\\"image/jpeg\\\", \\\"content\\\": \\\"" + JsonEscape(base64) +
                           "\\\"}\"",
                       true) {}

JSONElementList::JSONElementList(const std::string& name) : JSONElement(JsonEscape(name)), length_(name_.size() + 16) {}

void JSONElementList::Add(std::unique_ptr<JSONElement> element) {
  if (element == nullptr) return;
  // The length is taken before the move, which leaves element null. The 2 covers the ", "
  // separator, keeping length_ an upper bound.
  length_ += element->GetLength() + 2;
  elements_.push_back(std::move(element));
}

void JSONElementList::Render(std::string* out, const char* open, const char* close) const {
  if (!name_.empty()) *out += "\"" + name_ + "\": ";
  *out += open;
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (i > 0) *out += ", ";
    elements_[i]->ToString(out);
  }
  *out += close;
}

void JSONElementList::ToString(std::string* out) const { Render(out, "[ ", " ]"); }

void JSONObject::ToString(std::string* out) const { Render(out, "{ ", " }"); }
