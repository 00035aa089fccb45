/*
 * Builds two tables of distinct texts, one for measures and one for lanes, by walking a copy of a
 * measure list once. Index lookups build the text of the queried measure with the same functions
 * that filled the tables, so an exact text search is enough to find it. The tables change only in
 * the constructor, so indexes and returned pointers hold until the object is deleted.
 */
#include "imaging/ICListLabels.h"

#include <algorithm>
#include <cstdio>

#include "imaging/ImagingError.h"
#include "imaging/SceneEventLog.h"

namespace {

void AddOnce(std::vector<std::string>& table, std::string label) {
  if (label.size() > kMaxLabelLength) label.resize(kMaxLabelLength);
  if (std::find(table.begin(), table.end(), label) == table.end()) table.push_back(std::move(label));
}

int IndexOf(const std::vector<std::string>& table, const std::string& label) {
  const auto it = std::find(table.begin(), table.end(), label);
  return it == table.end() ? -1 : static_cast<int>(it - table.begin());
}

// Null for an index outside the table; otherwise the text belongs to the table and dies with it.
const char* Entry(const std::vector<std::string>& table, int i) {
  return i >= 0 && static_cast<size_t>(i) < table.size() ? table[static_cast<size_t>(i)].c_str() : nullptr;
}

}  // namespace

ICListLabels::ICListLabels(MesuresDll::CListMesures& source) {
  int size = 0;
  void* buffer = source.ToBuffer(&size);
  if (buffer == nullptr) throw ImagingError(ImagingError::Kind::kBadInput, "error in ICListLabels::ICListLabels()");
  try {
    ICListMesures copy(static_cast<const void*>(buffer));
    // The copy no longer needs the buffer. Clearing the pointer keeps the handler below from
    // freeing it a second time when a later step throws.
    source.FreeBuffer(buffer);
    buffer = nullptr;
    for (int i = 0; i < copy.GetNbMeasures(); ++i) {
      ICMesure* m = copy.At(i);
      AddOnce(labels_, MeasureLabel(*m));
      AddOnce(laneLabels_, LaneLabel(*m));
    }
  } catch (...) {
    if (buffer != nullptr) source.FreeBuffer(buffer);
    throw;
  }
}

std::string ICListLabels::MeasureLabel(MesuresDll::CMesure& measure) {
  char text[64];
  // A negative sub-lane id means no sub-lane, so the number is left out: type T and subtype S give
  // "T/S", while sub-lane 2 gives "T2/S". snprintf cuts a longer text to 63 characters, in the
  // tables and in lookups alike.
  if (measure.GetSubLaneId() < 0)
    std::snprintf(text, sizeof text, "%s/%s", measure.GetType(), measure.GetSubType());
  else
    std::snprintf(text, sizeof text, "%s%d/%s", measure.GetType(), measure.GetSubLaneId(), measure.GetSubType());
  return text;
}

std::string ICListLabels::LaneLabel(MesuresDll::CMesure& measure) { return std::to_string(measure.GetLaneId()); }

int ICListLabels::GetNbLabels() { return static_cast<int>(labels_.size()); }
const char* ICListLabels::GetLabel(int i) { return Entry(labels_, i); }
int ICListLabels::GetNbLaneLabels() { return static_cast<int>(laneLabels_.size()); }
const char* ICListLabels::GetLaneLabel(int i) { return Entry(laneLabels_, i); }
int ICListLabels::GetLabelIndex(MesuresDll::CMesure* measure) { return FindMeasureLabel(labels_, measure); }
int ICListLabels::GetLaneLabelIndex(MesuresDll::CMesure* measure) { return FindLaneLabel(laneLabels_, measure); }

int FindMeasureLabel(const std::vector<std::string>& labels, MesuresDll::CMesure* measure) {
  return measure == nullptr ? -1 : IndexOf(labels, ICListLabels::MeasureLabel(*measure));
}

int FindLaneLabel(const std::vector<std::string>& labels, MesuresDll::CMesure* measure) {
  return measure == nullptr ? -1 : IndexOf(labels, ICListLabels::LaneLabel(*measure));
}

MesuresDll::CListLabels* CreateCListLabels(MesuresDll::CListMesures* list) {
  if (list == nullptr) return nullptr;
  try {
    return new ICListLabels(*list);
  } catch (const ImagingError&) {
    // The list has more measures than a list buffer holds (ToBuffer logged why).
    SceneEventLog::Mesure(SceneEventLog::kSystemException, "CMesure::CreateCListLabels: list refused");
    return nullptr;
  } catch (...) {
    SceneEventLog::MesureEntryFailed("CreateCListLabels");
    return nullptr;
  }
}

int FreeCListLabels(MesuresDll::CListLabels* labels) {
  // Deleting null does nothing, so a null argument also returns 1.
  delete labels;
  return 1;
}
