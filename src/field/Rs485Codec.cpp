/*
 * Builds and takes apart the frames of the RS485 bus. Outgoing payloads are escaped, given a
 * length and a CRC over the escaped bytes, and written in pieces. Incoming bytes go through
 * Rs485FrameReader::Feed, which hands the texts between '#' marks to a callback; Rs485CheckFrame
 * then verifies such a text, and the payload it yields stays escaped until Rs485Unescape is
 * applied. Escaping leaves no '#' in a payload, so the reader can cut at '#' without understanding
 * the contents.
 */
#include "field/Rs485Codec.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
// An entry is the CRC of a single byte value, worked out in eight shifts, so Rs485Crc16 needs one
// lookup per byte. Entry 1 becomes 0xA001 after the first shift and ends as 0xC0C1.
struct ArcTable {
  uint16_t entries[256];
  ArcTable() {
    for (int i = 0; i < 256; ++i) {
      uint16_t value = static_cast<uint16_t>(i);
      for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ 0xA001) : value >> 1;
      entries[i] = value;
    }
  }
};
const ArcTable kArcTable;
constexpr size_t kPiece = 128;
// The bytes of a frame around its payload: '#', length, ',', CRC, ',' and the closing '#'.
constexpr size_t kFrameRoom = 32;
constexpr int kStallSliceMs = 100;
constexpr int kMaxStalls = 10;

// Decimal number at text[at]; false when there is none or it does not fit in a long.
bool ReadNumber(const std::string& text, size_t at, long* value) {
  // The digit test keeps out the blanks and signs that strtol would accept. Parsing stops at the
  // first non-digit, so "12,345" read at 0 gives 12. errno is cleared beforehand because strtol
  // sets it on overflow but does not reset it.
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtol(text.c_str() + at, &end, 10);
  return errno == 0;
}
}  // namespace

uint16_t Rs485Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kArcTable.entries[(crc ^ data[i]) & 0xFF]);
  return crc;
}

std::string Rs485Escape(const std::string& payload) {
  std::string out;
  for (char c : payload) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '#')
      out += "\\|";
    else
      out += c;
  }
  return out;
}

std::string Rs485Unescape(const std::string& escaped) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // Pairs are consumed from left to right, so an escaped backslash followed by '|' comes out as
    // those two characters and not as '#'. A lone backslash at the end is copied as it is.
    if (escaped[i] == '\\' && i + 1 < escaped.size()) {
      out += escaped[i + 1] == '|' ? '#' : escaped[i + 1];
      ++i;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

std::string Rs485Frame(const std::string& payload) {
  std::string escaped = Rs485Escape(payload);
  uint16_t crc = Rs485Crc16(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size());
  return "###" + std::to_string(escaped.size()) + "," + std::to_string(crc) + "," + escaped + "###";
}

std::vector<std::string> Rs485FramePieces(const std::string& frame) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < frame.size(); at += kPiece) pieces.push_back(frame.substr(at, kPiece) + "\xFF\xFF");
  return pieces;
}

int Rs485WriteFrame(int fd, const std::string& payload) {
  const std::string frame = Rs485Frame(payload);
  // Index just past the second comma. For the payload END the frame is ###3,C,END### and the
  // return value counts END###, which is 6.
  const size_t header = frame.find(',', frame.find(',') + 1) + 1;
  size_t written = 0;
  int stalls = 0;
  while (written < frame.size()) {
    std::string piece = frame.substr(written, kPiece);
    ssize_t n = write(fd, (piece + "\xFF\xFF").data(), piece.size() + 2);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A line that takes nothing for a whole second is not draining: give the frame up rather than stall.
      pollfd writable{fd, POLLOUT, 0};
      // Up to ten waits of 100 ms in a row are granted; a write that succeeds resets the count.
      if (errno == EAGAIN && ++stalls <= kMaxStalls && poll(&writable, 1, kStallSliceMs) >= 0) continue;
      return -1;
    }
    stalls = 0;
    tcdrain(fd);
    // The next piece starts after the last frame byte the write accepted.
    written += static_cast<size_t>(n) < piece.size() ? static_cast<size_t>(n) : piece.size();
  }
  return static_cast<int>(frame.size() - header);
}

