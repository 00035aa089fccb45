// CMatrice<T>: the storage of an image window: one data block of rows x stride elements and a row table.
// Rows are padded (stride > cols except for one-column windows) so every 4-byte row starts 16-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "imaging/ImagingError.h"

template <typename T>
class CMatrice {
 public:
  CMatrice() = default;
  CMatrice(const CMatrice&) = delete;
  CMatrice& operator=(const CMatrice&) = delete;
  virtual ~CMatrice() { Release(); }

  // Elements per row for a window of cols columns.
  static int64_t StrideFor(int cols) {
    if (cols == 1) return 1;
    return sizeof(T) == 1 ? (int64_t{cols} / 16 + 1) * 16 : (int64_t{cols} / 4 + 1) * 4;
  }

  // (Re)sizes the storage; the same size keeps storage and contents. Throws ImagingError (kAlloc,
  // "Alloc error : in Matrice::init") for a size that is zero, negative or beyond 2^31 - 1 elements, or when memory runs out. New contents are zero.
  void init(int rows, int cols) {
    const ImagingError kAllocError(ImagingError::Kind::kAlloc, "Alloc error : in Matrice::init");
    if (rows <= 0 || cols <= 0) throw kAllocError;
    if (rows == m_nbRows && cols == m_nbCols && m_data != nullptr) return;
    const int64_t stride = StrideFor(cols);
    if (stride > INT32_MAX) throw kAllocError;
    const uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(stride);
    // Element indexes stay within 32 bits.
    if (count > static_cast<uint64_t>(INT32_MAX)) throw kAllocError;
    T* data = new (std::nothrow) T[count]();  // zeroed: no stale memory leaks into results
    T** table = new (std::nothrow) T*[rows];
    if (data == nullptr || table == nullptr) {
      delete[] data;
      delete[] table;
      throw kAllocError;
    }
    Release();  // only once the new storage exists: a failure leaves the window as it was
    for (int i = 0; i < rows; ++i) table[i] = data + static_cast<size_t>(i) * stride;
    m_rows = table;
    m_nbRows = rows;
    m_nbCols = cols;
    m_stride = static_cast<int32_t>(stride);
    m_data = data;
  }

  // rows x stride: the whole data block, padding included.
  size_t BlockSize() const { return static_cast<size_t>(m_nbRows) * static_cast<size_t>(m_stride); }
  int Stride() const { return m_stride; }
  T* Data() { return m_data; }

 protected:
  void Release() {
    delete[] m_rows;
    delete[] m_data;
    m_rows = nullptr;
    m_data = nullptr;
    m_nbRows = 0;
    m_nbCols = 0;
    m_stride = 0;
  }

  T** m_rows = nullptr;
  int32_t m_nbRows = 0;
  int32_t m_nbCols = 0;
  int32_t m_stride = 0;
  T* m_data = nullptr;
};
