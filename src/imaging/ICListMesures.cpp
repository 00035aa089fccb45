/*
 * Keeps measures as a list of owned objects and converts it to and from a flat buffer and XML
 * text. Merging looks for the same measure and either accumulates into it or appends a copy, while
 * the two loading constructors append every entry as it stands. Copying a whole list goes through
 * the buffer: ToBuffer writes it, the buffer constructor reads it, and the list that made the
 * buffer frees it. The entry points that build, read or merge lists catch exceptions, log an event
 * and return null or 0.
 */
#include "imaging/ICListMesures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "imaging/ImagingError.h"
#include "imaging/ListMesuresBuffer.h"
#include "imaging/SceneEventLog.h"

// XML form: root "CListMesures" with one "Mesure" child per measure, attributes in this order:
// type, subtype, laneID, subLaneID (decimal), agregMethod, unit, category (code texts), value ("%.02f").
// Reading takes every child of the root whatever its name; a missing text attribute reads as empty and a
// missing value as "no value".

namespace {

const char kBadBuffer[] = "bad list buffer";
const char kBadXml[] = "bad list text";

// Null both for a null list and for a CListMesures of another class, since the cast checks the
// real type.
ICListMesures* AsList(MesuresDll::CListMesures* list) { return dynamic_cast<ICListMesures*>(list); }

void RefusedInput(const char* entry) {
  char text[96];
  std::snprintf(text, sizeof text, "CMesure::%s: unreadable list refused", entry);
  SceneEventLog::Mesure(SceneEventLog::kSystemException, text);
}

// Runs a list-building entry point: refused input gives null and a non-fatal event, anything else the
// entry point's fatal event.
template <typename F>
MesuresDll::CListMesures* BuildList(const char* entry, F build) {
  try {
    return build();
  } catch (const ImagingError& error) {
    // Refused input is told apart from every other failure: it is not fatal.
    if (error.kind() == ImagingError::Kind::kBadInput) {
      RefusedInput(entry);
      return nullptr;
    }
    SceneEventLog::MesureEntryFailed(entry);
  } catch (...) {
    SceneEventLog::MesureEntryFailed(entry);
  }
  return nullptr;
}

}  // namespace

ICListMesures::ICListMesures(const void* buffer) {
  // Validation comes before Count and ReadItem, so a refused buffer is never walked and no measure
  // is created from it.
  if (!ListMesuresBuffer::IsValid(buffer)) throw ImagingError(ImagingError::Kind::kBadInput, kBadBuffer);
  const int count = ListMesuresBuffer::Count(buffer);
  measures_.reserve(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    const ListMesuresItem item = ListMesuresBuffer::ReadItem(buffer, k);
    measures_.push_back(std::make_unique<ICMesure>(item.laneID, item.subLaneID, item.type, item.subtype, item.unit,
                                                   item.agregMethod, item.category, item.value));
  }
}

ICListMesures::ICListMesures(FromXml, const char* xml) {
  IXML_Node* root = ImportXMLNode(xml);
  if (root == nullptr) throw ImagingError(ImagingError::Kind::kBadInput, kBadXml);
  // The node tree is held by a raw pointer, so it is released by hand on both paths. Measures
  // already built are released by the vector when the constructor throws.
  try {
    const int n = root->GetNbChilds();
    for (int i = 0; i < n; ++i) {
      IXML_Node* child = root->GetChild(i);
      const char* valueText = child->GetAttributeStringRef("value");
      // A missing attribute gives -1. A text that is present but not a number gives 0, because
      // strtod returns 0 when it converts nothing.
      const float value = valueText != nullptr ? static_cast<float>(std::strtod(valueText, nullptr)) : -1.0f;
      measures_.push_back(std::make_unique<ICMesure>(
          child->GetAttributeInt("laneID"), child->GetAttributeInt("subLaneID"), child->GetAttributeStringRef("type"),
          child->GetAttributeStringRef("subtype"), ICMesure::UnitCode(child->GetAttributeStringRef("unit")),
          ICMesure::AgregMethodCode(child->GetAttributeStringRef("agregMethod")),
          ICMesure::CategoryCode(child->GetAttributeStringRef("category")), value));
    }
  } catch (...) {
    DeleteXMLNode(root);
    throw;
  }
  DeleteXMLNode(root);
}

