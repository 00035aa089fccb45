/*
 * Checks a byte block that has a fixed capacity and a separate size, the count of bytes in use.
 * Writes move the size within the capacity, while allocating, resizing, attaching and loading a
 * file replace the block itself. Refused writes and sizes answer -1 and must leave the content as
 * it was. The file tests use a temporary folder and compare loaded bytes including the zeros
 * placed after them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TempRoot.h"
#include "foundation/ByteBuffer.h"

namespace {

// BufferAt(0) is null for a buffer without a block, so use this while one is allocated. The
// explicit length keeps NUL bytes inside the content.
std::string Bytes(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.BufferAt(0)), static_cast<size_t>(buffer.GetSize()));
}

TEST(ByteBuffer, ConstructionAndCopy) {
  ByteBuffer none;
  EXPECT_EQ(none.BufferAt(0), nullptr);
  ByteBuffer zero(0);
  EXPECT_EQ(zero.GetCapacity(), 0);
  EXPECT_EQ(zero.BufferAt(0), nullptr);

  ByteBuffer buffer(8);
  EXPECT_EQ(buffer.GetCapacity(), 8);
  EXPECT_EQ(buffer.GetSize(), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(*buffer.BufferAt(i), 0);
  ASSERT_EQ(buffer.Append("abc", 3), 3);

  ByteBuffer copy(buffer);
  EXPECT_EQ(copy.GetCapacity(), 8);
  EXPECT_TRUE(copy.Equals(buffer));
  // Equal content at different addresses means a deep copy, so the write to the copy below cannot
  // reach the original.
  EXPECT_NE(copy.BufferAt(0), buffer.BufferAt(0));
  copy.WriteAt("X", 1, 0);
  EXPECT_EQ(Bytes(buffer), "abc");
}

TEST(ByteBuffer, AppendAndWriteAtRespectTheCapacity) {
  ByteBuffer buffer(10);
  EXPECT_EQ(buffer.Append("0123456", 7), 7);
  // 7 + 4 = 11 is over the capacity of 10. The append is refused whole, with no partial copy, and
  // the size stays 7.
  EXPECT_EQ(buffer.Append("abcd", 4), -1);  // one byte too many
  EXPECT_EQ(Bytes(buffer), "0123456");
  EXPECT_EQ(buffer.Append("abc", 3), 3);  // exactly the room left
  EXPECT_EQ(buffer.GetSize(), 10);
  EXPECT_EQ(buffer.Append("", 0), 0);

  // The size becomes offset plus length, even when that is less than before: 0 + 3 = 3 here, then
  // 8 + 2 = 10 below.
  EXPECT_EQ(buffer.WriteAt("xyz", 3, 0), 3);  // shrinks the size to what was written
  EXPECT_EQ(Bytes(buffer), "xyz");
  EXPECT_EQ(buffer.WriteAt("kl", 2, 8), 2);
  EXPECT_EQ(buffer.GetSize(), 10);

  // Lengths and offsets that would reach outside the block are refused.
  const int bad[][2] = {{3, 8}, {-1, 0}, {1, -1}, {1, 11}, {0x7fffffff, 5}};
  // 3 at 8 would end at 11, past the capacity of 10. 0x7fffffff at 5 has a sum that does not fit
  // an int, so the bounds check must not depend on that sum.
  for (const auto& c : bad) {
    SCOPED_TRACE(std::to_string(c[0]) + " at " + std::to_string(c[1]));
    EXPECT_EQ(buffer.WriteAt("abc", c[0], c[1]), -1);
    EXPECT_EQ(buffer.GetSize(), 10);
  }
  EXPECT_EQ(buffer.Append("a", -5), -1);
}

TEST(ByteBuffer, AccessorsStopAtTheSizeOrTheCapacity) {
  ByteBuffer buffer(6);
  buffer.Append("abcd", 4);
  // Four bytes are in use of six: DataAt stops at the size, BufferAt at the capacity, so offset 4
  // is null for one and valid for the other.
  EXPECT_EQ(buffer.DataAt(4), nullptr);
  EXPECT_NE(buffer.BufferAt(4), nullptr);
  EXPECT_EQ(*buffer.DataAt(3), 'd');
  EXPECT_EQ(buffer.BufferAt(6), nullptr);
  EXPECT_EQ(buffer.DataAt(-1), nullptr);
  EXPECT_EQ(buffer.BufferAt(-1), nullptr);

  EXPECT_EQ(buffer.SetSize(7), -1);
  EXPECT_EQ(buffer.SetSize(-1), -1);
  EXPECT_EQ(buffer.SetSize(6), 6);

  EXPECT_TRUE(buffer.CompareAt("bc", 1, 2));
  EXPECT_FALSE(buffer.CompareAt("bd", 1, 2));
  // A range that leaves the buffer compares as unequal instead of being cut short: 5 + 2 = 7 is
  // past 6.
  EXPECT_FALSE(buffer.CompareAt("ab", 5, 2));
  EXPECT_FALSE(buffer.CompareAt("ab", -1, 2));
  EXPECT_FALSE(ByteBuffer().CompareAt("", 0, 0));

  // Clear zeroes the bytes but keeps the size, so six zero bytes still count as content.
  buffer.Clear();
  EXPECT_EQ(buffer.GetSize(), 6);
  EXPECT_EQ(Bytes(buffer), std::string(6, '\0'));
}

TEST(ByteBuffer, RemoveFrontMovesTheRestAndKeepsTheSize) {
  ByteBuffer buffer(8);
  buffer.Append("abcdef", 6);
  // Removing the whole content is refused; the count must be below the size.
  EXPECT_FALSE(buffer.RemoveFront(6));
  EXPECT_FALSE(buffer.RemoveFront(-1));
  EXPECT_TRUE(buffer.RemoveFront(2));
  // The size stays 6 although four bytes remain meaningful, so a caller has to track the shorter
  // length itself.
  EXPECT_EQ(buffer.GetSize(), 6);
  EXPECT_TRUE(buffer.CompareAt("cdef", 0, 4));
}

TEST(ByteBuffer, AllocateResizeAndAttachReplaceTheBlock) {
  ByteBuffer buffer;
  EXPECT_FALSE(buffer.Allocate(0));
  EXPECT_TRUE(buffer.Allocate(4));
  buffer.Append("ab", 2);
  EXPECT_TRUE(buffer.Allocate(16));  // the old block is freed, not leaked
  EXPECT_EQ(buffer.GetCapacity(), 16);
  EXPECT_EQ(buffer.GetSize(), 0);

  buffer.Append("abcdefgh", 8);
  // Shrinking cuts the content to the new capacity, eight bytes to four. Growing to 32 afterwards
  // keeps those four and does not raise the size.
  buffer.Resize(4, true);
  EXPECT_EQ(buffer.GetCapacity(), 4);
  EXPECT_EQ(Bytes(buffer), "abcd");
  buffer.Resize(32, true);
  EXPECT_EQ(buffer.GetSize(), 4);
  EXPECT_EQ(Bytes(buffer), "abcd");
  buffer.Resize(0, true);
  EXPECT_EQ(buffer.GetCapacity(), 0);
  EXPECT_EQ(buffer.GetSize(), 0);
  EXPECT_EQ(buffer.BufferAt(0), nullptr);

  // The block comes from new[] and is not deleted here, because the buffer takes it over. Size and
  // capacity both become the given length.
  unsigned char* block = new unsigned char[3]{1, 2, 3};
  buffer.Attach(block, 3);
  EXPECT_EQ(buffer.BufferAt(0), block);
  EXPECT_EQ(buffer.GetSize(), 3);
  EXPECT_EQ(buffer.GetCapacity(), 3);
}

class ByteBufferFileTest : public ::testing::Test {
 protected:
  // Binary mode and an explicit length put the bytes on disk unchanged, embedded NULs included.
  std::string Write(const char* name, const std::string& content) {
    std::string path = root.Path() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
  }
  TempRoot root;
};

TEST_F(ByteBufferFileTest, LoadedContentIsFollowedByFourZeroBytes) {
  for (bool uncached : {false, true}) {
    SCOPED_TRACE(uncached ? "uncached" : "cached");
    ByteBuffer buffer(2);
    // The length 9 must be given: built from the literal alone, the string would end at the NUL
    // after three bytes.
    std::string content("<a>\0b</a>", 9);
    std::string path = Write("data.xml", content);
    int read = uncached ? buffer.LoadFileUncached(path.c_str()) : buffer.LoadFile(path.c_str());
    ASSERT_EQ(read, 9);
    EXPECT_EQ(buffer.GetSize(), 9);
    // 9 bytes of content plus 4 zeros give 13. The size leaves the zeros out, yet a parser that
    // looks for a terminator finds one inside the block.
    EXPECT_EQ(buffer.GetCapacity(), 13);
    EXPECT_EQ(Bytes(buffer), content);
    EXPECT_EQ(std::memcmp(buffer.BufferAt(9), "\0\0\0\0", 4), 0);

    std::string empty = Write("empty", "");
    // An empty file is a success with 0 bytes read, distinct from the -1 of a failed load, and it
    // still gets its four zeros.
    ASSERT_EQ(buffer.LoadFile(empty.c_str()), 0);
    EXPECT_EQ(buffer.GetCapacity(), 4);
    EXPECT_EQ(std::memcmp(buffer.BufferAt(0), "\0\0\0\0", 4), 0);
  }
}

// A load may give up the old block once the file has been opened, not before, or a missing file
// would cost the caller its data.
TEST_F(ByteBufferFileTest, FailedLoadKeepsThePreviousContent) {
  ByteBuffer buffer(8);
  buffer.Append("keep", 4);
  std::string missing = root.Path() + "/missing";
  EXPECT_EQ(buffer.LoadFile(missing.c_str()), -1);
  EXPECT_EQ(buffer.LoadFileUncached(missing.c_str()), -1);
  EXPECT_EQ(buffer.LoadFile(nullptr), -1);
  EXPECT_EQ(Bytes(buffer), "keep");
  EXPECT_EQ(buffer.GetCapacity(), 8);
}

}  // namespace
