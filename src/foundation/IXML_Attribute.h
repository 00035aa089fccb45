// One attribute of an XML element: a name and a text value, both owned copies taken verbatim.
// Numeric setters print "%d" / "%f"; numeric getters read a leading decimal number and give 0 when there is none.
#pragma once

#include <cstddef>
#include <cstdint>

class IXML_Attribute {
 public:
  IXML_Attribute();
  // A null value is stored as an empty text. These constructors throw std::bad_alloc.
  IXML_Attribute(const char* name, const char* value);
  IXML_Attribute(const char* name, int value);
  IXML_Attribute(const char* name, float value);
  ~IXML_Attribute();

  IXML_Attribute(const IXML_Attribute&) = delete;
  IXML_Attribute& operator=(const IXML_Attribute&) = delete;

  const char* GetName() const { return name_; }
  const char* GetValue() const { return value_; }
  int GetValueInt() const;
  float GetValueFloat() const;

  // 1 on success; 0 for a null text (nothing changes) or when memory runs out.
  int SetValue(const char* text);
  int SetValue(int value);
  int SetValue(float value);

  // A number printed the way attributes store it: "%d" or "%f".
  struct NumberText {
    explicit NumberText(int value);
    explicit NumberText(float value);
    // "%f" of the largest float is 46 characters.
    char text[64];
  };

  // Decimal readers shared with the element's attribute getters; a null text reads as 0.
  static int ReadInt(const char* text);
  static float ReadFloat(const char* text);

 private:
  friend class IXML_Node;
  // Takes ownership of new[] texts read by the element's parser (capacity at most INT32_MAX).
  void Adopt(char* name, char* value, size_t capacity);
  // Copies text into the value buffer, growing it only when too small; throws std::bad_alloc.
  void StoreValue(const char* text);

  char* name_ = nullptr;
  char* value_ = nullptr;
  int32_t valueCapacity_ = 0;
};