int ICListMesures::GetNbMeasures() { return static_cast<int>(measures_.size()); }

ICMesure* ICListMesures::At(int index) const {
  return index >= 0 && static_cast<size_t>(index) < measures_.size() ? measures_[static_cast<size_t>(index)].get()
                                                                     : nullptr;
}

int ICListMesures::AddMeasures(MesuresDll::CListMesures* other) {
  if (other == nullptr || other == this) {
    if (other == this) {
      // Merging a list into itself: take a snapshot first so the loop does not see its own appends.
      std::vector<ICMesure> copies;
      for (const auto& m : measures_) copies.push_back(*m);
      for (ICMesure& m : copies) CumulMeasure(&m);
    }
    return 1;
  }
  // The count is read once, before merging. GetMeasure hands over a new object, so the unique_ptr
  // must free it after CumulMeasure has accumulated or copied it.
  const int n = other->GetNbMeasures();
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<MesuresDll::CMesure> copy(other->GetMeasure(i));
    if (copy) CumulMeasure(copy.get());
  }
  return 1;
}

// Searches from the front and merges into the first match, so a list filled only through here
// holds each measure once; entries loaded from a buffer or XML may still repeat. A null measure,
// or one of another class, is ignored and still returns 1, so the result does not tell whether the
// list changed.
int ICListMesures::CumulMeasure(MesuresDll::CMesure* measure) {
  const ICMesure* incoming = dynamic_cast<const ICMesure*>(measure);
  if (incoming == nullptr) return 1;
  for (auto& m : measures_) {
    if (m->IsSameMeasure(*incoming)) {
      m->Cumulate(measure);
      return 1;
    }
  }
  measures_.push_back(std::make_unique<ICMesure>(*incoming));
  return 1;
}

// The caller owns the returned copy and must delete it; changing it leaves the list as it was.
MesuresDll::CMesure* ICListMesures::GetMeasure(int index) {
  const ICMesure* m = At(index);
  return m == nullptr ? nullptr : new ICMesure(*m);
}

// Returns a copy of the first measure that passes every filter. A null subtype and a negative lane
// or sub-lane id match anything: lane 2 with sub-lane -1 finds the first measure of that type in
// lane 2, whatever its sub-lane. Measures without a sub-lane therefore cannot be asked for on
// their own. A null type finds nothing.
MesuresDll::CMesure* ICListMesures::GetMeasureEx(const char* type, const char* subtype, int laneID, int subLaneID) {
  if (type == nullptr) return nullptr;
  for (const auto& m : measures_) {
    if (std::strcmp(m->GetType(), type) != 0) continue;
    if (subtype != nullptr && std::strcmp(m->GetSubType(), subtype) != 0) continue;
    if (laneID >= 0 && m->GetLaneId() != laneID) continue;
    if (subLaneID >= 0 && m->GetSubLaneId() != subLaneID) continue;
    return new ICMesure(*m);
  }
  return nullptr;
}

// Pairs with the calloc in ToBuffer; the two must keep using the same allocator.
void ICListMesures::FreeBuffer(void* buffer) { std::free(buffer); }

