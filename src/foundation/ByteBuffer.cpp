/*
 * Manages one new[] block through two numbers, the bytes allocated and the bytes in use, and every
 * method keeps 0 <= size_ <= capacity_. Blocks made here start zero-filled, while an attached
 * block keeps its content. Nothing grows by itself: Append fails when the block is full, until
 * Resize gives it a larger one.
 */
#include "foundation/ByteBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>

#include "foundation/TextFile.h"

namespace {

// Zero bytes that always follow a loaded file, so text parsers may read it in place.
constexpr int kLoadPadding = 4;

}  // namespace

ByteBuffer::ByteBuffer() = default;

ByteBuffer::ByteBuffer(int capacity) {
  if (capacity > 0) {
    data_ = new unsigned char[static_cast<size_t>(capacity)]();
    capacity_ = capacity;
  }
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) {
  if (other.data_ != nullptr && other.capacity_ > 0) {
    // The copy gets the full capacity but just the used bytes; those past the size are zero in it,
    // whatever the source holds there.
    data_ = new unsigned char[static_cast<size_t>(other.capacity_)]();
    std::memcpy(data_, other.data_, static_cast<size_t>(other.size_));
    capacity_ = other.capacity_;
    size_ = other.size_;
  }
}

ByteBuffer::~ByteBuffer() { Release(); }

void ByteBuffer::Release() {
  delete[] data_;
  data_ = nullptr;
  capacity_ = 0;
  size_ = 0;
}

void ByteBuffer::Attach(unsigned char* block, int n) {
  // Attaching the block already held must not free it; then only the two counts change.
  if (block != data_) Release();
  if (block == nullptr) return;
  data_ = block;
  capacity_ = n > 0 ? n : 0;
  size_ = capacity_;
}

bool ByteBuffer::Allocate(int capacity) {
  if (capacity <= 0) return false;
  Release();
  data_ = new unsigned char[static_cast<size_t>(capacity)]();
  capacity_ = capacity;
  return true;
}

void ByteBuffer::Resize(int capacity, bool keep) {
  if (capacity <= 0) {
    Release();
    return;
  }
  // Allocated before the old block is freed, because the copy needs both and a throwing new then
  // leaves the buffer intact.
  unsigned char* block = new unsigned char[static_cast<size_t>(capacity)]();
  // Shrinking cuts the size: 10 used bytes in a new capacity of 6 give size 6. Without keep the
  // size is carried over too, over zero bytes.
  int size = size_ < capacity ? size_ : capacity;
  if (keep && data_ != nullptr) std::memcpy(block, data_, static_cast<size_t>(size));
  delete[] data_;
  data_ = block;
  capacity_ = capacity;
  size_ = size;
}

int ByteBuffer::SetSize(int n) {
  if (n < 0 || n > capacity_) return -1;
  size_ = n;
  return n;
}

unsigned char* ByteBuffer::DataAt(int i) const { return (i >= 0 && i < size_) ? data_ + i : nullptr; }

unsigned char* ByteBuffer::BufferAt(int i) const { return (i >= 0 && i < capacity_) ? data_ + i : nullptr; }

int ByteBuffer::WriteAt(const void* bytes, int n, int offset) {
  // Subtracting avoids an overflow of offset + n. With capacity 10, offset 8 and n 3, the room is
  // 2 and the write is refused.
  if (n < 0 || offset < 0 || offset > capacity_ || capacity_ - offset < n) return -1;
  if (n > 0 && bytes == nullptr) return -1;
  // memmove, since the source may lie inside this same block.
  if (n > 0) std::memmove(data_ + offset, bytes, static_cast<size_t>(n));
  // The size can shrink here: with 10 bytes in use, writing 2 at offset 3 makes it 5.
  size_ = offset + n;
  return n;
}

int ByteBuffer::Append(const void* bytes, int n) { return WriteAt(bytes, n, size_); }

void ByteBuffer::Clear() {
  if (data_ != nullptr) std::memset(data_, 0, static_cast<size_t>(capacity_));
}

bool ByteBuffer::Equals(const ByteBuffer& other) const {
  if (size_ != other.size_) return false;
  // The size test keeps memcmp away from the null data_ of an empty buffer.
  return size_ == 0 || std::memcmp(data_, other.data_, static_cast<size_t>(size_)) == 0;
}

bool ByteBuffer::CompareAt(const void* bytes, int offset, int n) const {
  // An offset past the used bytes makes the difference negative, so even n = 0 fails there.
  if (data_ == nullptr || bytes == nullptr || offset < 0 || n < 0 || size_ - offset < n) return false;
  return std::memcmp(data_ + offset, bytes, static_cast<size_t>(n)) == 0;
}

bool ByteBuffer::RemoveFront(int n) {
  if (n < 0 || n >= size_) return false;
  // With size 5 and n 2, bytes 2 to 4 land on 0 to 2, and bytes 3 and 4 keep their old values.
  // SetSize(3) would drop that tail.
  std::memmove(data_, data_ + n, static_cast<size_t>(size_ - n));
  return true;
}

int ByteBuffer::LoadFile(const char* path) { return Load(path, false); }

int ByteBuffer::LoadFileUncached(const char* path) { return Load(path, true); }

int ByteBuffer::Load(const char* path, bool uncached) {
  struct stat status;
  if (path == nullptr || stat(path, &status) != 0) return -1;
  // A size the signed capacity cannot hold is refused rather than wrapped.
  if (status.st_size < 0 || status.st_size > INT_MAX - kLoadPadding) return -1;
  TextFile file;
  if (!file.Open(path, "rb")) return -1;
  if (uncached) file.Advise(0, 0, POSIX_FADV_DONTNEED);
  // Waits until the size check and the open have succeeded, so that the earlier failures keep the
  // old content.
  Release();
  int capacity = static_cast<int>(status.st_size) + kLoadPadding;
  data_ = new unsigned char[static_cast<size_t>(capacity)]();
  capacity_ = capacity;
  size_ = static_cast<int>(file.Read(data_, 1, static_cast<size_t>(capacity)));
  return size_;
}
