/*
 * Folds input of any length into four 32-bit words, 64 bytes at a time. Md5Init must come first,
 * since Md5Update relies on the bit count to know how full the buffer is. Md5Update runs
 * Md5Transform whenever the buffer fills, and Md5Final sends its padding and length through
 * Md5Update too, so the last block takes the same path. Md5Hex and Md5HexOfFile run the whole
 * sequence on a context of their own.
 */
#include "foundation/Md5.h"

#include <cstdio>
#include <cstring>

namespace {

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                        14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must stay within 1 to 31, as a shift by 32 is undefined; kShift holds 4 to 23.
uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Md5Init(Md5Context* context) {
  std::memset(context, 0, sizeof(*context));
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void Md5Transform(Md5Context* context, const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Builds each word low byte first with shifts, so the result depends on neither the host's
    // byte order nor the block's alignment.
    x[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
           (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
  }
  uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each group of 16 steps visits all 16 words in its own order: here i = 16, 17, 18 reads
      // words 1, 6, 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t next = b + Rotate(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Added to the old state, not stored over it, so each block's result depends on the blocks
  // before it.
  context->state[0] += a;
  context->state[1] += b;
  context->state[2] += c;
  context->state[3] += d;
}

void Md5Update(Md5Context* context, const void* data, size_t length) {
  const unsigned char* input = static_cast<const unsigned char*>(data);
  // Bytes waiting in the buffer, taken before the count moves on: after 70 bytes the count is 560
  // bits, and 70 & 63 gives 6.
  size_t used = (context->count[0] >> 3) & 0x3f;
  uint64_t bits = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) + (static_cast<uint64_t>(length) << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);
  while (length > 0) {
    size_t take = 64 - used < length ? 64 - used : length;
    std::memcpy(context->buffer + used, input, take);
    used += take;
    input += take;
    length -= take;
    if (used == 64) {
      Md5Transform(context, context->buffer);
      used = 0;
    }
  }
}

void Md5Final(Md5Context* context) {
  unsigned char length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<unsigned char>(context->count[0] >> (8 * i));
    length[i + 4] = static_cast<unsigned char>(context->count[1] >> (8 * i));
  }
  // The length bytes are already saved above because padding through Md5Update raises the count.
  // Padding stops 8 bytes short of a block end: 3 bytes used take 53, 60 used take 60 (reaching
  // 120), and 56 used take a full 64. The 8 length bytes then complete the block and trigger the
  // last transform.
  size_t used = (context->count[0] >> 3) & 0x3f;
  static const unsigned char kPadding[64] = {0x80};
  Md5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  Md5Update(context, length, 8);
  for (int i = 0; i < 16; ++i) context->digest[i] = static_cast<unsigned char>(context->state[i / 4] >> (8 * (i % 4)));
  for (int i = 0; i < 16; ++i) std::snprintf(context->hex + 2 * i, 3, "%02x", context->digest[i]);
}

std::string Md5Hex(const void* data, size_t length) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, data, length);
  Md5Final(&context);
  return context.hex;
}

bool Md5HexOfFile(const char* path, std::string* hex) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  Md5Context context;
  Md5Init(&context);
  unsigned char piece[1024];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof(piece), file)) > 0) Md5Update(&context, piece, got);
  // fread returns 0 at the end and on an error alike, so the stream is asked before it is closed;
  // on failure *hex stays untouched.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  Md5Final(&context);
  *hex = context.hex;
  return true;
}