void* ICListMesures::ToBuffer(int* size) {
  const size_t n = measures_.size();
  // Tested before the casts to int below, so the size arithmetic works on a count within the
  // limit.
  if (n > static_cast<size_t>(kListMesuresMaxItems)) {
    if (size != nullptr) *size = 0;
    char text[96];
    std::snprintf(text, sizeof text, "CMesure::ToBuffer: %zu measures, a list buffer holds at most %d", n,
                  kListMesuresMaxItems);
    SceneEventLog::Mesure(SceneEventLog::kSystemException, text);
    return nullptr;
  }
  // With 48-byte items, three measures give dataSize 3 * 48 = 144, and the items sit at offsets 0,
  // 48 and 96 of the data area.
  const int dataSize = static_cast<int>(n) * kListMesuresItemSize;
  const int total = kListMesuresHeaderSize + dataSize;
  void* buffer = std::calloc(1, static_cast<size_t>(total));
  if (buffer == nullptr) throw std::bad_alloc();
  // The data size is written both as the used size and as the maximum, so VN_CopyListMesures will
  // not later accept a larger list into this buffer.
  ListMesuresBuffer::WriteHeader(buffer, static_cast<int32_t>(n), dataSize, dataSize);
  for (size_t k = 0; k < n; ++k) {
    const ListMesuresItem item = ListMesuresBuffer::ItemOf(*measures_[k]);
    const int32_t offset = static_cast<int32_t>(k) * kListMesuresItemSize;
    ListMesuresBuffer::WriteOffset(buffer, static_cast<int>(k), offset);
    ListMesuresBuffer::WriteItem(buffer, offset, item);
  }
  if (size != nullptr) *size = total;
  return buffer;
}

char* ICListMesures::ToXml() {
  IXML_Node* root = CreateXMLNode("CListMesures", nullptr);
  if (root == nullptr) throw std::bad_alloc();
  for (const auto& m : measures_) {
    IXML_Node* child = CreateXMLNode("Mesure", nullptr);
    // Once AddChild succeeds the root owns the child and deleting the root frees both. Until then
    // the child needs its own delete.
    if (child == nullptr || root->AddChild(child) == 0) {
      DeleteXMLNode(child);
      DeleteXMLNode(root);
      throw std::bad_alloc();
    }
    char value[64];
    // Only two decimals survive a round trip: 3.14159 is written as "3.14". A value of -1 becomes
    // "-1.00" and reads back as -1, so "no value" is preserved.
    std::snprintf(value, sizeof value, "%.02f", static_cast<double>(m->GetValue()));
    child->SetAttribute("type", m->GetType());
    child->SetAttribute("subtype", m->GetSubType());
    child->SetAttribute("laneID", m->GetLaneId());
    child->SetAttribute("subLaneID", m->GetSubLaneId());
    child->SetAttribute("agregMethod", ICMesure::AgregMethodText(m->GetAgregMethod()));
    child->SetAttribute("unit", ICMesure::UnitText(m->GetUnit()));
    child->SetAttribute("category", ICMesure::CategoryText(m->GetCategory()));
    child->SetAttribute("value", value);
  }
  // The text outlives the node tree, which is deleted next; the caller releases the text with
  // FreeText.
  char* text = root->XmlToString();
  DeleteXMLNode(root);
  return text;
}

void ICListMesures::FreeText(char* text) { DeleteXMLBuffer(text); }

MesuresDll::CListMesures* CreateCListMesures(MesuresDll::CListMesures* list) {
  return BuildList("CreateCListMesures", [list]() -> MesuresDll::CListMesures* {
    if (list == nullptr) return new ICListMesures();
    int size = 0;
    void* buffer = list->ToBuffer(&size);
    // ICListMesures::ToBuffer has already logged the oversized list, so returning null here,
    // without throwing, avoids a second event.
    if (buffer == nullptr) return nullptr;
    try {
      ICListMesures* copy = new ICListMesures(static_cast<const void*>(buffer));
      // The buffer goes back to the list that made it, because another CListMesures class may use
      // a different allocator.
      list->FreeBuffer(buffer);
      return copy;
    } catch (...) {
      list->FreeBuffer(buffer);
      throw;
    }
  });
}

