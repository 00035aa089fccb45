// A sampling grid: rows of image points through which an image record is read into a window, one window row
// per grid row. Element offsets of the points are cached per image geometry in an index table.
#pragma once

#include <memory>
#include <vector>

#include "imaging/CFenetre.h"
#include "imaging/CMatrice.h"
#include "imaging/Fixed_t.h"
#include "imaging/ICMasque.h"
#include "imaging/ImagePoint.h"

struct VN_OBJET2;

// The grid interface handed to the detection module.
class CGrille {
 public:
  virtual ImagePoint GetPointMilieu(int i) = 0;
  virtual ImagePoint GetPoint(int i, int j) = 0;
  virtual int GetNbLignes() = 0;
  virtual int GetNbColonnes() = 0;
  virtual int GetPas() = 0;
  virtual int EchantillonnerProfil(VN_OBJET2* image, CMatrice<unsigned char>* matrix) = 0;
  virtual int EchantillonnerProfilEx(VN_OBJET2* image, CFenetre<unsigned char>* window, int unused) = 0;
  virtual int Echantillonner2D(VN_OBJET2* image, CMatrice<unsigned char>* matrix) = 0;
  virtual int Echantillonner2DFenetre(VN_OBJET2* image, CFenetre<unsigned char>* window) = 0;
  virtual int Echantillonner2DEx(VN_OBJET2* image, CFenetre<Fixed_t>* window) = 0;
  virtual int Echantillonner2DInt(VN_OBJET2* image, CFenetre<int>* window) = 0;
  virtual int EchantillonnerTrame(VN_OBJET2* image, CMatrice<unsigned char>* matrix, int parity) = 0;
  virtual int EchantillonnerTrameEx(VN_OBJET2* image, CFenetre<unsigned char>* window, int parity) = 0;
  virtual ~CGrille() = default;
};

// The image geometry an index table was built for, read from a record.
struct GrilleImageGeometry {
  int reduction;
  int height;
  int width;
  int bytesPerPixel;
  int rowOffset;
  int colOffset;
  bool operator==(const GrilleImageGeometry& o) const {
    return reduction == o.reduction && height == o.height && width == o.width && bytesPerPixel == o.bytesPerPixel &&
           rowOffset == o.rowOffset && colOffset == o.colOffset;
  }
};

class ICGrille : public virtual CGrille {
 public:
  ICGrille(const ICGrille&) = delete;
  ICGrille& operator=(const ICGrille&) = delete;
  ~ICGrille() override = default;

  ImagePoint GetPointMilieu(int i) override;
  ImagePoint GetPoint(int i, int j) override;
  int GetNbLignes() override;
  int GetNbColonnes() override;
  int GetPas() override;
  // Every sampler returns 0 and writes nothing for a null, empty or inconsistent record (no pixels, a
  // reduction below 1, data shorter than its size) or for an output smaller than the grid.
  int EchantillonnerProfil(VN_OBJET2* image, CMatrice<unsigned char>* matrix) override;
  int EchantillonnerProfilEx(VN_OBJET2* image, CFenetre<unsigned char>* window, int unused) override;
  int Echantillonner2D(VN_OBJET2* image, CMatrice<unsigned char>* matrix) override;
  int Echantillonner2DFenetre(VN_OBJET2* image, CFenetre<unsigned char>* window) override;
  int Echantillonner2DEx(VN_OBJET2* image, CFenetre<Fixed_t>* window) override;
  int Echantillonner2DInt(VN_OBJET2* image, CFenetre<int>* window) override;
  int EchantillonnerTrame(VN_OBJET2* image, CMatrice<unsigned char>* matrix, int parity) override;
  int EchantillonnerTrameEx(VN_OBJET2* image, CFenetre<unsigned char>* window, int parity) override;

  // Builds the rows from the grid's own parameters (and mask copy); 0 when no row can be built.
  virtual int ConstruireGrille() = 0;

  // Keeps the index table when it was built for this record's geometry and the current rows; else rebuilds it.
  bool PreparerIndex(const VN_OBJET2* image);
  // Builds the index table afresh for the current rows.
  bool ConstruireIndex(const VN_OBJET2* image);
  // Builds the index table only when there is none.
  bool VerifierIndex(const VN_OBJET2* image);

  // The geometry of a record that can be sampled; false for one that cannot.
  static bool LireGeometrie(const VN_OBJET2* image, GrilleImageGeometry* geometry);
  // Element offset of a point in a record of that geometry, -1 when it lies outside.
  static int OffsetPoint(const GrilleImageGeometry& geometry, ImagePoint point);
  // Value of the element at an offset: the byte, or the grey level of a 3-byte pixel.
  static int ValeurPixel(const unsigned char* data, int bytesPerPixel, int offset);

  // The mask copy of a grid over a mask, null for a regular pixel grid.
  CMasque* GetMasque() const { return mask_.get(); }

 protected:
  ICGrille() = default;
  // Replaces the rows (each row holds the column count's points) and drops the index table.
  void RemplacerLignes(std::vector<std::vector<ImagePoint>> rows, int columns);
  // Keeps the first count rows.
  void TronquerLignes(int count);
  // Value of point (i, j) through the index table (0 outside).
  int ValeurIndexee(const unsigned char* data, int i, int j) const;

  std::unique_ptr<ICMasque> mask_;
  int step_ = 0;
  int columnStep_ = 0;

 private:
  // Runs the common preamble of the point samplers; null when the record cannot be sampled.
  const unsigned char* Preparer(const VN_OBJET2* image);
  // Mean of the values of row i's points, computed from the record directly.
  int MoyenneLigne(const unsigned char* data, const GrilleImageGeometry& geometry, int i) const;
  template <typename W>
  static bool FenetreCouvre(W* window, int rows, int cols);

  std::vector<std::vector<ImagePoint>> rows_;
  int columns_ = 0;
  std::vector<std::vector<int>> index_;
  bool indexBuilt_ = false;
  GrilleImageGeometry indexGeometry_{};
};
