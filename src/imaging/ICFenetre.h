// ICFenetre<T>: the image window of unsigned char, int, float or Fixed_t pixels, owning its storage.
// Operations report failures to the event log and leave the window unchanged; see FenetreLog.h.
#pragma once

#include "imaging/CFenetre.h"
#include "imaging/CMatrice.h"
#include "imaging/Fixed_t.h"

// Names and codes of a pixel type: in messages, in raw window files and in log lines.
template <typename T>
struct FenetrePixel;
// The primary template is declared but not defined, so a window of a pixel type without a
// specialisation fails to compile where these names are used.
template <>
struct FenetrePixel<unsigned char> {
  // kName goes into log entries about an operation, while kWord is the short form used in
  // conversion messages, such as "convert(uchar->int)".
  static constexpr const char* kName = "unsigned char";
  static constexpr const char* kWord = "uchar";
  // SaveRaw writes this code at offset 4 and LoadRaw demands the same value, so changing it makes
  // existing files of this type unreadable.
  static constexpr int kRawCode = 0;
};
template <>
struct FenetrePixel<int> {
  static constexpr const char* kName = "int";
  static constexpr const char* kWord = "int";
  static constexpr int kRawCode = 1;
};
template <>
struct FenetrePixel<float> {
  static constexpr const char* kName = "float";
  static constexpr const char* kWord = "float";
  static constexpr int kRawCode = 2;
};
template <>
struct FenetrePixel<Fixed_t> {
  static constexpr const char* kName = "Fixed_t";
  static constexpr const char* kWord = "fract16";
  // The codes step from 2 to 4; they are file values, not positions in a list, and must not be
  // renumbered.
  static constexpr int kRawCode = 4;
};

// Joins the CFenetre interface with the storage of CMatrice. Both bases depend on T, so inherited
// members such as m_rows must be reached through this->, or the compiler will not look them up in
// the base.
template <typename T>
class ICFenetre : public CFenetre<T>, public CMatrice<T> {
 public:
  ICFenetre() = default;
  ~ICFenetre() override = default;

  T* GetPixelPtr(unsigned row, unsigned col) override;
  T GetPixel(unsigned row, unsigned col) override;
  int GetNbRows() override { return this->m_nbRows; }
  int GetNbCols() override { return this->m_nbCols; }
  // Hands out the row table itself, indexed as rows[r][c] with no range check. The operations read
  // other windows this way, after checking sizes once, instead of paying for GetPixelPtr on each
  // pixel.
  T** GetRows() override { return this->m_rows; }