MesuresDll::CListMesures* CreateCListMesuresEx(const void* buffer) {
  return BuildList("CreateCListMesuresEx", [buffer]() -> MesuresDll::CListMesures* {
    // Null asks for an empty list and is not treated as refused input; only a real buffer is
    // validated. The XML entry point below follows the same rule.
    return buffer == nullptr ? new ICListMesures() : new ICListMesures(buffer);
  });
}

MesuresDll::CListMesures* CreateCListMesuresEx2(const char* xml) {
  return BuildList("CreateCListMesuresEx2", [xml]() -> MesuresDll::CListMesures* {
    return xml == nullptr ? new ICListMesures() : new ICListMesures(ICListMesures::FromXml{}, xml);
  });
}

int FreeCListMesures(MesuresDll::CListMesures* list) {
  delete list;
  return 1;
}

// Looks at the header alone, so a nonzero result does not prove that the items are readable. The
// range test comes before the addition, which keeps the sum from overflowing on a corrupt size.
int GetListMesuresBufferSize(const void* buffer) {
  if (buffer == nullptr || ListMesuresBuffer::Magic(buffer) != kListMesuresMagic) return 0;
  const int32_t dataSize = ListMesuresBuffer::DataSize(buffer);
  if (dataSize < 0 || dataSize > kListMesuresMaxDataSize) return 0;
  return dataSize + kListMesuresHeaderSize;
}

int GetListMesuresMaxBufferSize() { return kListMesuresHeaderSize + kListMesuresMaxDataSize; }

// Declares the full capacity without knowing the real one, so the caller must supply at least
// GetListMesuresMaxBufferSize() bytes: VN_CopyListMesures later relies on the recorded maximum.
int InitListMesuresBuffer(void* buffer) {
  if (buffer == nullptr) return 0;
  ListMesuresBuffer::WriteHeader(buffer, 0, 0, kListMesuresMaxDataSize);
  return 1;
}

// The destination must already carry a header, for example from InitListMesuresBuffer, since its
// magic and maximum size are read before anything is written. A source without the magic is
// refused silently; one with the magic but failing validation also logs an event.
int VN_CopyListMesures(const void* source, void* destination) {
  if (source == nullptr || destination == nullptr) return 0;
  try {
    if (ListMesuresBuffer::Magic(destination) != kListMesuresMagic) return 0;
    if (!ListMesuresBuffer::IsValid(source)) {
      if (ListMesuresBuffer::Magic(source) == kListMesuresMagic) RefusedInput("VN_CopyListMesures");
      return 0;
    }
    const int32_t maxSize = ListMesuresBuffer::MaxDataSize(destination);
    const int32_t dataSize = ListMesuresBuffer::DataSize(source);
    // Data sizes are compared, without headers: a destination made for two items has room for 96
    // bytes, so a three-item source of 144 bytes is refused and the destination stays unchanged.
    if (maxSize < dataSize) {
      char text[128];
      std::snprintf(text, sizeof text, "VN_CopyListMesures: buffer size overflow (size max=%d < buffer size=%d",
                    static_cast<int>(maxSize), static_cast<int>(dataSize));
      SceneEventLog::Mesure(0, text);
      return 0;
    }
    ListMesuresBuffer::CopyContent(source, destination);
    return 1;
  } catch (...) {
    SceneEventLog::MesureEntryFailed("VN_CopyListMesures");
    return 0;
  }
}

void* VN_DuplicateListMesures(const void* buffer) {
  if (buffer == nullptr || ListMesuresBuffer::Magic(buffer) != kListMesuresMagic) return nullptr;
  if (!ListMesuresBuffer::IsValid(buffer)) {
    RefusedInput("VN_DuplicateListMesures");
    return nullptr;
  }
  const int32_t dataSize = ListMesuresBuffer::DataSize(buffer);
  void* copy = std::calloc(1, static_cast<size_t>(kListMesuresHeaderSize + dataSize));
  // A failed allocation gives null without an event, unlike ToBuffer, which throws.
  if (copy == nullptr) return nullptr;
  ListMesuresBuffer::WriteHeader(copy, 0, 0, dataSize);
  ListMesuresBuffer::CopyContent(buffer, copy);
  return copy;
}

