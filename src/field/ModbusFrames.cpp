/*
 * Builds the coil requests as byte strings and cuts the reply stream back into frames. The request
 * builders share one header and differ in the payload they append, so the length each passes must
 * match what it adds. The assembler keeps a partial frame between calls and hands whole ones to a
 * callback.
 */
#include "field/ModbusFrames.h"

namespace {
void Put16(std::string* out, int value) {
  *out += static_cast<char>((value >> 8) & 0xFF);
  *out += static_cast<char>(value & 0xFF);
}

// length counts what follows the length field: unit, function and payload. For 10 coils it is 7 +
// 2 = 9, which makes a frame of 6 + 9 = 15 bytes.
std::string Header(uint16_t transaction, int length, uint8_t unit, uint8_t function) {
  std::string frame;
  Put16(&frame, transaction);
  Put16(&frame, 0);
  Put16(&frame, length);
  frame += static_cast<char>(unit);
  frame += static_cast<char>(function);
  return frame;
}
}  // namespace

uint16_t ModbusField16(const std::string& frame, size_t offset) {
  return static_cast<uint16_t>((static_cast<uint8_t>(frame[offset]) << 8) | static_cast<uint8_t>(frame[offset + 1]));
}

std::string ModbusWriteMultipleCoils(uint16_t transaction, uint8_t unit, uint16_t start, int quantity, int bits) {
  if (quantity < 1) quantity = 1;
  if (quantity > Modbus::kMaxCoils) quantity = Modbus::kMaxCoils;
  const int byteCount = quantity > 8 ? 2 : 1;
  std::string frame = Header(transaction, 7 + byteCount, unit, Modbus::kWriteMultipleCoils);
  Put16(&frame, start);
  Put16(&frame, quantity);
  frame += static_cast<char>(byteCount);
  // Low byte first, unlike the 16-bit fields: bits 0x0205 goes out as 05 02.
  frame += static_cast<char>(bits & 0xFF);
  if (byteCount == 2) frame += static_cast<char>((bits >> 8) & 0xFF);
  return frame;
}

std::string ModbusWriteSingleCoil(uint16_t transaction, uint8_t unit, uint16_t address, bool on) {
  std::string frame = Header(transaction, 6, unit, Modbus::kWriteSingleCoil);
  Put16(&frame, address);
  Put16(&frame, on ? 0xFF00 : 0x0000);
  return frame;
}

std::string ModbusReadSingleCoil(uint16_t transaction, uint8_t unit, uint16_t address) {
  std::string frame = Header(transaction, 6, unit, Modbus::kReadCoils);
  Put16(&frame, address);
  Put16(&frame, 1);
  return frame;
}

void ModbusFrameAssembler::Feed(const std::string& bytes, const Frame& frame, const Garbage& garbage) {
  buffer_ += bytes;
  while (buffer_.size() >= 6) {
    const size_t total = 6 + ModbusField16(buffer_, 4);
    // Tested before the body has arrived, so a bad length is not waited for. Nothing in the stream
    // marks a frame start, hence the whole buffer goes.
    if (ModbusField16(buffer_, 2) != 0 || total < 8 || total > Modbus::kMaxFrame) {
      garbage(buffer_);
      buffer_.clear();
      return;
    }
    if (buffer_.size() < total) return;
    frame(buffer_.substr(0, total));
    buffer_.erase(0, total);
  }
}
