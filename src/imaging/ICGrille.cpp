/*
 * Samples an image record at the points of a grid and writes the values to matrices or windows.
 * The full-grid and field samplers call Preparer, which checks the record and makes sure a table
 * of byte offsets matches the grid and the image geometry; they then read pixels through that
 * table, where -1 marks a point outside the image. The table is kept between calls and rebuilt
 * when the geometry or the rows change. The profile samplers work out offsets directly and leave
 * the table alone.
 */
#include "imaging/ICGrille.h"

#include "imaging/FenetreLog.h"
#include "imaging/VN_OBJET2.h"

bool ICGrille::LireGeometrie(const VN_OBJET2* image, GrilleImageGeometry* geometry) {
  if (image == nullptr || ObjetData(image) == nullptr) return false;
  const int64_t h = image->height;
  const int64_t w = image->width;
  // A reduction below 1 would divide by zero; an empty size has no pixel.
  if (h <= 0 || w <= 0 || image->reduction < 1) return false;
  // The pixel size is derived, not stored: a length of 230400 for 240 x 320 gives 3 bytes. A
  // length too short for one byte per pixel gives 0 and is refused.
  const int64_t b = static_cast<int64_t>(image->length) / (h * w);
  if (b < 1) return false;
  // The data really held by the block: a header-only record carries a length but no pixels.
  if (static_cast<int64_t>(image->total) - VN_OBJET_HEADER_SIZE < b * h * w) return false;
  // Keeps each byte offset within int, the type OffsetPoint returns.
  if (b * h * w > 0x7fffffff) return false;
  geometry->reduction = image->reduction;
  geometry->height = static_cast<int>(h);
  geometry->width = static_cast<int>(w);
  geometry->bytesPerPixel = static_cast<int>(b);
  // The record's two signed 8-bit offsets: aux 1 for rows, aux 2 for columns.
  geometry->rowOffset = static_cast<int8_t>(image->aux[1]);
  geometry->colOffset = static_cast<int8_t>(image->aux[2]);
  return true;
}

// Byte offset of a full-size image point in the reduced record, or -1 outside it. With reduction
// 2, width 160, 3 bytes and no offsets, column 21 and row 10 give x = 10, y = 5 and 3 * (10 + 5 *
// 160) = 2430. The division truncates toward zero, so a coordinate of -1 still lands on pixel 0.
int ICGrille::OffsetPoint(const GrilleImageGeometry& g, ImagePoint point) {
  const int64_t x = (static_cast<int64_t>(point.col) + g.colOffset) / g.reduction;
  const int64_t y = (static_cast<int64_t>(point.row) + g.rowOffset) / g.reduction;
  if (x < 0 || x >= g.width || y < 0 || y >= g.height) return -1;
  return static_cast<int>(g.bytesPerPixel * (x + y * g.width));
}

// Outside points read as 0. Three-byte pixels are weighted 3, 6 and 1 over 10, so the result stays
// within 0-255: bytes 100, 200, 50 give 1550 / 10 = 155. Other sizes use the first byte.
int ICGrille::ValeurPixel(const unsigned char* data, int bytesPerPixel, int offset) {
  if (offset < 0) return 0;
  const unsigned char* p = data + offset;
  if (bytesPerPixel != 3) return p[0];
  return (3 * p[0] + 6 * p[1] + p[2]) / 10;
}

ImagePoint ICGrille::GetPointMilieu(int i) { return GetPoint(i, columns_ / 2); }

ImagePoint ICGrille::GetPoint(int i, int j) {
  if (i < 0 || i >= GetNbLignes() || j < 0 || j >= columns_) return kNoPoint;
  return rows_[static_cast<size_t>(i)][static_cast<size_t>(j)];
}

int ICGrille::GetNbLignes() { return static_cast<int>(rows_.size()); }
int ICGrille::GetNbColonnes() { return columns_; }
int ICGrille::GetPas() { return step_; }

// Each row must hold at least columns points, because GetPoint and the samplers bound j by
// columns_ and not by the row's own size. The old offsets belong to the old points, so they are
// dropped.
void ICGrille::RemplacerLignes(std::vector<std::vector<ImagePoint>> rows, int columns) {
  rows_ = std::move(rows);
  columns_ = columns;
  index_.clear();
  indexBuilt_ = false;
}

// The offsets of the rows that remain are still right, so the index is cut to the same length and
// not rebuilt. A count at or above the current size changes nothing.
void ICGrille::TronquerLignes(int count) {
  if (count < 0) count = 0;
  if (static_cast<size_t>(count) >= rows_.size()) return;
  rows_.resize(static_cast<size_t>(count));
  if (index_.size() > rows_.size()) index_.resize(rows_.size());
}