int MES_CumulMeasureToList(MesuresDll::CListMesures* list, MesuresDll::CMesure* measure) {
  if (list == nullptr) return 0;
  try {
    // With an ICListMesures a null measure still yields 1; 0 is left for a null list or a caught
    // exception.
    return list->CumulMeasure(measure);
  } catch (...) {
    SceneEventLog::MesureEntryFailed("MES_CumulMeasureToList");
    return 0;
  }
}

int MES_GetNbMeasuresInList(MesuresDll::CListMesures* list) {
  if (list == nullptr) return 0;
  try {
    return list->GetNbMeasures();
  } catch (...) {
    SceneEventLog::MesureEntryFailed("MES_GetNbMeasuresInList");
    return 0;
  }
}

int MES_GetMeasureInList(MesuresDll::CListMesures* list, int index, char* type, char* subtype, int* laneID,
                         int* subLaneID, int* unit, int* category, float* value) {
  // At belongs to ICListMesures and not to the interface, so a list of another class gives 0. In
  // return the fields are read in place, without the copy that GetMeasure would allocate.
  ICListMesures* own = AsList(list);
  if (own == nullptr) return 0;
  try {
    ICMesure* m = own->At(index);
    if (m == nullptr) return 0;
    if (type != nullptr) MES_GetTypeMeasure(m, type);
    if (subtype != nullptr) MES_GetSubTypeMeasure(m, subtype);
    if (laneID != nullptr) *laneID = m->GetLaneId();
    if (subLaneID != nullptr) *subLaneID = m->GetSubLaneId();
    if (unit != nullptr) *unit = m->GetUnit();
    if (category != nullptr) *category = m->GetCategory();
    if (value != nullptr) *value = m->GetValue();
    return 1;
  } catch (...) {
    SceneEventLog::MesureEntryFailed("MES_GetMeasureInList");
    return 0;
  }
}

MesuresDll::CMesure* MES_GetMeasureInListEx(MesuresDll::CListMesures* list, const char* type, const char* subtype,
                                            int laneID, int subLaneID) {
  if (list == nullptr) return nullptr;
  try {
    return list->GetMeasureEx(type, subtype, laneID, subLaneID);
  } catch (...) {
    SceneEventLog::MesureEntryFailed("MES_GetMeasureInListEx");
    return nullptr;
  }
}

// The result is a copy owned by the caller; null stands for a null list, an index out of range or
// a caught exception.
MesuresDll::CMesure* MES_GetMeasureInListEx1(MesuresDll::CListMesures* list, int index) {
  if (list == nullptr) return nullptr;
  try {
    return list->GetMeasure(index);
  } catch (...) {
    SceneEventLog::MesureEntryFailed("MES_GetMeasureInListEx1");
    return nullptr;
  }
}

int GetMesureItemSize() { return kListMesuresItemSize; }

// Null also for a measure of another class or a failed allocation. The item is independent of the
// measure once encoded.
void* CreateMesureItem(MesuresDll::CMesure* measure) {
  ICMesure* m = dynamic_cast<ICMesure*>(measure);
  if (m == nullptr) return nullptr;
  void* item = std::malloc(kListMesuresItemSize);
  if (item != nullptr) ListMesuresBuffer::EncodeItem(item, ListMesuresBuffer::ItemOf(*m));
  return item;
}

void FreeMesureItem(void* item) { std::free(item); }

// A null or a measure of another class on either side gives 0, even when both are null. Values
// play no part in the test.
int IsSameMesure(MesuresDll::CMesure* a, MesuresDll::CMesure* b) {
  const ICMesure* x = dynamic_cast<const ICMesure*>(a);
  const ICMesure* y = dynamic_cast<const ICMesure*>(b);
  return x != nullptr && y != nullptr && x->IsSameMeasure(*y) ? 1 : 0;
}
