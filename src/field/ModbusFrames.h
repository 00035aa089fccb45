// Modbus TCP frames of the coil client: requests with their MBAP header (big-endian fields) and the cutting of a
// reply stream into MBAP frames. Pure functions and one per-connection assembler; no locking of their own.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace Modbus {
constexpr uint8_t kReadCoils = 0x01;
constexpr uint8_t kWriteSingleCoil = 0x05;
constexpr uint8_t kWriteMultipleCoils = 0x0F;
constexpr uint8_t kExceptionBit = 0x80;
// Longest Modbus TCP frame: 7-byte header and 253 bytes of protocol data.
constexpr size_t kMaxFrame = 260;
constexpr int kMaxCoils = 16;
}  // namespace Modbus

// Write Multiple Coils: 14 bytes for up to 8 coils, 15 for 9 to 16 (quantity is clamped to 1..16).
std::string ModbusWriteMultipleCoils(uint16_t transaction, uint8_t unit, uint16_t start, int quantity, int bits);
// Write Single Coil (0xFF00 on, 0x0000 off) and Read Coils of one coil: 12 bytes each.
std::string ModbusWriteSingleCoil(uint16_t transaction, uint8_t unit, uint16_t address, bool on);
std::string ModbusReadSingleCoil(uint16_t transaction, uint8_t unit, uint16_t address);

// Cuts received bytes into whole MBAP frames; a header announcing a frame shorter than 8 or longer than
// kMaxFrame bytes, or a non-zero protocol id, throws the buffered bytes away and reports them once.
class ModbusFrameAssembler {
 public:
  using Frame = std::function<void(const std::string& frame)>;
  using Garbage = std::function<void(const std::string& bytes)>;
  void Feed(const std::string& bytes, const Frame& frame, const Garbage& garbage);
  void Clear() { buffer_.clear(); }
  size_t Pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

// Big-endian 16-bit field at offset (the caller checks the length).
uint16_t ModbusField16(const std::string& frame, size_t offset);
