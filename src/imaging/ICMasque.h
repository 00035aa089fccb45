// The image outline of one traffic lane: cross-lane segments ordered from the near end (index 0) to the far end.
// Metric operations take a calibration; every change of a segment end drops the cached outline polygon.
#pragma once

#include "imaging/ICGeo.h"
#include "imaging/ImagePoint.h"
#include "imaging/ImagingError.h"

struct RegionPolygon;

// Segments a lane description can hold.
constexpr int kMaxMasqueSegments = 33;
// Largest coordinate magnitude a lane description may hold; computed ends are kept within it.
constexpr int kMaxMasqueCoordinate = kMaxPointCoordinate;

// A lane as the host reads it from the mask file; entry i of each array describes segment i.
struct MasqueSegments {
  int count;
  int rightRow[kMaxMasqueSegments];
  int leftRow[kMaxMasqueSegments];
  int rightCol[kMaxMasqueSegments];
  int leftCol[kMaxMasqueSegments];
};

class CMasque {
 public:
  virtual int ProlongerFin(CGeo* geo, unsigned int length) = 0;
  virtual int ProlongerDebut(CGeo* geo, unsigned int length) = 0;
  virtual int ElargirMetres(CGeo* geo, unsigned int length) = 0;
  virtual int ElargirPourcent(unsigned int percent, int unused) = 0;
  virtual void RemplacerFin(ImagePoint left, ImagePoint right) = 0;
  virtual void RemplacerDebut(ImagePoint left, ImagePoint right) = 0;
  virtual int EstDansMasque(ImagePoint point) = 0;
  virtual int limiteLongueurMasque(CGeo* geo, unsigned int* maxLength) = 0;
  virtual ImagePoint GetPointGauche(unsigned int i) = 0;
  virtual ImagePoint GetPointDroit(unsigned int i) = 0;
  virtual unsigned int GetNbSegments() = 0;
  virtual ~CMasque() = default;
};

class ICMasque : public CMasque {
 public:
  // Throws ImagingError (kBadInput) for a description that IsValidDescription refuses.
  explicit ICMasque(const MasqueSegments& description);
  explicit ICMasque(CMasque& other);
  ICMasque(const ICMasque& other);
  ICMasque& operator=(const ICMasque&) = delete;
  ~ICMasque() override;

  // True when the count fits the arrays (0 to kMaxMasqueSegments) and every coordinate is within
  // kMaxMasqueCoordinate.
  static bool IsValidDescription(const MasqueSegments& description);

  // Both extensions need two distinct segments at the end they extend; they return 0 and change
  // nothing otherwise, or when no position inside the image can be found.
  int ProlongerFin(CGeo* geo, unsigned int length) override;
  int ProlongerDebut(CGeo* geo, unsigned int length) override;
  int ElargirMetres(CGeo* geo, unsigned int length) override;
  int ElargirPourcent(unsigned int percent, int unused) override;
  void RemplacerFin(ImagePoint left, ImagePoint right) override;
  void RemplacerDebut(ImagePoint left, ImagePoint right) override;
  int EstDansMasque(ImagePoint point) override;
  // Shortens the lane to about *maxLength of road length measured along its centre line.
  int limiteLongueurMasque(CGeo* geo, unsigned int* maxLength) override;
  ImagePoint GetPointGauche(unsigned int i) override;
  ImagePoint GetPointDroit(unsigned int i) override;
  unsigned int GetNbSegments() override;

  // The pruning steps of RemplacerFin and RemplacerDebut alone.
  void ElaguerFin();
  void ElaguerDebut();

  // The lane in the host's layout.
  MasqueSegments Description() const;

 private:
  ImagePoint Left(unsigned int i) const { return ImagePoint{leftRow_[i], leftCol_[i]}; }
  ImagePoint Right(unsigned int i) const { return ImagePoint{rightRow_[i], rightCol_[i]}; }
  void SetSegment(unsigned int i, ImagePoint left, ImagePoint right);
  void CopySegment(unsigned int from, unsigned int to);
  void CopySegmentFrom(const ICMasque& other, unsigned int i);
  void PruneBeyondLast();
  unsigned int PruneBeforeFirst();
  void DropPolygon();

  unsigned int count_ = 0;
  int rightRow_[kMaxMasqueSegments] = {};
  int leftRow_[kMaxMasqueSegments] = {};
  int rightCol_[kMaxMasqueSegments] = {};
  int leftCol_[kMaxMasqueSegments] = {};
  RegionPolygon* polygon_ = nullptr;
};

// C-style entry points. A description that IsValidDescription refuses gives null and a non-fatal event.
ICMasque* CMASQUE_CreateMasqueC(const MasqueSegments* description);
ICMasque* CMASQUE_DuplicateMasqueC(CMasque* mask);
int CMASQUE_CloseMasqueC(CMasque* mask);
