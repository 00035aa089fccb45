#include "imaging/VnMesures.h"

#include <cstring>

#include "imaging/ListMesuresBuffer.h"
#include "imaging/SceneEventLog.h"
#include "imaging/TruncToInt.h"

namespace {

// Runs parallel to kLaneMembers, so an entry is added or moved in both: "dx" is index 2 here and
// selects &VnMesuresVoie::dx there.
const char* const kLaneFields[] = {"speedM", "tp", "dx", "dt", "file", "iv", "pres", "cng", "vitMn"};
int32_t VnMesuresVoie::*const kLaneMembers[] = {&VnMesuresVoie::speedM, &VnMesuresVoie::tp,   &VnMesuresVoie::dx,
                                                &VnMesuresVoie::dt,     &VnMesuresVoie::file, &VnMesuresVoie::iv,
                                                &VnMesuresVoie::pres,   &VnMesuresVoie::cng,  &VnMesuresVoie::vitMn};
// FillSub deduces its column count from the name table and from the rows together, so a table of
// another length than its record's rows does not compile.
const char* const kZoneFields[] = {"occM", "stopM", "nStopM", "occPC", "stopPC", "nStopPC"};
const char* const kFileFields[] = {"debFile", "finFile", "File", "Abscence", "wait", "pres"};
// Field 2 of a counting line has no name: no subtype reaches it.
const char* const kLineFields[] = {"q",   "qacc", nullptr, "to", "qc1", "qc2", "qc3",
                                   "qc4", "qc5",  "L",     "h",  "tiv", "vit"};
// Types that go to counting line 0, and the line field each fills.
struct LineShortcut {
  const char* type;
  int field;
};
// The numbers are indexes into kLineFields: "Headway" has 11, which is "tiv".
const LineShortcut kLineShortcuts[] = {{"Count", 1}, {"Occupancy", 3}, {"#C1", 4},
                                       {"#C2", 5},   {"#C3", 6},       {"Headway", 11}};

template <size_t N>
int FieldIndex(const char* const (&names)[N], const char* name) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] != nullptr && std::strcmp(names[i], name) == 0) return static_cast<int>(i);
  return -1;
}

void FillNoValue(int32_t* fields, int n) {
  for (int i = 0; i < n; ++i) fields[i] = kVnMesuresNoValue;
}

VnMesuresVoie* LaneRecord(VnMesures* records, int32_t laneID) {
  for (int32_t i = 0; i < records->nbVoies; ++i)
    if (records->voies[i].laneID == laneID) return &records->voies[i];
  if (records->nbVoies >= kVnMesuresMaxLanes) return nullptr;
  VnMesuresVoie* r = &records->voies[records->nbVoies++];
  r->laneID = laneID;
  for (int32_t VnMesuresVoie::*member : kLaneMembers) r->*member = kVnMesuresNoValue;
  r->nbZones = 0;
  r->nbFiles = 0;
  r->nbLignes = 0;
  // Row 0 is filled here because the shortcuts in Fill write one field of it without going through
  // SubRecord, which fills the rows it appends.
  FillNoValue(r->ligne[0], 13);
  return r;
}

// The row of the sub-record with that id, appended (all fields without value) when missing; null when full.
template <int Rows, int Cols>
int32_t* SubRecord(int32_t& count, int32_t (&ids)[Rows], int32_t (&rows)[Rows][Cols], int32_t id) {
  for (int32_t i = 0; i < count && i < Rows; ++i)
    if (ids[i] == id) return rows[i];
  if (count < 0 || count >= Rows) return nullptr;
  ids[count] = id;
  FillNoValue(rows[count], Cols);
  return rows[count++];
}

// Stores the value in the field its subtype names, of the sub-record keyed by its sub-lane id.
template <int Rows, int Cols>
void FillSub(int32_t& count, int32_t (&ids)[Rows], int32_t (&rows)[Rows][Cols], const char* const (&names)[Cols],
             const ListMesuresItem& item, int32_t value) {
  // Done before the subtype is looked up: an unknown subtype under a new id still takes a row, all
  // of it without value.
  int32_t* row = SubRecord(count, ids, rows, item.subLaneID);
  const int f = FieldIndex(names, item.subtype);
  if (row != nullptr && f >= 0) row[f] = value;
}

void Fill(VnMesuresVoie& r, const ListMesuresItem& item) {
  const int32_t value = TruncToInt(item.value);
  // The plain lane names are tried first. "pres" as a type is therefore the lane's own field,
  // while "pres" as the subtype of an "lf" item is column 5 of a file row.
  int f = FieldIndex(kLaneFields, item.type);
  if (f >= 0) {
    r.*kLaneMembers[f] = value;
    return;
  }
  if (std::strcmp(item.type, "zone") == 0) return FillSub(r.nbZones, r.zoneId, r.zone, kZoneFields, item, value);
  if (std::strcmp(item.type, "lf") == 0) return FillSub(r.nbFiles, r.fileId, r.fileRec, kFileFields, item, value);
  if (std::strcmp(item.type, "ld") == 0) return FillSub(r.nbLignes, r.ligneId, r.ligne, kLineFields, item, value);
  for (const LineShortcut& s : kLineShortcuts) {
    if (std::strcmp(item.type, s.type) == 0) {
      r.nbLignes = 1;
      r.ligneId[0] = 0;
      r.ligne[0][s.field] = value;
      return;
    }
  }
}

}  // namespace

int VN_ListeMesuresToVnMesures(const void* buffer, VnMesures* records) {
  if (buffer == nullptr || records == nullptr) return 0;
  try {
    // A buffer without the mark is refused silently; one that has the mark but cannot be read is
    // also logged. Both leave the records untouched.
    if (ListMesuresBuffer::Magic(buffer) != kListMesuresMagic) return 0;
    if (!ListMesuresBuffer::IsValid(buffer)) {
      SceneEventLog::Mesure(SceneEventLog::kSystemException,
                            "CMesure::VN_ListeMesuresToVnMesures: unreadable list refused");
      return 0;
    }
    // Resetting the count is enough to empty the records, since LaneRecord initialises each lane
    // as it appends it.
    records->nbVoies = 0;
    const int count = ListMesuresBuffer::Count(buffer);
    for (int k = 0; k < count; ++k) {
      const ListMesuresItem item = ListMesuresBuffer::ReadItem(buffer, k);
      VnMesuresVoie* r = LaneRecord(records, item.laneID);
      if (r != nullptr) Fill(*r, item);
    }
    return 1;
  } catch (...) {
    SceneEventLog::MesureEntryFailed("VN_ListeMesuresToVnMesures");
    return 0;
  }
}
