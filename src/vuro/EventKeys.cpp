/*
 * Keeps an ordered list of typed keys and converts it from and to text. Parse reads the text and
 * stores each key through Set; Describe writes the list out using ValueText and Quote. Find and
 * Remove are loose about namespaces, while Set is exact. TopicsEqual tells whether an event fits a
 * subscription by comparing just the topic keys.
 */
#include "vuro/EventKeys.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vuro {

namespace {

// True for "topic0" and "topic12"; a bare "topic" or "topicA" is an ordinary key.
bool IsTopic(const std::string& key) {
  if (key.size() <= 5 || key.compare(0, 5, "topic") != 0) return false;
  for (size_t i = 5; i < key.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(key[i]))) return false;
  return true;
}

// A missing namespace on either side matches, so a lookup of topic0 in "ns" also finds a topic0
// stored without a namespace.
bool SameNamespace(const std::string& a, const char* b) { return !b || !*b || a.empty() || a == b; }

const char* TypeName(int type) {
  switch (type) {
    case kEventInteger: return "int";
    case kEventBoolean: return "bool";
    case kEventDouble: return "double";
    default: return "string";
  }
}

// Empty text is quoted too, so that it stays visible. Quotes and backslashes get a backslash in
// front, which Parse takes off again.
std::string Quote(const std::string& text) {
  bool plain = !text.empty();
  for (char c : text)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\\') plain = false;
  if (plain) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ValueText(const EventValue& value) {
  switch (value.type) {
    case kEventInteger: return std::to_string(value.integer);
    case kEventBoolean: return value.boolean ? "true" : "false";
    case kEventDouble: {
      char text[64];
      // Seventeen digits tell different doubles apart, which TopicsEqual relies on as it compares
      // texts; 0.1 comes out as 0.10000000000000001.
      std::snprintf(text, sizeof text, "%.17g", value.number);
      return text;
    }
    default: return Quote(value.text);
  }
}

bool ParseValue(const std::string& type, const std::string& text, EventValue* value) {
  char* end = nullptr;
  if (type == "string") {
    value->type = kEventString;
    value->text = text;
    return true;
  }
  if (type == "int") {
    value->type = kEventInteger;
    value->integer = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
  }
  if (type == "double") {
    value->type = kEventDouble;
    value->number = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
  }
  if (type == "bool") {
    value->type = kEventBoolean;
    if (text == "true" || text == "1" || text == "yes") value->boolean = true;
    else if (text == "false" || text == "0" || text == "no") value->boolean = false;
    else return false;
    return true;
  }
  return false;
}

}  // namespace

EventKey* EventKeys::Find(const std::string& key, const char* nameSpace) {
  for (EventKey& entry : keys)
    if (entry.key == key && SameNamespace(entry.nameSpace, nameSpace)) return &entry;
  return nullptr;
}

const EventKey* EventKeys::Find(const std::string& key, const char* nameSpace) const {
  return const_cast<EventKeys*>(this)->Find(key, nameSpace);
}

// The namespace must match exactly, so "a" and "a@ns" are separate entries. For an existing key
// only the value changes; its place and mark stay.
void EventKeys::Set(const EventKey& key) {
  for (EventKey& entry : keys) {
    if (entry.key == key.key && entry.nameSpace == key.nameSpace) {
      entry.value = key.value;
      return;
    }
  }
  keys.push_back(key);
}

bool EventKeys::Remove(const std::string& key, const char* nameSpace) {
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (it->key == key && SameNamespace(it->nameSpace, nameSpace)) {
      keys.erase(it);
      return true;
    }
  }
  return false;
}

// Each topic here needs a partner of the same type and text in other, and the counts must agree:
// topic0=a against topic0=a topic1=b passes the loop but fails on 1 versus 2. Two lists without
// topics are equal.
bool EventKeys::TopicsEqual(const EventKeys& other) const {
  size_t mine = 0, theirs = 0;
  for (const EventKey& entry : keys) {
    if (!IsTopic(entry.key)) continue;
    ++mine;
    const EventKey* match = other.Find(entry.key, entry.nameSpace.c_str());
    if (!match || match->value.type != entry.value.type || ValueText(match->value) != ValueText(entry.value))
      return false;
  }
  for (const EventKey& entry : other.keys)
    if (IsTopic(entry.key)) ++theirs;
  return mine == theirs;
}

std::string EventKeys::Describe() const {
  std::string text;
  for (const EventKey& entry : keys) {
    if (!text.empty()) text += ' ';
    text += entry.key;
    if (!entry.nameSpace.empty()) text += "@" + entry.nameSpace;
    text += std::string(":") + TypeName(entry.value.type) + "=" + ValueText(entry.value);
    // The marks are for the reader; Parse has no syntax for them.
    if (entry.mark == 1) text += "!data";
    if (entry.mark == 2) text += "!source";
  }
  return text;
}

// Adds to out without clearing it, and keys read before an error stay there. A key given twice
// keeps its last value.
bool EventKeys::Parse(const std::string& text, EventKeys* out, std::string* error) {
  size_t i = 0;
  while (true) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) return true;
    size_t equals = text.find('=', i);
    size_t blank = text.find_first_of(" \t", i);
    // A blank before the next "=" means a word without a value. The first "=" ends the head, so
    // a=b=c gives key a the value "b=c".
    if (equals == std::string::npos || (blank != std::string::npos && blank < equals)) {
      *error = "expected key[@namespace][:type]=value at \"" + text.substr(i) + "\"";
      return false;
    }
    std::string head = text.substr(i, equals - i);
    std::string value;
    i = equals + 1;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '\\' && i < text.size()) {
          value += text[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) {
        *error = "unterminated quote in the value of " + head;
        return false;
      }
    } else {
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) value += text[i++];
    }
    EventKey key;
    std::string type = "string";
    // The type is cut off before the namespace: "topic0@ns:int" yields type int, then namespace
    // ns, then key topic0. In the other order the namespace would become "ns:int".
    size_t colon = head.find(':');
    if (colon != std::string::npos) {
      type = head.substr(colon + 1);
      head.erase(colon);
    }
    size_t at = head.find('@');
    if (at != std::string::npos) {
      key.nameSpace = head.substr(at + 1);
      head.erase(at);
    }
    key.key = head;
    if (key.key.empty() || !ParseValue(type, value, &key.value)) {
      *error = "bad key or " + type + " value \"" + value + "\" for \"" + key.key + "\"";
      return false;
    }
    out->Set(key);
  }
}

}  // namespace vuro
