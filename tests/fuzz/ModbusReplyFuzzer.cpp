// Feeds arbitrary bytes, cut into reads, to the Modbus TCP reply reader and checks that it emits only whole MBAP
// frames of lawful length, in stream order, and never holds more than one frame's worth.
#include <cstdint>
#include <string>

#include "StreamPieces.h"
#include "field/ModbusFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string stream = StreamBytes(data, size);
  ModbusFrameAssembler assembler;
  size_t fed = 0, consumed = 0;
  for (const std::string& piece : StreamPieces(data, size)) {
    fed += piece.size();
    assembler.Feed(
        piece,
        [&](const std::string& frame) {
          FuzzCheck(frame.size() >= 8 && frame.size() <= Modbus::kMaxFrame);
          FuzzCheck(ModbusField16(frame, 2) == 0 && ModbusField16(frame, 4) + 6u == frame.size());
          // Frames are cut from the stream as it came, nothing skipped or reordered.
          FuzzCheck(stream.compare(consumed, frame.size(), frame) == 0);
          consumed += frame.size();
        },
        [&](const std::string& garbage) {
          FuzzCheck(!garbage.empty() && stream.compare(consumed, garbage.size(), garbage) == 0);
          consumed += garbage.size();
        });
    FuzzCheck(consumed <= fed && fed - consumed == assembler.Pending());
    FuzzCheck(assembler.Pending() < Modbus::kMaxFrame);
  }
  return 0;
}