bool ICGrille::ConstruireIndex(const VN_OBJET2* image) {
  GrilleImageGeometry g{};
  if (!LireGeometrie(image, &g)) return false;
  // One entry per row: a grid may hold more rows than a metric grid's table.
  std::vector<std::vector<int>> index(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    index[i].resize(rows_[i].size());
    for (size_t j = 0; j < rows_[i].size(); ++j) index[i][j] = OffsetPoint(g, rows_[i][j]);
  }
  // The table is built apart and moved in at the end, so an exception while it is filled leaves
  // the previous index whole.
  index_ = std::move(index);
  indexGeometry_ = g;
  indexBuilt_ = true;
  return true;
}

// Reuses the index when the row count and the image geometry both match, which saves recomputing
// the offsets for each image of a steady stream.
bool ICGrille::PreparerIndex(const VN_OBJET2* image) {
  GrilleImageGeometry g{};
  if (!LireGeometrie(image, &g)) return false;
  if (indexBuilt_ && index_.size() == rows_.size() && g == indexGeometry_) return true;
  return ConstruireIndex(image);
}

// Unlike PreparerIndex, this accepts a built index without looking at image, so the geometry it
// was built for must still apply.
bool ICGrille::VerifierIndex(const VN_OBJET2* image) {
  if (indexBuilt_ && index_.size() == rows_.size()) return true;
  return ConstruireIndex(image);
}

const unsigned char* ICGrille::Preparer(const VN_OBJET2* image) {
  if (!PreparerIndex(image)) return nullptr;
  return ObjetData(image);
}

int ICGrille::ValeurIndexee(const unsigned char* data, int i, int j) const {
  return ValeurPixel(data, indexGeometry_.bytesPerPixel, index_[static_cast<size_t>(i)][static_cast<size_t>(j)]);
}

template <typename W>
bool ICGrille::FenetreCouvre(W* window, int rows, int cols) {
  return window != nullptr && window->GetNbRows() >= rows && window->GetNbCols() >= cols;
}

namespace {

// Rows and columns a matrix can take without writing past its block.
int MatrixRows(CMatrice<unsigned char>* m) {
  // A block of 1200 bytes with a stride of 40 takes 30 rows; a stride of 0 gives none and avoids
  // the division.
  return m->Stride() > 0 ? static_cast<int>(m->BlockSize()) / m->Stride() : 0;
}

unsigned char* MatrixRow(CMatrice<unsigned char>* m, int i) {
  return m->Data() + static_cast<size_t>(i) * static_cast<size_t>(m->Stride());
}

}  // namespace

int ICGrille::Echantillonner2D(VN_OBJET2* image, CMatrice<unsigned char>* matrix) {
  if (matrix == nullptr) return 0;
  const unsigned char* data = Preparer(image);
  if (data == nullptr) return 0;
  const int rows = GetNbLignes();
  if (MatrixRows(matrix) < rows || matrix->Stride() < columns_) return 0;
  for (int i = 0; i < rows; ++i) {
    unsigned char* out = MatrixRow(matrix, i);
    for (int j = 0; j < columns_; ++j) out[j] = static_cast<unsigned char>(ValeurIndexee(data, i, j));
  }
  return 1;
}

int ICGrille::Echantillonner2DFenetre(VN_OBJET2* image, CFenetre<unsigned char>* window) {
  const int rows = GetNbLignes();
  if (!FenetreCouvre(window, rows, columns_)) return 0;
  const unsigned char* data = Preparer(image);
  if (data == nullptr) return 0;
  unsigned char** out = window->GetRows();
  const int columns = columns_;
  // This path takes pixel sizes other than 3, not just 1, and reads the first byte as ValeurPixel
  // does.
  if (indexGeometry_.bytesPerPixel != 3) {
    // Grey: one byte per point, outside points 0; row pointers and bound held locally so the loop stays tight.
    for (int i = 0; i < rows; ++i) {
      const int* index = index_[static_cast<size_t>(i)].data();
      unsigned char* row = out[i];
      for (int j = 0; j < columns; ++j) row[j] = index[j] < 0 ? 0 : data[index[j]];
    }
    return 1;
  }
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) out[i][j] = static_cast<unsigned char>(ValeurIndexee(data, i, j));
  return 1;
}

int ICGrille::Echantillonner2DEx(VN_OBJET2* image, CFenetre<Fixed_t>* window) {
  const int rows = GetNbLignes();
  if (!FenetreCouvre(window, rows, columns_)) return 0;
  const unsigned char* data = Preparer(image);
  if (data == nullptr) return 0;
  Fixed_t** out = window->GetRows();
  if (indexGeometry_.bytesPerPixel == 3) {
    // Colour records are not converted: outside points are cleared up to the first inside point.
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < columns_; ++j) {
        if (index_[static_cast<size_t>(i)][static_cast<size_t>(j)] >= 0) {
          // Per frame on the capture thread: a log record, not a line on stdout.
          FenetreLog::Diagnostic("ICGrille::Echantillonner2DEx RVB conv => NOT IMPLEMENTED");
          return 0;
        }
        out[i][j] = Fixed_t(0);
      }
    }
    return 1;
  }
  const int columns = columns_;
  for (int i = 0; i < rows; ++i) {
    const int* index = index_[static_cast<size_t>(i)].data();
    Fixed_t* row = out[i];
    for (int j = 0; j < columns; ++j) row[j] = Fixed_t::FromInt(index[j] < 0 ? 0 : data[index[j]]);
  }
  return 1;
}

