/*
 * Holds one traffic value per object, merges further values of the same type into it, and
 * translates its unit, aggregation and category codes to texts and back. A value above -1.0 counts
 * as present; the constructor and Cumulate keep the count of merged values in step with that,
 * because the mean uses the count as its weight. The C-style functions at the end work through the
 * CMesure interface, and those that build or read a measure turn exceptions into a logged event
 * and a failure value.
 */
#include "imaging/ICMesure.h"

#include <cstring>
#include <new>

#include "imaging/SceneEventLog.h"
#include "imaging/TruncToInt.h"

namespace {

// A text's position is its code, so entries must keep their places: "M" is code 4.
const char* const kUnitTexts[] = {"", "Kmh", "Sec", "Ms", "M", "Dm", "pc", "Mph", "Foot"};
const char* const kAgregTexts[] = {"Last", "Sum", "Mean", "Max", "Min"};
// Three flags (1 "Tra", 2 "MT", 4 "Sys") and their combinations.
const char* const kCategoryTexts[] = {"", "Tra", "MT", "Tra,MT", "Sys", "Sys,Tra", "Sys,MT", "Sys,MT,Tra"};

template <size_t N>
const char* TextOf(const char* const (&table)[N], int code) {
  return code >= 0 && static_cast<size_t>(code) < N ? table[code] : table[0];
}

// The match is exact and case-sensitive. A combination is found only in the table's own spelling:
// "Sys,Tra" gives 5, while "Tra,Sys" gives the fallback.
template <size_t N>
int CodeOf(const char* const (&table)[N], const char* text, int otherwise) {
  if (text == nullptr) return otherwise;
  for (size_t i = 0; i < N; ++i)
    if (std::strcmp(table[i], text) == 0) return static_cast<int>(i);
  return otherwise;
}

// Runs a getter of a C-style entry point: failure for a null measure, and the event of that entry point
// (then the failure value) when anything throws.
template <typename T, typename F>
T Guarded(const char* entry, MesuresDll::CMesure* measure, T failure, F getter) {
  if (measure == nullptr) return failure;
  try {
    return getter(measure);
  } catch (...) {
    SceneEventLog::MesureEntryFailed(entry);
    return failure;
  }
}

// Texts are cut here as well, because another CMesure class may return longer ones than the buffer
// holds. If the getter throws, the buffer keeps its old content.
int CopyText(const char* entry, MesuresDll::CMesure* measure, char* buffer, bool subtype) {
  if (measure == nullptr || buffer == nullptr) return 0;
  try {
    const char* text = subtype ? measure->GetSubType() : measure->GetType();
    const size_t length = strnlen(text, kMesureNameLength);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
  } catch (...) {
    SceneEventLog::MesureEntryFailed(entry);
    return 0;
  }
}

}  // namespace

void CopyMesureName(char (&slot)[kMesureNameLength + 1], const char* text) {
  // A 20-character text keeps its first 11 characters and the NUL goes to slot[11], the last
  // element. Null gives length 0, which also keeps memcpy from getting a null source.
  const size_t length = text == nullptr ? 0 : strnlen(text, kMesureNameLength);
  if (length > 0) std::memcpy(slot, text, length);
  slot[length] = '\0';
}

// A starting value above -1.0, zero included, counts as the first merged value. Otherwise the
// count starts at 0 and the first Cumulate replaces the value.
ICMesure::ICMesure(int laneID, int subLaneID, const char* type, const char* subtype, int unit, int agregMethod,
                   int category, float value)
    : laneID_(laneID),
      subLaneID_(subLaneID),
      unit_(unit),
      agregMethod_(agregMethod),
      category_(category),
      value_(value),
      valueCount_(value > -1.0f ? 1 : 0) {
  CopyMesureName(type_, type);
  CopyMesureName(subtype_, subtype);
}

// Returns 0 and changes nothing for null or another type. Lane, subtype and unit are not compared,
// so matching them is up to the caller.
int ICMesure::Cumulate(MesuresDll::CMesure* other) {
  if (other == nullptr || !IsType(other->GetType())) return 0;
  const float incoming = other->GetValue();
  if (valueCount_ > 0 && value_ > -1.0f) {
    // A missing value is accepted but skipped, so it neither lowers a sum or minimum nor adds
    // weight to a mean.
    if (incoming <= -1.0f) return 1;
    switch (agregMethod_) {
      case kAgregLast:
        value_ = incoming;
        break;
      case kAgregSum:
        value_ += incoming;
        break;
      case kAgregMax:
        if (incoming > value_) value_ = incoming;
        break;
      case kAgregMin:
        if (incoming < value_) value_ = incoming;
        break;
      default:  // mean, and any unknown code
        // The old mean is weighted by its count: 10 then 20 gives (20 + 10 * 1) / 2 = 15, and 30
        // after that gives (30 + 15 * 2) / 3 = 20. The incoming value weighs one, whatever count
        // its own measure has.
        value_ = (incoming + value_ * static_cast<float>(valueCount_)) / static_cast<float>(valueCount_ + 1);
        break;
    }
    ++valueCount_;
    return 1;
  }
  // With no value held yet, the incoming one is taken as it is, whatever the method. If it is
  // missing too, the count is 0.
  value_ = incoming;
  valueCount_ = incoming > -1.0f ? 1 : 0;
  return 1;
}

