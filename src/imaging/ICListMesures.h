// An ordered list of owned measures that merges a measure into the same measure (lane, sub-lane, type, subtype)
// or appends a copy; it converts to and from the list buffer and an XML form.
#pragma once

#include <memory>
#include <vector>

#include "imaging/ICMesure.h"
#include "imaging/ImagingError.h"

namespace MesuresDll {

class CListMesures {
 public:
  virtual int GetNbMeasures() = 0;
  virtual int AddMeasures(CListMesures* other) = 0;
  virtual int CumulMeasure(CMesure* measure) = 0;
  virtual CMesure* GetMeasure(int index) = 0;
  virtual CMesure* GetMeasureEx(const char* type, const char* subtype, int laneID, int subLaneID) = 0;
  virtual void FreeBuffer(void* buffer) = 0;
  virtual void* ToBuffer(int* size) = 0;
  virtual char* ToXml() = 0;
  virtual void FreeText(char* text) = 0;
  virtual ~CListMesures() = default;
};

}  // namespace MesuresDll

class ICListMesures : public MesuresDll::CListMesures {
 public:
  ICListMesures() = default;
  // From a list buffer; throws ImagingError (kBadInput) when the buffer fails ListMesuresBuffer::IsValid.
  explicit ICListMesures(const void* buffer);
  // From the XML form; throws ImagingError (kBadInput) when the text is not one XML element.
  struct FromXml {};
  ICListMesures(FromXml, const char* xml);
  ICListMesures(const ICListMesures&) = delete;
  ICListMesures& operator=(const ICListMesures&) = delete;
  ~ICListMesures() override = default;

  int GetNbMeasures() override;
  int AddMeasures(MesuresDll::CListMesures* other) override;
  int CumulMeasure(MesuresDll::CMesure* measure) override;
  MesuresDll::CMesure* GetMeasure(int index) override;
  MesuresDll::CMesure* GetMeasureEx(const char* type, const char* subtype, int laneID, int subLaneID) override;
  void FreeBuffer(void* buffer) override;
  // A new buffer (free with FreeBuffer); null, with *size 0, for a list of more than 256 measures.
  void* ToBuffer(int* size) override;
  char* ToXml() override;
  void FreeText(char* text) override;

  // The measure at index without copying; null when out of range.
  ICMesure* At(int index) const;

 private:
  std::vector<std::unique_ptr<ICMesure>> measures_;
};

// C-style entry points of the measure lists (module "Mesure" of the event log). A buffer or text that
// cannot be read gives null and a non-fatal event.
MesuresDll::CListMesures* CreateCListMesures(MesuresDll::CListMesures* list);
MesuresDll::CListMesures* CreateCListMesuresEx(const void* buffer);
MesuresDll::CListMesures* CreateCListMesuresEx2(const char* xml);
int FreeCListMesures(MesuresDll::CListMesures* list);
int GetListMesuresBufferSize(const void* buffer);
int GetListMesuresMaxBufferSize();
int InitListMesuresBuffer(void* buffer);
int VN_CopyListMesures(const void* source, void* destination);
// A new buffer from the C allocator (release with free), sized to its data.
void* VN_DuplicateListMesures(const void* buffer);
int MES_CumulMeasureToList(MesuresDll::CListMesures* list, MesuresDll::CMesure* measure);
int MES_GetNbMeasuresInList(MesuresDll::CListMesures* list);
// Copies the fields of measure index into the non-null outputs (type buffers of at least 12 bytes).
int MES_GetMeasureInList(MesuresDll::CListMesures* list, int index, char* type, char* subtype, int* laneID,
                         int* subLaneID, int* unit, int* category, float* value);
MesuresDll::CMesure* MES_GetMeasureInListEx(MesuresDll::CListMesures* list, const char* type, const char* subtype,
                                            int laneID, int subLaneID);
MesuresDll::CMesure* MES_GetMeasureInListEx1(MesuresDll::CListMesures* list, int index);

// The 48-byte item of a measure as a list buffer stores it: its size, a new copy (free with FreeMesureItem;
// null for a null measure) and its release.
int GetMesureItemSize();
void* CreateMesureItem(MesuresDll::CMesure* measure);
void FreeMesureItem(void* item);
// 1 when both are the same measure (lane, sub-lane, type and subtype), else 0.
int IsSameMesure(MesuresDll::CMesure* a, MesuresDll::CMesure* b);
