/*
 * Feeds a FrameAssembler with byte pieces cut at awkward places and compares the blocks it hands
 * out, for whole frames, noise and a frame beyond its capacity.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field/DiaserFrame.h"
#include "field/FrameAssembler.h"

namespace {

std::vector<std::string> FeedInPieces(const std::vector<std::string>& pieces) {
  // One assembler takes all pieces, so a frame begun in one piece can be completed by a later one.
  FrameAssembler assembler;
  std::vector<std::string> blocks;
  for (const std::string& piece : pieces)
    assembler.Feed(piece.data(), piece.size(), [&](std::string block) { blocks.push_back(std::move(block)); });
  return blocks;
}

TEST(FrameAssembler, CutsTheStreamIntoFrames) {
  const std::string a = BuildDiaserFrame("MC");
  const std::string b = BuildDiaserFrame("MDA");
  // A frame comes out only once its BCC has arrived. Noise becomes a block of its own, either when
  // an STX follows or at the end of the read.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> blocks;
  } cases[] = {
      {"whole", {a}, {a}},
      {"two in one read", {a + b}, {a, b}},
      {"split before the BCC", {a.substr(0, a.size() - 1), a.substr(a.size() - 1)}, {a}},
      {"split across three reads", {a.substr(0, 2), a.substr(2) + b.substr(0, 1), b.substr(1)}, {a, b}},
      {"noise before a frame", {"xy" + a}, {"xy", a}},
      {"noise alone", {"xyz"}, {"xyz"}},
  };
  for (const Case& c : cases) EXPECT_EQ(FeedInPieces(c.pieces), c.blocks) << c.name;
}

TEST(FrameAssembler, OverrunFrameIsDroppedOnceAndTheNextKept) {
  const std::string next = BuildDiaserFrame("MP");
  std::string huge = "\x02" + std::string(FrameAssembler::kCapacity + 100, 'M') + "\x03" + "x";
  std::vector<std::string> blocks = FeedInPieces({huge.substr(0, 5000), huge.substr(5000), next});
  ASSERT_EQ(blocks.size(), 2u);
  // The overlong frame yields one block cut to the capacity; its tail must not appear as a second
  // one.
  EXPECT_EQ(blocks[0].size(), FrameAssembler::kCapacity);
  EXPECT_EQ(blocks[1], next);
}

}  // namespace
