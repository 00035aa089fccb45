// FakeMetricGrid: a metric grid of known rows, columns, image points and row distances whose sampler
// copies a drawn lane picture; FakeCalibration maps image rows to road distances linearly. For the lane-cell tests.
#pragma once

#include <functional>
#include <stdexcept>
#include <vector>

#include "ParkingTestSupport.h"
#include "analysis/parking/ParkingTuning.h"
#include "imaging/ICFenetre.h"
#include "imaging/ICGeo.h"
#include "imaging/ICGrilleM.h"

class FakeMetricGrid : public CGrilleM {
 public:
  FakeMetricGrid(int rows, int cols) : rows_(rows), cols_(cols), picture_(rows * cols, 128) {}

  // Image point of node (i, j): row 100 + 2i, column 10 + 3j.
  static ImagePoint PointOf(int i, int j) { return ImagePoint{100 + 2 * i, 10 + 3 * j}; }

  // Road distance of grid row k, in the calibration's unit (tenths of metres for the cells).
  std::function<double(int)> distance = [](int k) { return 10.0 * k; };
  // When set, GetPoint throws for every column but the middle one (which the cell centres use).
  bool throwOffMiddle = false;

  // The drawn picture the sampler hands out: grey levels, row by row.
  void Fill(int grey) { picture_.assign(rows_ * cols_, grey); }
  void Draw(int row0, int col0, int rows, int cols, int grey) {
    for (int i = row0; i < row0 + rows; ++i) {
      for (int j = col0; j < col0 + cols; ++j) picture_[i * cols_ + j] = grey;
    }
  }

  ImagePoint GetPointMilieu(int i) override { return PointOf(i, cols_ / 2); }
  ImagePoint GetPoint(int i, int j) override {
    if (throwOffMiddle && j != cols_ / 2) throw std::runtime_error("grid");
    return PointOf(i, j);
  }
  int GetNbLignes() override { return rows_; }
  int GetNbColonnes() override { return cols_; }
  int GetPas() override { return 1; }
  int EchantillonnerProfil(VN_OBJET2*, CMatrice<unsigned char>*) override { return 0; }
  int EchantillonnerProfilEx(VN_OBJET2*, CFenetre<unsigned char>*, int) override { return 0; }
  int Echantillonner2D(VN_OBJET2*, CMatrice<unsigned char>*) override { return 0; }
  int Echantillonner2DFenetre(VN_OBJET2*, CFenetre<unsigned char>*) override { return 0; }
  int Echantillonner2DEx(VN_OBJET2*, CFenetre<Fixed_t>* window) override {
    for (int i = 0; i < rows_; ++i) {
      for (int j = 0; j < cols_; ++j) *window->GetPixelPtr(i, j) = Fixed_t::FromInt(picture_[i * cols_ + j]);
    }
    return 1;
  }
  int Echantillonner2DInt(VN_OBJET2*, CFenetre<int>*) override { return 0; }
  int EchantillonnerTrame(VN_OBJET2*, CMatrice<unsigned char>*, int) override { return 0; }
  int EchantillonnerTrameEx(VN_OBJET2*, CFenetre<unsigned char>*, int) override { return 0; }

  double GetDistanceLigne(int k) override { return distance(k); }
  int GetLigneLimite() override { return rows_; }
  int GetLigneDistance(unsigned int*, int*) override { return 0; }
  void TronquerDistance(unsigned int) override {}

 private:
  int rows_;
  int cols_;
  std::vector<int> picture_;
};

class FakeCalibration : public CGeo {
 public:
  // Road distance of image row r: offset + perRow * r.
  FakeCalibration(double perRow, double offset) : perRow_(perRow), offset_(offset) {}
  double DistanceLigne(int r, double) override { return offset_ + perRow_ * r; }
  double LargeurLigne(int, int, double) override { return 0.0; }
  double LongueurEntreLignes(int, int, double) override { return 0.0; }
  double DecalageLateral(int, int, double) override { return 0.0; }
  double DistancePoints(int, int, int, int) override { return 0.0; }
  int GetDerniereColonne() override { return 0; }
  int GetDerniereLigne() override { return 0; }
  double GetHauteur() override { return 1.0; }

 private:
  double perRow_;
  double offset_;
};

// Tuning for the cell tests: one update per frame at one frame per second, stops tracked after 3 s of
// stillness, presence above a deviation of 5.
inline StopTuning CellStopTuning() {
  StopTuning t = parking_test::Stops();
  t.slEcTypeRef = 5;
  t.slEcTypeDet = 5;
  t.CorrRef = 70;
  t.surfMinStopM2 = 1;
  t.updatePeriodFrames = 1;
  t.slArretSec = 3;
  t.maxStopLengthSec = 100000;
  return t;
}

inline TrackingTuning CellTrackingTuning() { return TrackingTuning{60, 2, 10, 4, 5}; }
