/*
 * Turns a list of typed entries into a module's XML and carries received parameters to the live
 * values behind them. Subclasses fill the list through the Add methods; ToXml then calls every
 * getter, while SetParam finds one entry by name, reads the value by its kind and calls the
 * setter. Getters and setters are called without a test for empty ones, which would throw
 * std::bad_function_call, so each entry needs the pair that fits its kind.
 */
#include "core/TableConfigModule.h"

#include <cstring>

#include "core/ConfigPar.h"
#include "foundation/IXML_Node.h"

TableConfigModule::TableConfigModule(const char* name, const char* subType) : ConfigModule(name, subType, true) {
  SetRestartNeeded(false);
}

// Wraps a constant list as a callback, so that fixed and computed choices share one field; the
// lambda owns its copy.
TableConfigModule::ChoicesGet TableConfigModule::Fixed(std::vector<std::string> values) {
  return [values] { return values; };
}

void TableConfigModule::AddInt(const char* name, int def, int min, int max, int level, IntGet get, IntSet set) {
  Entry entry;
  entry.name = name;
  entry.kind = Kind::kInt;
  entry.level = level;
  entry.def = def;
  entry.min = min;
  entry.fixedMax = max;
  entry.getInt = std::move(get);
  entry.setInt = std::move(set);
  entries_.push_back(std::move(entry));
}

void TableConfigModule::AddIntDynamicMax(const char* name, int def, int min, std::function<int()> max, int level,
                                         IntGet get, IntSet set) {
  // The 0 is a filler that MaxOf ignores once max is set. back() is the entry AddInt has just
  // appended.
  AddInt(name, def, min, 0, level, std::move(get), std::move(set));
  entries_.back().max = std::move(max);
}

void TableConfigModule::AddFloat(const char* name, float def, float min, float max, int level, FloatGet get,
                                 FloatSet set) {
  Entry entry;
  entry.name = name;
  entry.kind = Kind::kFloat;
  entry.level = level;
  entry.def = def;
  entry.min = min;
  entry.fixedMax = max;
  entry.getFloat = std::move(get);
  entry.setFloat = std::move(set);
  entries_.push_back(std::move(entry));
}

void TableConfigModule::AddBool(const char* name, bool def, int level, BoolGet get, BoolSet set) {
  Entry entry;
  entry.name = name;
  entry.kind = Kind::kBool;
  entry.level = level;
  entry.def = def ? 1 : 0;
  entry.getBool = std::move(get);
  entry.setBool = std::move(set);
  entries_.push_back(std::move(entry));
}

void TableConfigModule::AddString(const char* name, const char* def, int level, TextGet get, TextSet set,
                                  size_t maxLength, ChoicesGet choices) {
  Entry entry;
  entry.name = name;
  entry.kind = Kind::kString;
  entry.level = level;
  // Building a std::string from a null pointer is undefined, so null becomes an empty default.
  entry.defText = def ? def : "";
  entry.maxLength = maxLength;
  entry.getText = std::move(get);
  entry.setText = std::move(set);
  entry.choices = std::move(choices);
  entries_.push_back(std::move(entry));
}

// Names match by exact case, and of two equal names the first entry wins. The pointer goes into
// entries_, so a later Add call may invalidate it.
const TableConfigModule::Entry* TableConfigModule::Find(const char* name) const {
  if (!name) return nullptr;
  for (const Entry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// A computed maximum is asked for at each call, so it may differ between a write and a later read.
// A double holds INT_MAX exactly, so casting back to int loses nothing.
double TableConfigModule::MaxOf(const Entry& entry) const { return entry.max ? entry.max() : entry.fixedMax; }

// Ignores its argument and writes the whole table, or returns null when there is no header node.
IXML_Node* TableConfigModule::ToXml(bool) {
  IXML_Node* node = BuildHeader();
  if (!node) return nullptr;
  for (const Entry& e : entries_) {
    const char* name = e.name.c_str();
    IXML_Node* par = nullptr;
    switch (e.kind) {
      case Kind::kInt:
        par = MakeIntPar(name, e.getInt(), static_cast<int>(e.def), static_cast<int>(e.min),
                         static_cast<int>(MaxOf(e)), e.level);
        break;
      case Kind::kFloat:
        par = MakeFloatPar(name, e.getFloat(), static_cast<float>(e.def), static_cast<float>(e.min),
                           static_cast<float>(MaxOf(e)), e.level);
        break;
      case Kind::kBool: par = MakeBoolPar(name, e.getBool(), e.def != 0, e.level); break;
      case Kind::kString: {
        std::string value = e.getText();
        // An entry without a choices callback is written as a plain string.
        par = e.choices ? MakeChoiceParFromList(name, value.c_str(), e.defText.c_str(), e.choices(), e.level)
                        : MakeStringPar(name, value.c_str(), e.defText.c_str(), e.level);
        break;
      }
    }
    node->AddChild(par);
  }
  return node;
}

void TableConfigModule::SetParam(const char* name, IXML_Node* par) {
  const Entry* e = Find(name);
  // A name outside the table is left to the base class.
  if (!e) return ConfigModule::SetParam(name, par);
  switch (e->kind) {
    case Kind::kInt:
      e->setInt(ReadParInt(par, static_cast<int>(e->def), static_cast<int>(e->min), static_cast<int>(MaxOf(*e))));
      break;
    case Kind::kFloat:
      e->setFloat(ReadParFloat(par, static_cast<float>(e->def), static_cast<float>(e->min),
                               static_cast<float>(MaxOf(*e))));
      break;
    case Kind::kBool: e->setBool(ReadParBool(par)); break;
    case Kind::kString: e->setText(ReadParString(par)); break;
  }
}

// An empty result means no objection. Only text entries with a limit are tested; numbers meet
// their range in SetParam. strlen counts bytes: with a limit of 64, 64 bytes pass and 65 do not,
// and a two-byte UTF-8 letter counts twice.
std::string TableConfigModule::CheckValue(const char* name, const char* text) {
  const Entry* e = Find(name);
  if (e && e->kind == Kind::kString && e->maxLength > 0 && text && std::strlen(text) > e->maxLength)
    return "longer than " + std::to_string(e->maxLength) + " characters";
  return std::string();
}
