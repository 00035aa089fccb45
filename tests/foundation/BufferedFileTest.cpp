/*
 * Takes one temporary file through creation, writing, seeking, reading and a reopening for update,
 * then checks how file-system objects are looked up by path. The openers answer kBadFile when they
 * fail and the other calls answer false. Each step depends on the position and the bytes left by
 * the steps before it, so their order matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/BufferedFile.h"
#include "foundation/FileSystem.h"

namespace {

TEST(BufferedFileTest, WriteSeekReadRoundTrip) {
  TempRoot root;
  const std::string path = root.Path() + "/data.bin";
  EXPECT_EQ(kBadFile, OpenFileRead(path.c_str()));
  EXPECT_EQ(kBadFile, OpenFileUpdate(path.c_str()));
  FILE* file = CreateFileReadWrite(path.c_str());
  ASSERT_NE(kBadFile, file);
  EXPECT_TRUE(WriteFileBytes(file, "hello world", 11));
  EXPECT_TRUE(WriteFileByte(file, '!'));
  EXPECT_TRUE(FlushFile(file));
  // Offset 6 of the twelve bytes is the 'w'. The read of five then ends at 11, so a second read of
  // five fails with a single byte left.
  EXPECT_TRUE(SeekFile(file, 6));
  int64_t size = 0;
  EXPECT_EQ(0, GetFileSize64(file, &size));
  EXPECT_EQ(12, size);
  char word[6] = "";
  EXPECT_TRUE(ReadFileBytes(file, word, 5)) << "the size query kept the position";
  EXPECT_STREQ("world", word);
  EXPECT_FALSE(ReadFileBytes(file, word, 5)) << "only one byte left";
  EXPECT_TRUE(SeekFileBegin(file));
  EXPECT_TRUE(ReadFileBytes(file, word, 5));
  EXPECT_STREQ("hello", word);
  EXPECT_TRUE(CloseFile(file));

  FILE* update = OpenFileUpdate(path.c_str());
  ASSERT_NE(kBadFile, update);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  EXPECT_TRUE(SeekFileEnd(update));
  EXPECT_TRUE(WriteFileBytes(update, "?", 1));
  EXPECT_TRUE(CloseFile(update));
  // The twelve bytes from the first session are still there, so opening for update did not
  // truncate the file.
  EXPECT_EQ("hello world!?", ReadAll(path));

  EXPECT_FALSE(ReadFileBytes(kBadFile, word, 1));
  EXPECT_FALSE(WriteFileBytes(kBadFile, "x", 1));
  EXPECT_FALSE(SeekFile(kBadFile, 0));
  EXPECT_FALSE(CloseFile(kBadFile));
}

TEST(FileSystemTest, OneInstancePerExactPath) {
  TempRoot root;
  FileSystem* nand = FileSystem::Find(root.Path().c_str());
  EXPECT_EQ(nand, FileSystem::Find(root.Path().c_str()));
  // The path is compared as text: a trailing slash names the same folder but gives another object.
  EXPECT_NE(nand, FileSystem::Find((root.Path() + "/").c_str()));
  EXPECT_GT(nand->GetFreeBytes(), 0u);
  EXPECT_GE(nand->GetTotalBytes(), nand->GetFreeBytes());
  // A path that does not exist still yields an object, which reports 0 free bytes.
  EXPECT_EQ(0u, FileSystem::Find((root.Path() + "/missing").c_str())->GetFreeBytes());
}

}  // namespace
