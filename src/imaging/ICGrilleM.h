// A sampling grid over a lane whose rows are equally spaced in road length along the lane's centre line;
// each row runs across the lane from border to border with a fixed number of points.
#pragma once

#include "imaging/ICGeo.h"
#include "imaging/ICGrille.h"
#include "imaging/ICMasque.h"
#include "imaging/ImagingError.h"

// The metric operations added to the grid interface.
class CGrilleM : public virtual CGrille {
 public:
  virtual double GetDistanceLigne(int k) = 0;
  virtual int GetLigneLimite() = 0;
  virtual int GetLigneDistance(unsigned int* distance, int* row) = 0;
  virtual void TronquerDistance(unsigned int distance) = 0;
};

// A lane and its spacings, the grid description of the constructors that take records by value.
struct GrilleMDescription {
  MasqueSegments mask;
  int rowSpacing;
  int columns;  // column count, or column spacing for the constructor that says so
  int* usefulWidth;
};

class ICGrilleM : public CGrilleM, public ICGrille {
 public:
  static constexpr int kMaxRows = 576;
  static constexpr int kMinColumns = 3;
  // Keeps a lane drawn with absurd spacings from asking for rows of millions of points.
  static constexpr int kMaxColumns = 2048;

  // Throws ImagingError (kBadInput, "error in GrilleM::GrilleM()") when neither a column spacing nor a column count is positive.
  ICGrilleM(CMasque& mask, CGeo& geo, int rowSpacing, int columnSpacing, int columnCount, const int* usefulWidth);
  // The same from records; `columns` is the column count in the first form, the column spacing in the second.
  struct ByColumnSpacing {};
  ICGrilleM(GeoCalibration geo, GrilleMDescription description);
  ICGrilleM(GeoCalibration geo, GrilleMDescription description, ByColumnSpacing);
  ~ICGrilleM() override = default;

  double GetDistanceLigne(int k) override;
  int GetLigneLimite() override;
  int GetLigneDistance(unsigned int* distance, int* row) override;
  void TronquerDistance(unsigned int distance) override;

  // Rebuilds the rows; 0 when the mask has fewer than two segments or no interval could be completed.
  virtual int CalculerGrilleLig();
  int ConstruireGrille() override { return CalculerGrilleLig(); }

  // True when the last construction completed at least one interval of the mask.
  bool EstUtilisable() const { return usable_; }

 private:
  void Initialiser(int rowSpacing, int columnSpacing, int columnCount, const int* usefulWidth);

  ICGeo geo_;
  int columnSpacing_ = 0;
  int columnCount_ = 0;
  int usefulWidth_ = 0;
  std::vector<double> distances_;
  int limit_ = 0;
  bool usable_ = false;
};

// Creates the grid; null (after a non-fatal event) when the spacings describe no grid or the mask gives no
// usable row (no interval completed, a row spacing below 1). Allocation failures reach the caller.
CGrilleM* CGRILLEM_CreateGrilleC(CMasque* mask, CGeo* geo, int rowSpacing, int columnSpacing, int columnCount,
                                 const int* usefulWidth);
int CGRILLEM_CloseGrilleC(CGrilleM* grid);
