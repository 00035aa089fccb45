// The RS485 bus frame: "###" L "," C "," payload "###", where the payload is escaped ('\' -> "\\", '#' -> "\|"),
// L is its escaped length and C its CRC-16/ARC, both decimal. Frames go out in pieces of at most 128 bytes, each
// followed by the fill bytes 0xFF 0xFF. Pure functions and one per-port reader, without locking of their own.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR).
uint16_t Rs485Crc16(const uint8_t* data, size_t length);
std::string Rs485Escape(const std::string& payload);
std::string Rs485Unescape(const std::string& escaped);
// The whole frame of a payload.
std::string Rs485Frame(const std::string& payload);
// The frame cut into the writes that go on the line: at most 128 frame bytes each, then 0xFF 0xFF.
std::vector<std::string> Rs485FramePieces(const std::string& frame);
// Writes the pieces of the payload's frame to fd, draining each (tcdrain) before the next. Returns the number of
// frame bytes after the header that were written, the closing "###" included; -1 when a write failed or a
// non-blocking fd took nothing for about a second.
int Rs485WriteFrame(int fd, const std::string& payload);

// Identities and the master's identification masks are 32 characters ('0' or '1' for a mask).
// Whether the mask's first 32 characters are all '0' (false for a shorter one).
bool IsAllZeroMask(const std::string& mask);
// Whether identity equals pattern at every position of the first 32 where mask has '1' (false when any of the
// three is shorter).
bool MaskedIdentityMatch(const std::string& identity, const std::string& pattern, const std::string& mask);

// Whether the port has bytes to read now (no wait).
bool SerialPollReadable(int fd);

enum class Rs485FrameCheck { kEmpty, kBadStructureComma, kBadStructureSecondComma, kBadSize, kBadCrc, kGood };
// Checks one frame text (what lies between the opening and the closing '#'); on kGood *payload gets the escaped
// payload. Prints the line of each failure.
Rs485FrameCheck Rs485CheckFrame(const std::string& text, std::string* payload);

// Cuts received bytes into frame texts. 0xFF fill bytes are dropped; other bytes with the high bit set lose it
// (slave) or are dropped (master). A header that announces a frame larger than the capacity raises the capacity
// to fit it, up to the growth limit (by default no growth); beyond that, and when the buffer fills without a
// frame, the bytes are thrown away with one line.
class Rs485FrameReader {
 public:
  enum class Side { kSlave, kMaster };
  Rs485FrameReader(Side side, size_t capacity, size_t growthLimit = 0)
      : side_(side), capacity_(capacity), limit_(growthLimit > capacity ? growthLimit : capacity) {}
  void Feed(const char* data, size_t length, const std::function<void(const std::string& text)>& frame);
  size_t Pending() const { return buffer_.size(); }
  size_t Capacity() const { return capacity_; }
  // Chunks thrown away since creation.
  int Discarded() const { return discarded_; }

 private:
  void Drain(const std::function<void(const std::string& text)>& frame);
  Side side_;
  size_t capacity_;
  size_t limit_;
  std::string buffer_;
  int discarded_ = 0;
};
