// An owned byte block with a capacity and a used size from its start; the destructor frees it.
// Every operation reports failure through its result and never throws, except allocation failure.
#pragma once

class ByteBuffer {
 public:
  ByteBuffer();
  // A zero-filled block of capacity bytes (none when capacity <= 0); size 0.
  explicit ByteBuffer(int capacity);
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  virtual ~ByteBuffer();

  // Frees the block; capacity and size 0.
  void Release();
  // Takes ownership of a new[] block of n bytes, all in use.
  void Attach(unsigned char* block, int n);
  // A new zero-filled block (any previous one is freed), size 0; false when capacity <= 0.
  bool Allocate(int capacity);
  // A new block of capacity bytes, keeping the first bytes when keep is set; capacity <= 0 frees the block.
  void Resize(int capacity, bool keep);

  int GetSize() const { return size_; }
  int GetCapacity() const { return capacity_; }
  // -1 when n is outside 0..capacity; else the new size n.
  int SetSize(int n);
  // Byte i within the used size, else null.
  unsigned char* DataAt(int i) const;
  // Byte i within the capacity, else null.
  unsigned char* BufferAt(int i) const;

  // Copies n bytes at offset and makes offset + n the size; -1 when they do not fit.
  int WriteAt(const void* bytes, int n, int offset);
  // Copies n bytes after the used ones; -1 when they do not fit.
  int Append(const void* bytes, int n);
  // Zero-fills the whole block; the size stays.
  void Clear();
  bool Equals(const ByteBuffer& other) const;
  bool CompareAt(const void* bytes, int offset, int n) const;
  // Moves the bytes after the first n to the front (size unchanged); false when n >= size.
  bool RemoveFront(int n);

  // Reads a whole file into a zero-filled block of file size + 4 bytes; the bytes read, or -1 leaving the buffer as it
  // was.
  int LoadFile(const char* path);
  // As LoadFile, after advising the system to drop the file's cached pages.
  int LoadFileUncached(const char* path);

 private:
  int Load(const char* path, bool uncached);

  unsigned char* data_ = nullptr;
  int capacity_ = 0;
  int size_ = 0;
};
