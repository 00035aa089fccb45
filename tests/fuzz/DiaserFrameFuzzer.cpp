// Feeds arbitrary bytes, cut into reads, to the Diaser frame assembler and checks the blocks it emits and the
// bodies read from them; then checks that a frame built around the input comes back whole.
#include <cstdint>
#include <string>

#include "StreamPieces.h"
#include "field/DiaserFrame.h"
#include "field/FrameAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string stream = StreamBytes(data, size);
  FrameAssembler assembler;
  size_t emitted = 0;
  for (const std::string& piece : StreamPieces(data, size)) {
    assembler.Feed(piece.data(), piece.size(), [&](std::string block) {
      FuzzCheck(block.size() <= FrameAssembler::kCapacity);
      emitted += block.size();
      std::string body;
      if (ExtractDiaserBody(block, &body)) {
        FuzzCheck(body.size() + 3 <= block.size() && body.find(Diaser::kEtx) == std::string::npos);
        FuzzCheck(BuildDiaserFrame(body) == block.substr(0, body.size() + 3));
      }
    });
    FuzzCheck(assembler.Pending() < FrameAssembler::kCapacity);
  }
  FuzzCheck(emitted + assembler.Pending() <= stream.size());

  // Any body without ETX, framed, is read back as itself (an STX inside it included).
  std::string body = stream;
  for (char& c : body)
    if (c == Diaser::kEtx) c = 'x';
  if (body.size() + 3 > FrameAssembler::kCapacity) return 0;
  const std::string frame = BuildDiaserFrame(body);
  FrameAssembler single;
  int frames = 0;
  single.Feed(frame.data(), frame.size(), [&](std::string block) {
    std::string read;
    FuzzCheck(block == frame && ExtractDiaserBody(block, &read) && read == body);
    ++frames;
  });
  FuzzCheck(frames == 1 && single.Pending() == 0);
  return 0;
}
