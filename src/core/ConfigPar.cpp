/*
 * Builds, searches, changes and reads "Par" elements, whose values are all kept as attribute text.
 * The builders end in NewPar and add the range or choice list afterwards. Every change, whatever
 * its value form, is turned into text and goes through UpdateParFromText, which checks it twice,
 * first against the form it was sent as and then against the Par's own Type, and hands the
 * accepted text to StoreVal. The Read functions go straight to Val and apply the caller's range
 * instead of the one in the element. Nothing here keeps state between calls.
 */
#include "core/ConfigPar.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

// Shared base of the builders. It gives null when the element cannot be created, which is why
// callers test the result before adding further attributes. The value is written as given; it is
// not held to a range at this point.
IXML_Node* NewPar(const char* name, const char* value, const char* def, int level, const char* type) {
  IXML_Node* par = CreateXMLNode("Par", nullptr);
  if (!par) return nullptr;
  par->SetAttribute("Var", name);
  par->SetAttribute("Val", value);
  par->SetAttribute("Level", level);
  par->SetAttribute("Default", def);
  par->SetAttribute("Current", "");
  par->SetAttribute("Type", type);
  return par;
}

// Gives six decimals, so 0.1f becomes "0.100000". Since changes are detected on this text, two
// floats that differ only beyond the sixth decimal count as the same value.
std::string FloatText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

const char* Attr(IXML_Node* node, const char* name) { return node ? node->GetAttributeStringRef(name) : nullptr; }

// Null counts as an empty text, so storing "" in a Par without Val is no change.
bool Equal(const char* a, const char* b) { return std::string(a ? a : "") == std::string(b ? b : ""); }

// Writes Val when its text changes.
int StoreVal(IXML_Node* par, const std::string& text) {
  // The texts are compared, not the numbers: a Float Par holding "5.0" that receives 5 is
  // rewritten as "5.000000" and reported as changed.
  if (Equal(Attr(par, "Val"), text.c_str())) return kParUnchanged;
  par->SetAttribute("Val", text.c_str());
  return kParChanged;
}