int ICGrille::Echantillonner2DInt(VN_OBJET2* image, CFenetre<int>* window) {
  const int rows = GetNbLignes();
  if (!FenetreCouvre(window, rows, columns_)) return 0;
  const unsigned char* data = Preparer(image);
  if (data == nullptr) return 0;
  int** out = window->GetRows();
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns_; ++j) out[i][j] = ValeurIndexee(data, i, j);
  return 1;
}

namespace {

// Grid row that output row r takes: odd rows for parity 0, even rows for parity 1.
int TrameRow(int r, int parity) { return 2 * r + ((parity & 0xff) ^ 1); }

}  // namespace

// Samples every second grid row into consecutive matrix rows. A grid of 5 rows gives rows 1 and 3
// for parity 0, and rows 0, 2 and 4 for parity 1. The loop ends when either the matrix or the grid
// runs out, so a short matrix is filled as far as it goes and spare rows keep their contents.
int ICGrille::EchantillonnerTrame(VN_OBJET2* image, CMatrice<unsigned char>* matrix, int parity) {
  if (matrix == nullptr) return 0;
  const unsigned char* data = Preparer(image);
  if (data == nullptr) return 0;
  if (matrix->Stride() < columns_) return 0;
  const int outRows = MatrixRows(matrix);
  for (int r = 0; r < outRows && TrameRow(r, parity) < GetNbLignes(); ++r) {
    unsigned char* out = MatrixRow(matrix, r);
    for (int j = 0; j < columns_; ++j) out[j] = static_cast<unsigned char>(ValeurIndexee(data, TrameRow(r, parity), j));
  }
  return 1;
}

int ICGrille::EchantillonnerTrameEx(VN_OBJET2* image, CFenetre<unsigned char>* window, int parity) {
  // Zero rows are asked for because the loop is bounded by the window's own height; the width must
  // still cover the grid.
  if (!FenetreCouvre(window, 0, columns_)) return 0;
  const unsigned char* data = Preparer(image);
  if (data == nullptr) return 0;
  const int outRows = window->GetNbRows();
  for (int r = 0; r < outRows && TrameRow(r, parity) < GetNbLignes(); ++r)
    for (int j = 0; j < columns_; ++j)
      *window->GetPixelPtr(static_cast<unsigned>(r), static_cast<unsigned>(j)) =
          static_cast<unsigned char>(ValeurIndexee(data, TrameRow(r, parity), j));
  return 1;
}

// Mean grey value of grid row i. With 4 columns, one point outside and the others at 100, the
// result is 300 / 4 = 75. Callers must have checked that columns_ is at least 1.
int ICGrille::MoyenneLigne(const unsigned char* data, const GrilleImageGeometry& g, int i) const {
  int sum = 0;
  for (const ImagePoint& p : rows_[static_cast<size_t>(i)])
    sum += ValeurPixel(data, g.bytesPerPixel, OffsetPoint(g, p));
  // Outside points add nothing but still count in the divisor.
  return sum / columns_;
}

// Writes one mean per grid row into column 0 of the matrix and leaves the other columns as they
// were.
int ICGrille::EchantillonnerProfil(VN_OBJET2* image, CMatrice<unsigned char>* matrix) {
  GrilleImageGeometry g{};
  if (matrix == nullptr || columns_ < 1 || !LireGeometrie(image, &g)) return 0;
  const int rows = GetNbLignes();
  if (MatrixRows(matrix) < rows || matrix->Stride() < 1) return 0;
  const unsigned char* data = ObjetData(image);
  for (int i = 0; i < rows; ++i) MatrixRow(matrix, i)[0] = static_cast<unsigned char>(MoyenneLigne(data, g, i));
  return 1;
}

int ICGrille::EchantillonnerProfilEx(VN_OBJET2* image, CFenetre<unsigned char>* window, int /*unused*/) {
  GrilleImageGeometry g{};
  const int rows = GetNbLignes();
  if (columns_ < 1 || !FenetreCouvre(window, rows, 1) || !LireGeometrie(image, &g)) return 0;
  const unsigned char* data = ObjetData(image);
  for (int i = 0; i < rows; ++i)
    *window->GetPixelPtr(static_cast<unsigned>(i), 0) = static_cast<unsigned char>(MoyenneLigne(data, g, i));
  return 1;
}
