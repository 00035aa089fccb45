// Names the distinct measures ("type/subtype" or "typeSUB/subtype") and the distinct lanes of a measure list,
// each in order of first appearance; built from a copy of the list taken through its list buffer.
#pragma once

#include <string>
#include <vector>

#include "imaging/ICListMesures.h"
#include "imaging/ImagingError.h"

namespace MesuresDll {

class CListLabels {
 public:
  virtual int GetNbLabels() = 0;
  virtual const char* GetLabel(int i) = 0;
  virtual int GetNbLaneLabels() = 0;
  virtual const char* GetLaneLabel(int i) = 0;
  virtual int GetLabelIndex(CMesure* measure) = 0;
  virtual int GetLaneLabelIndex(CMesure* measure) = 0;
  virtual ~CListLabels() = default;
};

}  // namespace MesuresDll

// Longest label text.
constexpr size_t kMaxLabelLength = 255;

class ICListLabels : public MesuresDll::CListLabels {
 public:
  // Throws ImagingError (kBadInput) when the source list cannot be turned into a list buffer.
  explicit ICListLabels(MesuresDll::CListMesures& source);
  ~ICListLabels() override = default;

  int GetNbLabels() override;
  const char* GetLabel(int i) override;
  int GetNbLaneLabels() override;
  const char* GetLaneLabel(int i) override;
  int GetLabelIndex(MesuresDll::CMesure* measure) override;
  int GetLaneLabelIndex(MesuresDll::CMesure* measure) override;

  // The label of a measure and of its lane.
  static std::string MeasureLabel(MesuresDll::CMesure& measure);
  static std::string LaneLabel(MesuresDll::CMesure& measure);

 private:
  std::vector<std::string> labels_;
  std::vector<std::string> laneLabels_;
};

// Index of the measure's label / lane label in a table, -1 when absent or for a null measure.
int FindMeasureLabel(const std::vector<std::string>& labels, MesuresDll::CMesure* measure);
int FindLaneLabel(const std::vector<std::string>& labels, MesuresDll::CMesure* measure);

MesuresDll::CListLabels* CreateCListLabels(MesuresDll::CListMesures* list);
int FreeCListLabels(MesuresDll::CListLabels* labels);