// Walks the list one ";" at a time. For "Low;High" the first item ends at index 3, the next starts
// at 4 and runs to the end because no further separator is found. An empty list is one empty item,
// which no non-empty text matches.
bool InPossibleValues(const char* possible, const char* text) {
  std::string list = possible;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(';', start);
    std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (strcasecmp(item.c_str(), text) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

IXML_Node* MakeIntPar(const char* name, int value, int def, int min, int max, int level) {
  IXML_Node* par = NewPar(name, std::to_string(value).c_str(), std::to_string(def).c_str(), level, "Int");
  if (par) {
    par->SetAttribute("Min", min);
    par->SetAttribute("Max", max);
  }
  return par;
}

IXML_Node* MakeFloatPar(const char* name, float value, float def, float min, float max, int level) {
  IXML_Node* par = NewPar(name, FloatText(value).c_str(), FloatText(def).c_str(), level, "Float");
  if (par) {
    par->SetAttribute("Min", FloatText(min).c_str());
    par->SetAttribute("Max", FloatText(max).c_str());
  }
  return par;
}

IXML_Node* MakeStringPar(const char* name, const char* value, const char* def, int level) {
  return NewPar(name, value ? value : "", def ? def : "", level, "String");
}

// Entries must not contain ";" themselves, since InPossibleValues would split them into separate
// choices. The pointer after the last entry must be null, as it is what ends the loop.
IXML_Node* MakeChoicePar(const char* name, const char* value, const char* def, const char* const* list, int level) {
  IXML_Node* par = MakeStringPar(name, value, def, level);
  if (par && list) {
    std::string joined;
    for (const char* const* item = list; *item; ++item) {
      if (item != list) joined += ";";
      joined += *item;
    }
    par->SetAttribute("PossibleVal", joined.c_str());
  }
  return par;
}

IXML_Node* MakeChoiceParFromList(const char* name, const char* value, const char* def,
                                 const std::vector<std::string>& list, int level) {
  IXML_Node* par = MakeStringPar(name, value, def, level);
  if (par && !list.empty()) {
    std::string joined;
    for (size_t k = 0; k < list.size(); ++k) joined += (k ? ";" : "") + list[k];
    par->SetAttribute("PossibleVal", joined.c_str());
  }
  return par;
}

IXML_Node* MakeBoolPar(const char* name, bool value, bool def, int level) {
  return NewPar(name, value ? "yes" : "no", def ? "yes" : "no", level, "Bool");
}

// Var alone decides the match; a child without Var is passed over. The result still belongs to
// node, so it must not be used after RemovePar has deleted it.
IXML_Node* FindPar(IXML_Node* node, const char* name) {
  if (!node || !name) return nullptr;
  for (int k = 0; k < node->GetNbChilds(); ++k) {
    IXML_Node* child = node->GetChild(k);
    const char* var = Attr(child, "Var");
    if (var && strcasecmp(var, name) == 0) return child;
  }
  return nullptr;
}

int RemovePar(IXML_Node* node, const char* name) {
  IXML_Node* par = FindPar(node, name);
  return par ? node->DeleteChild(par) : 0;
}

// On a match the comma expression stores the value and then returns true. When no word fits,
// *value is left as it was, so callers set it beforehand if they read it regardless.
bool ParseBoolText(const char* text, bool* value) {
  if (!text) return false;
  static const char* const kTrue[] = {"yes", "true", "1"};
  static const char* const kFalse[] = {"no", "false", "0"};
  for (const char* word : kTrue) {
    if (strcasecmp(text, word) == 0) return *value = true, true;
  }
  for (const char* word : kFalse) {
    if (strcasecmp(text, word) == 0) return *value = false, true;
  }
  return false;
}

bool ParseIntText(const char* text, long* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so a leftover
  // ERANGE from an earlier call would refuse a good number.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // end == text means that no digits were found at all.
  if (end == text || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Anything left after the blanks refuses the text: "12 " gives 12, while "12x" and "12.5" fail.
  if (*end) return false;
  *value = v;
  return true;
}

bool ParseFloatText(const char* text, double* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  // strtod also accepts words such as "inf" and "nan"; the isfinite test keeps them out, so the
  // clamping and comparisons done by callers work on ordinary numbers. Exponent forms pass: "1e3"
  // is 1000.
  if (end == text || errno == ERANGE || !std::isfinite(v)) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end) return false;
  *value = v;
  return true;
}

// Works in two stages: the text is parsed as receivedType, then converted to the Type of the Par.
// A missing Par is reported as unchanged before the text is looked at, so a bad text for an
// unknown name is not refused. The error text is written only on refusal.
int UpdateParFromText(IXML_Node* par, const char* receivedType, const char* text, std::string* error) {
  std::string ignored;
  std::string& why = error ? *error : ignored;
  if (!par || !receivedType) return kParUnchanged;
  const std::string received = receivedType;
  // The text must fit the type it was sent as.
  bool b = false;
  long l = 0;
  // Carries the value of any Int, Float or Bool input, so the numeric branch below need not know
  // which form was sent.
  double d = 0;
  if (received == "Int") {
    if (!ParseIntText(text, &l)) return why = "not an integer", kParRefused;
    d = static_cast<double>(l);
  } else if (received == "Float") {
    if (!ParseFloatText(text, &d)) return why = "not a number", kParRefused;
  } else if (received == "Bool") {
    if (!ParseBoolText(text, &b)) return why = "not yes or no", kParRefused;
    d = b ? 1 : 0;
  } else if (received != "String") {
    return why = "unknown type", kParRefused;
  } else if (!text) {
    return why = "no value", kParRefused;
  }
  const std::string type = Attr(par, "Type") ? Attr(par, "Type") : "";
  const char* min = Attr(par, "Min");
  const char* max = Attr(par, "Max");
  if (type == "Int" || type == "Float") {
    // A String is tried as a number first and as a yes/no word second, so "yes" sent to an Int Par
    // counts as 1.
    if (received == "String") {
      bool asBool = false;
      if (ParseFloatText(text, &d)) {
      } else if (ParseBoolText(text, &asBool)) {
        d = asBool ? 1 : 0;
      } else {
        return why = "not a number", kParRefused;
      }
    }
    // A bound that is absent or does not parse is skipped. With Min 0 and Max 10, a received 15 is
    // stored as 10. Min is applied last and therefore wins if the two bounds contradict each
    // other.
    double bound = 0;
    if (max && ParseFloatText(max, &bound) && d > bound) d = bound;
    if (min && ParseFloatText(min, &bound) && d < bound) d = bound;
    if (type == "Float") return StoreVal(par, FloatText(d));
    // An Int Par drops the fraction toward zero, after clamping: 7.9 becomes 7 and -7.9 becomes
    // -7. The limits that follow keep the cast to int defined when the Par has no bounds of its
    // own.
    double whole = std::trunc(d);
    if (whole > INT_MAX) whole = INT_MAX;
    if (whole < INT_MIN) whole = INT_MIN;
    return StoreVal(par, std::to_string(static_cast<int>(whole)));
  }
  if (type == "Bool") {
    // A String that is no yes/no word may still be a number, where anything but zero means true:
    // "2" gives yes and "0.0" gives no.
    if (received == "String" && !ParseBoolText(text, &b)) {
      if (!ParseFloatText(text, &d)) return why = "not yes or no", kParRefused;
      b = d != 0;
    } else if (received != "Bool" && received != "String") {
      b = d != 0;
    }
    const char* val = Attr(par, "Val");
    const bool old = val && strcasecmp(val, "yes") == 0;
    if (old == b) return kParUnchanged;
    return StoreVal(par, b ? "yes" : "no");
  }
  // Reached for String Pars and for any Type not handled above. An Int or Float is stored with the
  // very text it was sent as, so "007" stays "007".
  if (received == "Bool") return why = "not a text", kParRefused;
  const char* possible = Attr(par, "PossibleVal");
  // An empty text passes even when it is not in the list. The match ignores case but the text is
  // stored as received, so "low" accepted for "Low" is kept as "low".
  if (possible && *text && !InPossibleValues(possible, text)) return why = "not one of " + std::string(possible), kParRefused;
  return StoreVal(par, text);
}

int UpdateParString(IXML_Node* par, const char* text, std::string* error) {
  return UpdateParFromText(par, "String", text, error);
}

// Going through text gives a typed value the same clamping and conversion as a received one.
int UpdateParInt(IXML_Node* par, int value) {
  return UpdateParFromText(par, "Int", std::to_string(value).c_str(), nullptr);
}

int UpdateParFloat(IXML_Node* par, float value) {
  return UpdateParFromText(par, "Float", FloatText(value).c_str(), nullptr);
}

int UpdateParBool(IXML_Node* par, bool value) { return UpdateParFromText(par, "Bool", value ? "yes" : "no", nullptr); }

// FindPar gives null for an unknown name, which comes back as kParUnchanged, so callers cannot
// tell a missing Par from an equal value.
int SetParValString(IXML_Node* node, const char* name, const char* text, std::string* error) {
  return UpdateParString(FindPar(node, name), text, error);
}

int SetParValInt(IXML_Node* node, const char* name, int value) { return UpdateParInt(FindPar(node, name), value); }

int SetParValFloat(IXML_Node* node, const char* name, float value) {
  return UpdateParFloat(FindPar(node, name), value);
}

int SetParValBool(IXML_Node* node, const char* name, bool value) { return UpdateParBool(FindPar(node, name), value); }

// Tries a number, then a yes/no word, then falls back to def, which is clamped as well. With a
// range of 0 to 5, "7.9" gives 5, "3.9" gives 3 and "yes" gives 1.
int ReadParInt(IXML_Node* par, int def, int min, int max) {
  double d = def;
  const char* val = Attr(par, "Val");
  bool b = false;
  if (!ParseFloatText(val, &d)) d = ParseBoolText(val, &b) ? (b ? 1 : 0) : def;
  if (d > max) d = max;
  if (d < min) d = min;
  return static_cast<int>(std::trunc(d));
}

// Unlike ReadParInt this takes no yes/no words: "yes" gives def, held to the range.
float ReadParFloat(IXML_Node* par, float def, float min, float max) {
  double d = def;
  if (!ParseFloatText(Attr(par, "Val"), &d)) d = def;
  if (d > max) d = max;
  if (d < min) d = min;
  return static_cast<float>(d);
}

bool ReadParBool(IXML_Node* par) {
  bool b = false;
  return ParseBoolText(Attr(par, "Val"), &b) && b;
}

std::string ReadParString(IXML_Node* par) {
  const char* val = Attr(par, "Val");
  return val ? val : "";
}