int ICMesure::IsType(const char* type) { return type != nullptr && std::strcmp(type, type_) == 0 ? 1 : 0; }
float ICMesure::GetValue() { return value_; }
int ICMesure::GetValueInt() { return TruncToInt(value_); }
int ICMesure::GetUnit() { return unit_; }
int ICMesure::GetLaneId() { return laneID_; }
int ICMesure::GetSubLaneId() { return subLaneID_; }
// Points into this object, so the text must not be used after the measure is freed.
const char* ICMesure::GetType() { return type_; }
const char* ICMesure::GetSubType() { return subtype_; }
int ICMesure::GetCategory() { return category_; }

bool ICMesure::IsSameMeasure(const ICMesure& other) const {
  return laneID_ == other.laneID_ && subLaneID_ == other.subLaneID_ && std::strcmp(type_, other.type_) == 0 &&
         std::strcmp(subtype_, other.subtype_) == 0;
}

const char* ICMesure::UnitText(int code) { return TextOf(kUnitTexts, code); }
const char* ICMesure::AgregMethodText(int code) { return TextOf(kAgregTexts, code); }
const char* ICMesure::CategoryText(int code) { return TextOf(kCategoryTexts, code); }
int ICMesure::UnitCode(const char* text) { return CodeOf(kUnitTexts, text, 0); }
int ICMesure::AgregMethodCode(const char* text) { return CodeOf(kAgregTexts, text, 0); }
int ICMesure::CategoryCode(const char* text) { return CodeOf(kCategoryTexts, text, 1); }

MesuresDll::CMesure* CreateCMesure(int laneID, int subLaneID, const char* type, const char* subtype, int unit,
                                   int agregMethod, int category, float value) {
  try {
    return new ICMesure(laneID, subLaneID, type, subtype, unit, agregMethod, category, value);
  } catch (...) {
    SceneEventLog::MesureEntryFailed("CreateCMesure");
    return nullptr;
  }
}

MesuresDll::CMesure* DuplicateCMesure(MesuresDll::CMesure* measure) {
  if (measure == nullptr) return nullptr;
  try {
    const ICMesure* source = dynamic_cast<const ICMesure*>(measure);
    // The copy includes the value count, so later means keep their weight. A CMesure of another
    // class gives null.
    return source == nullptr ? nullptr : new ICMesure(*source);
  } catch (...) {
    SceneEventLog::MesureEntryFailed("DuplicateCMesure");
    return nullptr;
  }
}

int FreeCMesure(MesuresDll::CMesure* measure) {
  // Null is accepted, since delete ignores it.
  delete measure;
  return 1;
}

float MES_GetValue(MesuresDll::CMesure* m) {
  // The failure value's type sets the return type: -1.0f makes this a float call, -1 makes the
  // following ones int.
  return Guarded("MES_GetValue", m, -1.0f, [](MesuresDll::CMesure* x) { return x->GetValue(); });
}
int MES_GetValueInt(MesuresDll::CMesure* m) {
  return Guarded("MES_GetValueInt", m, -1, [](MesuresDll::CMesure* x) { return x->GetValueInt(); });
}
int MES_GetUnit(MesuresDll::CMesure* m) {
  return Guarded("MES_GetUnit", m, -1, [](MesuresDll::CMesure* x) { return x->GetUnit(); });
}
int MES_GetLaned(MesuresDll::CMesure* m) {
  return Guarded("MES_GetLaned", m, -1, [](MesuresDll::CMesure* x) { return x->GetLaneId(); });
}
int MES_GetSubLaneId(MesuresDll::CMesure* m) {
  return Guarded("MES_GetSubLaneId", m, -1, [](MesuresDll::CMesure* x) { return x->GetSubLaneId(); });
}
int MES_GetCategory(MesuresDll::CMesure* m) {
  return Guarded("MES_GetCategory", m, -1, [](MesuresDll::CMesure* x) { return x->GetCategory(); });
}
int MES_GetTypeMeasure(MesuresDll::CMesure* m, char* buffer) {
  return CopyText("MES_GetTypeMeasure", m, buffer, false);
}
int MES_GetSubTypeMeasure(MesuresDll::CMesure* m, char* buffer) {
  return CopyText("MES_GetSubTypeMeasure", m, buffer, true);
}