  // The destination position comes first here, while the four window overloads below take the
  // source position first. All are plain ints, so swapped arguments compile without complaint.
  void convert(int dstRow, int dstCol, int srcRow, int srcCol, int nRows, int nCols, VN_OBJET2* image) override;
  void convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols,
               CFenetre<unsigned char>* im) override;
  void convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols, CFenetre<int>* im) override;
  void convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols, CFenetre<float>* im) override;
  void convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols, CFenetre<Fixed_t>* im) override;
  // Works on unsigned char windows only; table is read down its first column, one row for each of
  // the 256 pixel values.
  void anamorph(CFenetre<unsigned char>* source, CFenetre<unsigned char>* table) override;
  void seuil(CFenetre<T>* fen, T seuil) override;
  void plusMoy(CFenetre<unsigned char>* fen1, CFenetre<unsigned char>* fen2) override;
  void plus_abcd_div8(CFenetre<T>* a, CFenetre<T>* b, CFenetre<T>* c, CFenetre<T>* d) override;
  int dilatation(CFenetre<T>* source, int halfHeight, int halfWidth) override;
  int erosion(CFenetre<T>* source, int halfHeight, int halfWidth) override;
  int segmentation(CFenetre<T>* source, int& nbLabels, unsigned minSize) override;
  int SaveRaw(const char* path) override;
  int LoadRaw(const char* path) override;
  // Differs from Copy by more than a capital letter: copy takes a whole window of exactly the same
  // size, Copy moves a region between windows that may differ in size.
  void copy(CFenetre<T>* source) override;
  void Fill(T value) override;
  void AddSaturated(CFenetre<T>* a, CFenetre<T>* b) override;
  void Copy(int dstRow, int dstCol, int srcRow, int srcCol, int nRows, int nCols, CFenetre<T>* source) override;
  void CopyFrom(CFenetre<T>* source, int unused1, int unused2) override;
  void DivideBy(const int val) override;
  void seuillageInf(CFenetre<T>* fen, T seuil) override;
  void seuillageSup(CFenetre<T>* fen, T seuil) override;
  // Returns 1 on the call that completes the average and 0 on the others, including after a
  // failure.
  int UpdateReference(CFenetre<T>* source, int n, int k) override;
  // Either operand may be this window itself, which is how UpdateReference uses it.
  void AddSandDivide(CFenetre<T>* a, CFenetre<T>* b, int divisor) override;
  float EcartType() override;
  float EcartType(int row0, int col0, int nRows, int nCols) override;
  float Correlation(CFenetre<T>* other) override;
  float Correlation(int row0, int col0, int row1, int col1, int nRows, int nCols, CFenetre<T>* other) override;
  int MoyenneExp(CFenetre<T>* source, float alpha, int unused) override;
  int MoyenneCoeff(CFenetre<T>* fen1, float coeff1, CFenetre<T>* fen2, float coeff2) override;
  void seuillageInf(CFenetre<T>* fen, T seuil, T output) override;
  void seuillageSup(CFenetre<T>* fen, T seuil, T output) override;
  void FiltrageMorpho(CFenetre<T>* f, int tailleVoisinage, unsigned slBruit) override;
  void MasqueValide(CFenetre<T>* fSource, CFenetre<T>* fMasque) override;
  void MasqueInhibe(CFenetre<T>* fSource, CFenetre<T>* fMasque) override;
  void Incrementer(CFenetre<T>* fen, T pas, T palier) override;
  void Decrementer(CFenetre<T>* fen, T pas, T palier) override;
  void RefINRETS(CFenetre<T>* fen1, CFenetre<T>* fen2, int r1, int c1, int r2, int c2, int r3, int c3, int nRows,
                 int nCols, CFenetre<T>* positive, CFenetre<T>* negative) override;
  void ComputeGradPos(CFenetre<T>* fen1, CFenetre<T>* fen2, int rowShift, int colShift) override;
  void ComputeGradNeg(CFenetre<T>* fen1, CFenetre<T>* fen2, int rowShift, int colShift) override;
  void CrossCorr(CFenetre<T>* templ, CFenetre<T>* image, float threshold) override;
  Fixed_t CrossCorrNormalized(CFenetre<T>* templ, CFenetre<T>* image, int row, int col, Fixed_t vT,
                              Fixed_t mT) override;
  void slVar(CFenetre<T>* fen, const T& seuilHaut, const T& seuilBas) override;
  // The positions go in pairs: (r1, c1) in fen1, (r2, c2) in fen2 and (r3, c3) in this window. The
  // result is fen1 minus fen2.
  void moins(CFenetre<T>* fen1, CFenetre<T>* fen2, int r1, int c1, int r2, int c2, int r3, int c3, int nRows,
             int nCols) override;
  void DetectionContours(CFenetre<T>* source) override;
  float Moyenne() override;
  float MeanAbsDiff(int debLig, int debCol, CFenetre<T>* fen) override;
  void Moyenner1D(CFenetre<T>* fc2d, const unsigned& debutY, const unsigned& finY, const unsigned& diviseur) override;
  // Difference with a floor of 0, where moins lets an unsigned char result wrap round.
  void moinsPl(CFenetre<T>* fen1, CFenetre<T>* fen2) override;
  // Sum with constante as its upper limit.
  void plusPl(CFenetre<T>* fen1, CFenetre<T>* fen2, const T& constante) override;

 private:
  // Element (r, c) without checks.
  T& At(int r, int c) { return this->m_rows[r][c]; }
  // The region checks of Copy and its kin: start not negative and below limit, start + count not negative
  // and not beyond limit (count 0 passes).
  static bool RegionInside(int start, int count, int limit) {
    // Added in 64 bits, since start 2147483647 with count 1 would overflow an int. With limit 10,
    // start 8 and count 2 end at 10 and pass; count 3 ends at 11 and fails. An empty window, with
    // limit 0, refuses each region because no start is below it. Start 5 with count -2 passes, and
    // loops over such a count run zero times.
    const long long end = static_cast<long long>(start) + count;
    return start >= 0 && start < limit && end >= 0 && end <= limit;
  }
  // True when the window has exactly rows x cols.
  static bool SameSize(CFenetre<T>* w, int rows, int cols) {
    // Null gives false, so a caller can test the pointer and the size in one step.
    return w != nullptr && w->GetNbRows() == rows && w->GetNbCols() == cols;
  }
  // Shared body of the four convert overloads that take a window; S is the pixel type of the
  // source.
  template <typename S>
  void ConvertFrom(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols, CFenetre<S>* im);
  template <bool kErode>
  int MinMaxFilter(CFenetre<T>* source, int halfHeight, int halfWidth);
  void Threshold(CFenetre<T>* fen, T seuil, T output, bool above, const char* name);
  void Gradient(CFenetre<T>* fen1, CFenetre<T>* fen2, int rowShift, int colShift, bool positive);
};

// C entry points: the only way windows are created and destroyed outside the family.
// Create returns a new window of rows x cols (callers Fill it before use), or null after an event-log row;
// Close destroys a window (null is accepted) and returns 0.
ICFenetre<unsigned char>* CFENETREUCHAR_Create(int rows, int cols);
ICFenetre<int>* CFENETREINT_Create(int rows, int cols);
ICFenetre<Fixed_t>* CFENETREFRACT16_Create(int rows, int cols);
// The result is 0 on success and on failure alike; a refused window shows up only in the event
// log.
int CFENETREUCHAR_Close(CFenetre<unsigned char>* window);
int CFENETREINT_Close(CFenetre<int>* window);
int CFENETREFRACT16_Close(CFenetre<Fixed_t>* window);
