// A pixel grid: a regular lattice over the whole image, or rows laid along a lane mask in pixel lengths.
// The C-style entry points hand out its CGrilleP interface.
#pragma once

#include <cstdint>

#include "imaging/ICGrille.h"
#include "imaging/ICMasque.h"
#include "imaging/ImagingError.h"

// The pixel grid's interface: exactly the grid operations.
class CGrilleP : public virtual CGrille {};

class ICGrilleP : public ICGrille, public CGrilleP {
 public:
  // Most points a pixel grid holds: a mask or size asking for more is refused rather than exhausting memory.
  static constexpr int64_t kMaxPoints = int64_t{1} << 24;

  // Regular grid: height / rowStep rows and width / columnStep columns, point (i, j) = (i * rowStep, j * columnStep).
  // Throws ImagingError (kBadInput, "error in ICGrilleP::ICGrilleP()") for a step below 1, a negative size or more than kMaxPoints points.
  ICGrilleP(int rowStep, int columnStep, int height, int width);
  // Grids over a copy of a mask; any failure throws ImagingError (kBadInput, "error in ICGrilleP::ICGrilleP()").
  ICGrilleP(CMasque& mask, int rowStep, int columnStep);
  ICGrilleP(CMasque& mask, int rowStep, int minRows, int maxRows, int columnCount);
  ICGrilleP(MasqueSegments mask, int rowStep, int columnStep);
  ~ICGrilleP() override = default;

  int ConstruireGrille() override;
  // Recomputes the regular grid for a new size with the current steps.
  void Redimensionner(int height, int width);

  // Row and column counts of the grid over the mask, from the first and last segments.
  void CalculerDimensions();
  // Fills the rows between the first and the last segment.
  void RemplirGrille();
  // Rows along the mask's centre line, spaced in pixel length, between minRows and maxRows rows.
  int creerGrille(const int* minRows, const int* maxRows);
  // The centre-line length and the row count and step that follow from it.
  int calculerDimGrille(const int* minRows, const int* maxRows);

 private:
  void RemplirReguliere();
  // Copies the mask (a CMasque or a lane description) and builds the rows; any failure throws the
  // constructors' ImagingError.
  template <typename Source>
  void ConstruireSurMasque(Source& mask, int rowStep, int columnStep);

  int height_ = 0;
  int width_ = 0;
  int rowCount_ = 0;
  int columnCount_ = 0;
};

// Null (after a non-fatal event) for steps below 1, a negative size or too many points; allocation failures
// reach the caller.
CGrilleP* CGRILLEP_CreateGrilleC(int rowStep, int columnStep, int height, int width);
CGrilleP* CGRILLEP_CreateGrilleMasqueC(CMasque* mask, int rowStep, int columnStep);
CGrilleP* CGRILLEP_CreateGrilleMasqueExC(CMasque* mask, int rowStep, int minRows, int maxRows, int columnCount);
int CGRILLEP_CloseGrilleC(CGrilleP* grid);
