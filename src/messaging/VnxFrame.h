// The VNX frame on the wire, the same both ways: a 32-bit little-endian length N, then N bytes of text without a
// NUL. A received text must begin with "<VNX"; lengths above kVnxMaxFrameLength are refused before any allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Largest frame text accepted from a client; a larger length closes the connection.
constexpr size_t kVnxMaxFrameLength = 16u * 1024u * 1024u;
// The header every received text must start with (case-sensitive).
constexpr char kVnxHeader[] = "<VNX";
constexpr size_t kVnxHeaderLength = 4;
// The 11 bytes of a keep-alive frame: length 7, then "<VNX />".
extern const char kVnxKeepAliveFrame[11];

// Why a received frame gives no message.
enum class VnxFrameFault { kNone, kTooShort, kUnknownHeader, kNulInside };

// The fault of a frame text already read whole (its length is text.size()).
VnxFrameFault CheckVnxFrameText(const std::string& text);

// What a look at a received text finds of its root's "source".
struct VnxRootSource {
  bool found = false;        // the root's start tag carries one
  std::string value;         // decoded, when it is at most the look's limit of bytes
  bool beyondLimit = false;  // decoded, it is longer than the limit (value stays empty)
};

// The root's "source" as the tree parser reads it, without building anything: the first attribute of the root's
// start tag whose name is "source" in any ASCII case (name up to '=', value in double quotes), its value decoded.
// Nothing is found when the start tag ends, is cut or malformed before it; the text is read up to its first NUL, as
// the parser reads it. One pass over the start tag and at most limit decoded bytes, so a receive thread may ask it
// of a frame it has not yet parsed.
VnxRootSource FindVnxRootSource(std::string_view text, size_t limit);

// The 4 length bytes of a frame carrying length bytes of text.
void EncodeVnxFrameLength(uint32_t length, unsigned char out[4]);
uint32_t DecodeVnxFrameLength(const unsigned char in[4]);
// Length prefix followed by the text.
std::string EncodeVnxFrame(const std::string& text);

// Reads a dotted text a.b.c.d as a + b*256 + c*65536 + d*16777216; missing parts at the end count as 0 ("10.1"
// gives 266). Each part is taken modulo 256, so a bad part never spills into its neighbour.
uint32_t ParseDottedQuad(const char* text);
