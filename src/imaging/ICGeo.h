// Flat-road perspective calibration: image rows map to road distances through a horizon row and a
// distance scale, columns to lateral offsets through the centre column and a lateral scale.
#pragma once

// The calibration record handed to CGEO_CreateGeoC; field order is part of the interface.
struct GeoCalibration {
  double horizonRow;     // y0: row at which road distance becomes infinite
  double distanceScale;  // K: distance of row r is K / (r - y0)
  double lateralScale;   // S: c columns at row r span c / ((r - y0) * S)
  double height;         // H: reference height of the height correction (the host sets 1.0)
  unsigned int centreColumn;
  int lastRow;
  int lastColumn;
};

// Abstract calibration: road lengths of image positions. h is a height above the road (0 = road).
class CGeo {
 public:
  virtual double DistanceLigne(int r, double h) = 0;
  virtual double LargeurLigne(int r, int w, double h) = 0;
  virtual double LongueurEntreLignes(int r1, int r2, double h) = 0;
  virtual double DecalageLateral(int r, int c, double h) = 0;
  virtual double DistancePoints(int r1, int c1, int r2, int c2) = 0;
  virtual int GetDerniereColonne() = 0;
  virtual int GetDerniereLigne() = 0;
  virtual double GetHauteur() = 0;
  virtual ~CGeo() = default;
};

class ICGeo : public CGeo {
 public:
  explicit ICGeo(const GeoCalibration& record);
  ICGeo(const ICGeo&) = default;
  ICGeo& operator=(const ICGeo&) = default;
  ~ICGeo() override = default;

  double DistanceLigne(int r, double h) override;
  double LargeurLigne(int r, int w, double h) override;
  double LongueurEntreLignes(int r1, int r2, double h) override;
  double DecalageLateral(int r, int c, double h) override;
  double DistancePoints(int r1, int c1, int r2, int c2) override;
  int GetDerniereColonne() override;
  int GetDerniereLigne() override;
  double GetHauteur() override;

  // Road-surface shortcuts (h = 0).
  double DistanceLigneSol(int r) const;
  double DecalageLateralSol(int r, int c) const;
  // Squared road distance between two points, for comparisons without a square root.
  double DistancePointsCarre(int r1, int c1, int r2, int c2) const;

  GeoCalibration Record() const;

 private:
  double HeightFactor(double h) const { return (height_ - h) / height_; }

  double horizonRow_;
  double distanceScale_;
  double lateralScale_;
  double height_;
  unsigned int centreColumn_;
  int lastRow_;
  int lastColumn_;
};

// C-style entry points of the detection module. Creation returns null on failure.
ICGeo* CGEO_CreateGeoC(GeoCalibration record);
ICGeo* CMASQUE_DuplicateGeoC(CGeo* geo);
int CGEO_CloseGeoC(CGeo* geo);
