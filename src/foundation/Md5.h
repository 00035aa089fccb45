// MD5 message digest (RFC 1321): a context fed with bytes in any pieces, finished into 16 bytes and 32 hex digits.
// The context is plain data so other code can digest files with the same state and block transform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Md5Context {
  uint32_t state[4];
  uint32_t count[2];  // bit count, low word first
  unsigned char buffer[64];
  unsigned char digest[16];
  char hex[33];  // digest as lower-case hex, filled by Md5Final
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t length);
// Pads, fills digest and hex; the context must be initialised again before reuse.
void Md5Final(Md5Context* context);
// The block transform: folds one 64-byte block into the state.
void Md5Transform(Md5Context* context, const unsigned char block[64]);

// Hex digest of a byte range.
std::string Md5Hex(const void* data, size_t length);
// Hex digest of a file read in 1024-byte pieces; false when it cannot be opened or read.
bool Md5HexOfFile(const char* path, std::string* hex);
