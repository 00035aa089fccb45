// CFenetre<T>: the interface of a typed image window (unsigned char, int, float or Fixed_t pixels).
// The 55 operations keep this slot order: the detection module calls them through this table.
#pragma once

#include "imaging/Fixed_t.h"

struct VN_OBJET2;

// Each pixel type gives a separate, unrelated class with its own table, so a CFenetre<int>* cannot
// stand in for a CFenetre<float>*. The declaration order is the binary contract: a virtual
// function inserted before GetNbRows would move that one from slot 2 to 3, and callers built
// earlier would reach the wrong operation.
template <typename T>
class CFenetre {
 public:
  // Element access; GetPixelPtr and GetPixel throw ImagingError (kAccess, "Acces Error") outside the window.
  virtual T* GetPixelPtr(unsigned row, unsigned col) = 0;                                           // 0
  // Returns a copy, whereas GetPixelPtr lets the caller write the element. The indices are
  // unsigned, so a negative one wraps: -1 arrives as 4294967295 with 32-bit unsigned and counts as
  // outside the window.
  virtual T GetPixel(unsigned row, unsigned col) = 0;                                               // 1
  virtual int GetNbRows() = 0;                                                                      // 2
  virtual int GetNbCols() = 0;                                                                      // 3
  // Access through these row pointers skips the bounds check of GetPixelPtr, so the caller must
  // keep to GetNbRows and GetNbCols itself.
  virtual T** GetRows() = 0;                                                                        // 4
  // Conversions; the image-record form takes the destination position first, the others the source's.
  virtual void convert(int dstRow, int dstCol, int srcRow, int srcCol, int nRows, int nCols, VN_OBJET2* image) = 0;
  // The overloads differ only in the type of the last pointer, which selects the slot; a literal
  // nullptr there is ambiguous. The six leading ints look alike to the compiler, so positions
  // passed in the wrong order still compile.
  virtual void convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols,
                       CFenetre<unsigned char>* im) = 0;                                            // 6
  virtual void convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols, CFenetre<int>* im) = 0;
  virtual void convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols, CFenetre<float>* im) = 0;
  virtual void convert(int srcRow, int srcCol, int dstRow, int dstCol, int nRows, int nCols,
                       CFenetre<Fixed_t>* im) = 0;                                                  // 9
  // Both inputs are unsigned char windows whatever T is.
  virtual void anamorph(CFenetre<unsigned char>* source, CFenetre<unsigned char>* table) = 0;       // 10
  // The threshold has the pixel type, so it is converted before the call: for unsigned char, 300
  // arrives as 44.
  virtual void seuil(CFenetre<T>* fen, T seuil) = 0;                                                // 11
  virtual void plusMoy(CFenetre<unsigned char>* fen1, CFenetre<unsigned char>* fen2) = 0;           // 12
  virtual void plus_abcd_div8(CFenetre<T>* a, CFenetre<T>* b, CFenetre<T>* c, CFenetre<T>* d) = 0;  // 13
  virtual int dilatation(CFenetre<T>* source, int halfHeight, int halfWidth) = 0;                   // 14
  virtual int erosion(CFenetre<T>* source, int halfHeight, int halfWidth) = 0;                      // 15
  // nbLabels is a non-const reference, so the caller must pass an int variable. minSize is
  // unsigned, and a negative argument would turn into a very large one.
  virtual int segmentation(CFenetre<T>* source, int& nbLabels, unsigned minSize) = 0;               // 16
  virtual int SaveRaw(const char* path) = 0;                                                        // 17
  virtual int LoadRaw(const char* path) = 0;                                                        // 18
  virtual void copy(CFenetre<T>* source) = 0;                                                       // 19
  virtual void Fill(T value) = 0;                                                                   // 20
  virtual void AddSaturated(CFenetre<T>* a, CFenetre<T>* b) = 0;                                    // 21
  // The destination position comes first, as in the image-record form of convert and opposite to
  // its window forms. Arguments carried over from a window convert must have their two positions
  // swapped.
  virtual void Copy(int dstRow, int dstCol, int srcRow, int srcCol, int nRows, int nCols, CFenetre<T>* source) = 0;
  virtual void CopyFrom(CFenetre<T>* source, int unused1, int unused2) = 0;                         // 23
  // The const on a by-value parameter is not part of the signature, so an override may declare a
  // plain int.
  virtual void DivideBy(const int val) = 0;                                                         // 24
  virtual void seuillageInf(CFenetre<T>* fen, T seuil) = 0;                                         // 25
  virtual void seuillageSup(CFenetre<T>* fen, T seuil) = 0;                                         // 26
  virtual int UpdateReference(CFenetre<T>* source, int n, int k) = 0;                               // 27
  virtual void AddSandDivide(CFenetre<T>* a, CFenetre<T>* b, int divisor) = 0;                      // 28
  virtual float EcartType() = 0;                                                                    // 29
  // An implementation that overrides just one overload of a name hides the others from calls made
  // through its own type, though they stay reachable through this interface.
  virtual float EcartType(int row0, int col0, int nRows, int nCols) = 0;                            // 30
  virtual float Correlation(CFenetre<T>* other) = 0;                                                // 31
  virtual float Correlation(int row0, int col0, int row1, int col1, int nRows, int nCols, CFenetre<T>* other) = 0;
  virtual int MoyenneExp(CFenetre<T>* source, float alpha, int unused) = 0;                         // 33
  virtual int MoyenneCoeff(CFenetre<T>* fen1, float coeff1, CFenetre<T>* fen2, float coeff2) = 0;   // 34
  // The extra output argument makes this a separate slot from the two-argument seuillageInf at 25;
  // overriding one leaves the other pure.
  virtual void seuillageInf(CFenetre<T>* fen, T seuil, T output) = 0;                               // 35
  virtual void seuillageSup(CFenetre<T>* fen, T seuil, T output) = 0;                               // 36
  virtual void FiltrageMorpho(CFenetre<T>* f, int tailleVoisinage, unsigned slBruit) = 0;           // 37
  // This slot and the next have identical signatures, so swapping the two declarations would still
  // compile while exchanging the operations for callers that use the table by position.
  virtual void MasqueValide(CFenetre<T>* fSource, CFenetre<T>* fMasque) = 0;                        // 38
  virtual void MasqueInhibe(CFenetre<T>* fSource, CFenetre<T>* fMasque) = 0;                        // 39
  virtual void Incrementer(CFenetre<T>* fen, T pas, T palier) = 0;                                  // 40
  virtual void Decrementer(CFenetre<T>* fen, T pas, T palier) = 0;                                  // 41
  // Eight ints in a row: three row and column pairs, then the size. Their order is not checked by
  // the compiler, so compare each call with this list. Two further windows, positive and negative,
  // are passed besides the two inputs.
  virtual void RefINRETS(CFenetre<T>* fen1, CFenetre<T>* fen2, int r1, int c1, int r2, int c2, int r3, int c3,
                         int nRows, int nCols, CFenetre<T>* positive, CFenetre<T>* negative) = 0;   // 42
  virtual void ComputeGradPos(CFenetre<T>* fen1, CFenetre<T>* fen2, int rowShift, int colShift) = 0;  // 43
  virtual void ComputeGradNeg(CFenetre<T>* fen1, CFenetre<T>* fen2, int rowShift, int colShift) = 0;  // 44
  virtual void CrossCorr(CFenetre<T>* templ, CFenetre<T>* image, float threshold) = 0;              // 45
  // The result, vT and mT are Fixed_t for every pixel type, unlike the float threshold of
  // CrossCorr.
  virtual Fixed_t CrossCorrNormalized(CFenetre<T>* templ, CFenetre<T>* image, int row, int col, Fixed_t vT,
                                      Fixed_t mT) = 0;                                              // 46
  // The high bound comes before the low one, and both have type T, so a swapped pair compiles
  // unnoticed.
  virtual void slVar(CFenetre<T>* fen, const T& seuilHaut, const T& seuilBas) = 0;                  // 47
  // Takes the same eight position and size ints as RefINRETS, in the same order, but no extra
  // windows.
  virtual void moins(CFenetre<T>* fen1, CFenetre<T>* fen2, int r1, int c1, int r2, int c2, int r3, int c3,
                     int nRows, int nCols) = 0;                                                     // 48
  virtual void DetectionContours(CFenetre<T>* source) = 0;                                          // 49
  virtual float Moyenne() = 0;                                                                      // 50
  virtual float MeanAbsDiff(int debLig, int debCol, CFenetre<T>* fen) = 0;                          // 51
  virtual void Moyenner1D(CFenetre<T>* fc2d, const unsigned& debutY, const unsigned& finY,
                          const unsigned& diviseur) = 0;                                            // 52
  virtual void moinsPl(CFenetre<T>* fen1, CFenetre<T>* fen2) = 0;                                   // 53
  // Last slot of the table: a new operation appended after this one leaves positions 0 to 54 as
  // they are.
  virtual void plusPl(CFenetre<T>* fen1, CFenetre<T>* fen2, const T& constante) = 0;                // 54
};
