/*
 * Exercises the FIFO reader and writer wrappers and a descriptor queue on a real pipe in a
 * temporary folder. The order matters: the FIFO is created, the reader opens it, and only then can
 * the writer open. Both ends are then put into the queue, whose Wait must run before the readiness
 * queries can report anything. The last test uses bare descriptor numbers and opens no pipe.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "TempRoot.h"
#include "foundation/DeviceIOQueue.h"
#include "foundation/NamedPipe.h"

namespace {

class NamedPipeTest : public ::testing::Test {
 protected:
  NamedPipeTest() : path(root.Path() + "/events.fifo") {}
  TempRoot root;
  std::string path;
};

TEST_F(NamedPipeTest, CreateFifoMakesAFifoOnlyWhereNothingExists) {
  ASSERT_TRUE(CreateFifo(path.c_str()));
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_TRUE(CreateFifo(path.c_str()));

  std::string plain = root.Path() + "/plain";
  std::fclose(std::fopen(plain.c_str(), "w"));
  // An ordinary file in the way also counts as success and is left as it is, so a true result does
  // not prove that the path is a FIFO.
  EXPECT_TRUE(CreateFifo(plain.c_str()));
  ASSERT_EQ(stat(plain.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));

  EXPECT_FALSE(CreateFifo((root.Path() + "/no/such/folder/f").c_str()));
  EXPECT_FALSE(CreateFifo(nullptr));
}

TEST_F(NamedPipeTest, ReaderOpensAloneWriterNeedsAReader) {
  ASSERT_TRUE(CreateFifo(path.c_str()));
  NamedPipeWriter writer;
  EXPECT_FALSE(writer.Open(path.c_str()));
  // A non-blocking open for writing fails with ENXIO while nobody holds the read end.
  EXPECT_EQ(errno, ENXIO);

  NamedPipeReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  char buffer[16] = {};
  EXPECT_EQ(reader.Read(buffer, sizeof buffer), -1);  // nothing waiting, and no blocking
  EXPECT_EQ(errno, EAGAIN);

  ASSERT_TRUE(writer.Open(path.c_str()));
  EXPECT_EQ(writer.Write("hello", 5), 5);
  EXPECT_EQ(reader.Read(buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(reader.Read(buffer, -1), -1);
  EXPECT_EQ(writer.Write(nullptr, 2), -1);
}

TEST_F(NamedPipeTest, QueueReportsReadyEnds) {
  ASSERT_TRUE(CreateFifo(path.c_str()));
  NamedPipeReader reader;
  NamedPipeWriter writer;
  ASSERT_TRUE(reader.Open(path.c_str()));
  ASSERT_TRUE(writer.Open(path.c_str()));

  DeviceIOQueue queue;
  EXPECT_FALSE(reader.IsReadable(&queue));  // no read set yet
  EXPECT_TRUE(reader.WatchRead(&queue));
  EXPECT_TRUE(writer.WatchWrite(&queue));  // opened later, so the highest descriptor

  ASSERT_EQ(writer.Write("x", 1), 1);
  ASSERT_EQ(queue.Wait(0, 0), 2);  // readable reader, writable writer: returns at once
  EXPECT_TRUE(reader.IsReadable(&queue));
  EXPECT_TRUE(writer.IsWritable(&queue));
  EXPECT_FALSE(writer.IsReadable(&queue));

  char byte;
  ASSERT_EQ(reader.Read(&byte, 1), 1);
  writer.UnwatchWrite(&queue);
  // Reading the byte and unwatching the write end are both needed: either one left ready would
  // make Wait return at once.
  EXPECT_EQ(queue.Wait(0, 1000), 0);  // idle: times out
  EXPECT_FALSE(reader.IsReadable(&queue));

  EXPECT_FALSE(reader.WatchRead(nullptr));
  EXPECT_FALSE(reader.IsReadable(nullptr));
  reader.UnwatchRead(nullptr);
}

TEST(DeviceIOQueue, TracksTheHighestDescriptorAndRefusesOnesOutsideTheSet) {
  DeviceIOQueue queue;
  EXPECT_FALSE(queue.IsReadable(3));
  EXPECT_FALSE(queue.IsWritable(3));
  // True means the descriptor became the new highest: 5 and 7 do, 3 and 6 do not.
  EXPECT_TRUE(queue.AddRead(5));
  EXPECT_FALSE(queue.AddRead(3));
  EXPECT_TRUE(queue.AddWrite(7));
  EXPECT_FALSE(queue.AddWrite(6));
  // FD_SETSIZE is one past the last descriptor an fd_set can hold.
  EXPECT_FALSE(queue.AddRead(FD_SETSIZE));
  EXPECT_FALSE(queue.AddRead(-1));
  queue.RemoveRead(FD_SETSIZE + 10);
  queue.RemoveWrite(-3);
  EXPECT_FALSE(queue.IsReadable(FD_SETSIZE));
}

}  // namespace
