/*
 * Checks the serial line format from both ends: a frame is ###size,crc,payload###, with the
 * payload escaped so that it holds no #. Rs485Frame and Rs485WriteFrame build frames,
 * Rs485FrameReader cuts incoming bytes back into the text between the # runs, Rs485CheckFrame
 * judges that text and yields the escaped payload, and Rs485Unescape restores the original. The
 * reader keeps an unfinished frame between feeds, so the tests can hand over single bytes or whole
 * blocks.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "field/Rs485Codec.h"

namespace {

uint16_t Crc(const std::string& text) { return Rs485Crc16(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// Returns just the frames completed by these bytes; a partial one stays in the reader for the next
// call.
std::vector<std::string> Read(Rs485FrameReader& reader, const std::string& bytes) {
  std::vector<std::string> frames;
  reader.Feed(bytes.data(), bytes.size(), [&](const std::string& text) { frames.push_back(text); });
  return frames;
}

TEST(Rs485Codec, CrcAndFrameVectors) {
  EXPECT_EQ(Crc("123456789"), 0xBB3D);
  EXPECT_EQ(Crc(""), 0);
  EXPECT_EQ(Rs485Frame("END"), "###3,17956,END###");
  // The size counts escaped characters: the # and the backslash take two each, which turns 5
  // characters into 7.
  EXPECT_EQ(Rs485Frame("a#b\\c"), "###7,5003,a\\|b\\\\c###");
  EXPECT_EQ(Rs485Frame(""), "###0,0,###");
  EXPECT_EQ(Rs485Unescape("a\\|b\\\\c"), "a#b\\c");
}

TEST(Rs485Codec, LongFrameGoesOutInPiecesWithFill) {
  // The template is 16 characters, leaving 284 for the payload; the length check below confirms
  // that the checksum has the five digits assumed here.
  const std::string payload(300 - std::string("###287,XXXXX,###").size(), 'x');
  const std::string frame = Rs485Frame(payload);
  ASSERT_EQ(frame.size(), 300u) << frame.substr(0, 20);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // The result counts what follows the header: 284 payload bytes and the closing ### make 287.
  EXPECT_EQ(Rs485WriteFrame(pipeEnds[1], payload), static_cast<int>(300 - std::string("###287,").size() -
                                                                     std::to_string(Crc(payload)).size() - 1));
  close(pipeEnds[1]);
  std::string wire;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0) wire.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  // Pieces of 128, 128 and 44 bytes, each followed by two 0xFF fill bytes.
  EXPECT_EQ(wire, frame.substr(0, 128) + "\xFF\xFF" + frame.substr(128, 128) + "\xFF\xFF" + frame.substr(256) + "\xFF\xFF");

  // Read back byte by byte, fill included: one good frame with the payload.
  Rs485FrameReader reader(Rs485FrameReader::Side::kSlave, 16384);
  std::vector<std::string> frames;
  for (char byte : wire)
    for (const std::string& text : Read(reader, std::string(1, byte))) frames.push_back(text);
  ASSERT_EQ(frames.size(), 1u);
  std::string escaped;
  ASSERT_EQ(Rs485CheckFrame(frames[0], &escaped), Rs485FrameCheck::kGood);
  EXPECT_EQ(Rs485Unescape(escaped), payload);
}

TEST(Rs485Codec, LineThatTakesNothingGivesTheFrameUp) {
  // The ends are non-blocking, so a full pipe reports EAGAIN instead of stopping the test in
  // write.
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
  // Nobody reads: once the pipe is full the writer must return instead of spinning on EAGAIN.
  EXPECT_EQ(Rs485WriteFrame(pipeEnds[1], std::string(200000, 'x')), -1);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST(Rs485Codec, ReaderFramingRules) {
  // 0xCE with its high bit cleared is 0x4E, the letter N, so the slave side reads END. A frame
  // announcing 2^31 bytes is passed over, and the good frame right after it is still found.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> frames;
  } cases[] = {
      {"two frames in one read", Rs485Frame("END") + Rs485Frame("IDT"), {"3,17956,END", "3," + std::to_string(Crc("IDT")) + ",IDT"}},
      {"noise before the first #", "noise" + Rs485Frame("END"), {"3,17956,END"}},
      {"fill inside", "###3,17\xFF\xFF" "956,END###", {"3,17956,END"}},
      {"high bit stripped on the slave", std::string("###3,17956,E\xCE" "D###"), {"3,17956,END"}},
      {"no closing # yet", "###3,17956,EN", {}},
      {"announced 2^31", "###2147483648,0,x###" + Rs485Frame("END"), {"3,17956,END"}},
      {"announced beyond the buffer", "###20000,1,x###", {}},
  };
  for (const Case& c : cases) {
    Rs485FrameReader reader(Rs485FrameReader::Side::kSlave, 16384);
    EXPECT_EQ(Read(reader, c.bytes), c.frames) << c.name;
  }
  // The master side drops the 0xCE byte instead of stripping it; stripping would give ENND here.
  Rs485FrameReader master(Rs485FrameReader::Side::kMaster, 32768);
  EXPECT_EQ(Read(master, std::string("###3,17956,E\xCE" "ND###")), std::vector<std::string>{"3,17956,END"});
}

TEST(Rs485Codec, FrameChecks) {
  // The size must match the payload: 4 against the three characters of END is kBadSize although
  // the checksum is right. A size of 0 is empty when the checksum is 0 too; with a checksum of 5
  // it is kBadCrc.
  struct Case {
    std::string text;
    Rs485FrameCheck check;
  } cases[] = {
      {"3,17956,END", Rs485FrameCheck::kGood},
      {"", Rs485FrameCheck::kEmpty},
      {"0,0,", Rs485FrameCheck::kEmpty},
      {"317956END", Rs485FrameCheck::kBadStructureComma},
      {"3,17956END", Rs485FrameCheck::kBadStructureSecondComma},
      {"4,17956,END", Rs485FrameCheck::kBadSize},
      {"2147483648,0,x", Rs485FrameCheck::kBadSize},
      {"3,17957,END", Rs485FrameCheck::kBadCrc},
      {"0,5,", Rs485FrameCheck::kBadCrc},
  };
  for (const Case& c : cases) {
    std::string payload;
    EXPECT_EQ(Rs485CheckFrame(c.text, &payload), c.check) << c.text;
  }
}

TEST(Rs485Codec, FullBufferWithoutAFrameIsDiscarded) {
  Rs485FrameReader reader(Rs485FrameReader::Side::kSlave, 64);
  // 101 bytes without a complete frame overfill the 64-byte buffer; dropping them must leave the
  // reader able to take the next frame.
  EXPECT_TRUE(Read(reader, "#" + std::string(100, 'x')).empty());
  EXPECT_EQ(reader.Discarded(), 1);
  EXPECT_EQ(Read(reader, Rs485Frame("END")), std::vector<std::string>{"3,17956,END"});
}

}  // namespace

TEST(Rs485Codec, ReaderGrowsToTheAnnouncedFrameUpToItsLimit) {
  const std::string big = Rs485Frame(std::string(20000, 'x'));
  const std::string text = big.substr(3, big.size() - 6);
  // A limit of 0 keeps the buffer at its first 16384 bytes, and 17384 is still too little for
  // 20000 characters. 2^64 does not fit a 64-bit size, so it must not wrap round to 0 and pass as
  // a small frame.
  struct Case {
    const char* name;
    size_t limit;
    std::string bytes;
    std::vector<std::string> frames;
    int discarded;
  } cases[] = {
      {"20000 bytes within a 16 MiB limit", 16u << 20, big + Rs485Frame("END"), {text, "3,17956,END"}, 0},
      {"20000 bytes without growth", 0, big + Rs485Frame("END"), {"3,17956,END"}, 1},
      {"announced beyond the limit", 16384 + 1000, big + Rs485Frame("END"), {"3,17956,END"}, 1},
      {"announced 2^64", 16u << 20, "###18446744073709551616,0,x###" + Rs485Frame("END"), {"3,17956,END"}, 1},
  };
  for (const Case& c : cases) {
    Rs485FrameReader reader(Rs485FrameReader::Side::kSlave, 16384, c.limit);
    // In line-sized reads, as the serial loop feeds it.
    std::vector<std::string> frames;
    for (size_t at = 0; at < c.bytes.size(); at += 4096)
      for (const std::string& frame : Read(reader, c.bytes.substr(at, 4096))) frames.push_back(frame);
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_GE(reader.Discarded(), c.discarded) << c.name;
    EXPECT_LE(reader.Capacity(), std::max<size_t>(16384, c.limit)) << c.name;
  }
}

TEST(Rs485Codec, MasksSelectTheIdentityPositionsTheyMark) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string zeros(32, '0');
  std::string lastOnly = zeros;
  lastOnly[31] = '1';
  std::string firstTwo = zeros;
  firstTwo[0] = firstTwo[1] = '1';
  struct Case {
    std::string pattern;
    std::string mask;
    bool allZero;
    bool match;
  };
  // A 1 in the mask marks a position to compare, so an all-zero mask matches any pattern. The mask
  // needs 32 characters: 31 zeros match nothing, while a 33rd character is ignored.
  for (const Case& c : {Case{std::string(32, 'f'), zeros, true, true}, Case{id, std::string(32, '1'), false, true},
                        Case{"01" + std::string(30, 'x'), firstTwo, false, true},
                        Case{"02" + std::string(30, 'x'), firstTwo, false, false},
                        Case{std::string(31, 'x') + "f", lastOnly, false, true},
                        Case{std::string(31, 'x') + "e", lastOnly, false, false},
                        Case{id, zeros.substr(0, 31), false, false}, Case{id, zeros + "1", true, true}}) {
    SCOPED_TRACE(c.pattern + " " + c.mask);
    EXPECT_EQ(IsAllZeroMask(c.mask), c.allZero);
    EXPECT_EQ(MaskedIdentityMatch(id, c.pattern, c.mask), c.match);
  }
  EXPECT_FALSE(MaskedIdentityMatch(id.substr(0, 31), id, zeros));
}

TEST(Rs485Codec, APortIsReadableOnlyWhileBytesWait) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(SerialPollReadable(ends[0]));
  ASSERT_EQ(write(ends[1], "#", 1), 1);
  EXPECT_TRUE(SerialPollReadable(ends[0]));
  char byte = 0;
  // The poll takes nothing off the line, so the byte is still there to read.
  ASSERT_EQ(read(ends[0], &byte, 1), 1);
  EXPECT_FALSE(SerialPollReadable(ends[0]));
  close(ends[0]);
  close(ends[1]);
}