Rs485FrameCheck Rs485CheckFrame(const std::string& text, std::string* payload) {
  if (text.empty()) return Rs485FrameCheck::kEmpty;
  long length = 0, crc = 0;
  size_t first = text.find(',');
  if (first == std::string::npos) {
    printf("bad structure (2) %s\n", text.c_str());
    return Rs485FrameCheck::kBadStructureComma;
  }
  // Starting at first + 2 reserves at least one character for the CRC field: in "0,," the comma
  // right after the first is not taken as the second.
  size_t second = text.find(',', first + 2);
  if (second == std::string::npos) {
    printf("bad structure (3) %s\n", text.c_str());
    return Rs485FrameCheck::kBadStructureSecondComma;
  }
  const size_t actual = text.size() - second - 1;
  if (!ReadNumber(text, 0, &length) || length < 0 || static_cast<unsigned long>(length) != actual) {
    printf("bad size : %s size=%ld vs %d\n", text.c_str(), length, static_cast<int>(actual));
    return Rs485FrameCheck::kBadSize;
  }
  ReadNumber(text, first + 1, &crc);
  const std::string body = text.substr(second + 1);
  const long computed = Rs485Crc16(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  // A frame of length zero must carry CRC 0; it is then reported as kEmpty and *payload stays
  // untouched.
  if ((length > 0 && computed != crc) || (length == 0 && crc != 0)) {
    printf("bad crc ptr=%s\n", text.c_str());
    return Rs485FrameCheck::kBadCrc;
  }
  if (length == 0) return Rs485FrameCheck::kEmpty;
  *payload = body;
  return Rs485FrameCheck::kGood;
}

void Rs485FrameReader::Feed(const char* data, size_t length, const std::function<void(const std::string& text)>& frame) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == 0xFF) continue;
    if (c & 0x80) {
      if (side_ == Side::kMaster) continue;
      c &= 0x7F;
    }
    buffer_ += static_cast<char>(c);
    // A '#' may complete a frame, so frames are cut out before the size test below. The Drain
    // after the loop also discards bytes that follow no '#'.
    if (c == '#') Drain(frame);
    if (buffer_.size() >= capacity_) {
      printf("#0#\n");
      buffer_.clear();
      ++discarded_;
    }
  }
  Drain(frame);
}

void Rs485FrameReader::Drain(const std::function<void(const std::string& text)>& frame) {
  while (true) {
    size_t start = buffer_.find('#');
    if (start == std::string::npos) {
      buffer_.clear();
      return;
    }
    while (start + 1 < buffer_.size() && buffer_[start + 1] == '#') ++start;
    buffer_.erase(0, start);
    // A header that announces a frame larger than the buffer: the buffer grows to hold it, up to the limit.
    // Beyond the limit it can never complete: drop it now, allocate nothing.
    if (buffer_.size() > 1 && buffer_[1] >= '0' && buffer_[1] <= '9') {
      errno = 0;
      unsigned long long announced = std::strtoull(buffer_.c_str() + 1, nullptr, 10);
      // Testing by subtraction keeps a huge announced value from overflowing the sum. With a limit
      // of 32768, an announced 32736 still fits and 32737 does not.
      const bool fits = errno != ERANGE && announced <= limit_ && limit_ - announced >= kFrameRoom;
      if (fits && announced + kFrameRoom > capacity_) capacity_ = static_cast<size_t>(announced) + kFrameRoom;
      if (!fits) {
        printf("bad size : announced %llu\n", announced);
        buffer_.erase(0, 1);
        ++discarded_;
        continue;
      }
    }
    size_t end = buffer_.find('#', 1);
    if (end == std::string::npos) return;
    std::string text = buffer_.substr(1, end - 1);
    // The closing '#' stays as a possible opening mark, so one byte remains pending after a
    // complete frame.
    buffer_.erase(0, end);
    if (!text.empty()) frame(text);
  }
}

bool IsAllZeroMask(const std::string& mask) {
  constexpr size_t kMaskLength = 32;
  return mask.size() >= kMaskLength && mask.find_first_not_of('0') >= kMaskLength;
}

bool MaskedIdentityMatch(const std::string& identity, const std::string& pattern, const std::string& mask) {
  constexpr size_t kIdentityLength = 32;
  if (identity.size() < kIdentityLength || pattern.size() < kIdentityLength || mask.size() < kIdentityLength) {
    return false;
  }
  for (size_t i = 0; i < kIdentityLength; ++i) {
    // Positions where the mask is not '1' are ignored, so an all-zero mask matches every identity
    // that is long enough.
    if (mask[i] == '1' && identity[i] != pattern[i]) return false;
  }
  return true;
}

bool SerialPollReadable(int fd) {
  pollfd readable{fd, POLLIN, 0};
  return poll(&readable, 1, 0) > 0;
}
