// Feeds arbitrary bytes, cut into reads, to the RS485 frame reader of both ends and checks every frame text it
// cuts; then checks that the input, sent as a payload, comes back whole through the reader.
#include <cstdint>
#include <string>

#include "StreamPieces.h"
#include "field/Rs485Codec.h"

namespace {

void CheckFrames(Rs485FrameReader::Side side, size_t capacity, const std::vector<std::string>& pieces) {
  Rs485FrameReader reader(side, capacity);
  for (const std::string& piece : pieces) {
    reader.Feed(piece.data(), piece.size(), [&](const std::string& text) {
      FuzzCheck(!text.empty() && text.size() < capacity && text.find('#') == std::string::npos);
      std::string payload;
      if (Rs485CheckFrame(text, &payload) == Rs485FrameCheck::kGood) {
        FuzzCheck(!payload.empty() && text.size() > payload.size());
        FuzzCheck(Rs485Unescape(payload).size() <= payload.size());
      }
    });
    FuzzCheck(reader.Pending() < capacity);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> pieces = StreamPieces(data, size);
  CheckFrames(Rs485FrameReader::Side::kSlave, 16384, pieces);
  CheckFrames(Rs485FrameReader::Side::kMaster, 32768, pieces);
  CheckFrames(Rs485FrameReader::Side::kSlave, 64, pieces);

  // Seven-bit text survives escaping, the CRC and the fill bytes of the line.
  std::string payload = StreamBytes(data, size);
  for (char& c : payload) c = static_cast<char>(c & 0x7F);
  if (payload.empty() || payload.size() > 4000) return 0;
  Rs485FrameReader reader(Rs485FrameReader::Side::kMaster, 32768);
  int good = 0;
  for (const std::string& piece : Rs485FramePieces(Rs485Frame(payload))) {
    reader.Feed(piece.data(), piece.size(), [&](const std::string& text) {
      std::string escaped;
      FuzzCheck(Rs485CheckFrame(text, &escaped) == Rs485FrameCheck::kGood);
      FuzzCheck(Rs485Unescape(escaped) == payload);
      ++good;
    });
  }
  FuzzCheck(good == 1);
  return 0;
}
