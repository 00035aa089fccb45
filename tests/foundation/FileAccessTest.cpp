/*
 * Exercises the descriptor wrapper, the stream wrapper, the record locks and the locking writer on
 * real files in a temporary folder that the fixture hands to the tests. Lock tests need a second
 * process, because POSIX record locks belong to a process and never conflict within it. One helper
 * therefore forks a child to ask what it sees, and the write test forks a child that holds the
 * lock while pipes fix the order of events. Leaks show up as a rise in the lowest free descriptor.
 * Closed objects and bad arguments are checked for their fixed answers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "TempRoot.h"
#include "foundation/FileIO.h"
#include "foundation/FileLock.h"
#include "foundation/LockedFile.h"
#include "foundation/TextFile.h"

namespace {

// The number the next open would get: it climbs when descriptors leak.
int LowestFreeDescriptor() {
  // dup hands out the lowest free number, and closing it at once keeps the probe from occupying
  // the number it reports.
  int probe = dup(STDERR_FILENO);
  close(probe);
  return probe;
}

std::string ReadAll(const std::string& path) {
  std::string content;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "(missing)";
  char chunk[256];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
  std::fclose(f);
  return content;
}

// Runs a child process that probes the lock held on path by this process: F_GETLK answers with the
// type that blocks a write lock (F_UNLCK when none), passed back as the exit status.
int LockSeenByAnotherProcess(const std::string& path) {
  // The child is needed because F_GETLK does not report locks held by the calling process. It
  // leaves through _exit so that the test runner's exit handlers and buffered output are not run
  // twice.
  pid_t child = fork();
  if (child == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock probe;
    std::memset(&probe, 0, sizeof probe);
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_GETLK, &probe) != 0) _exit(100);
    // Start 0 with length 0 means from the first byte to the end however far the file grows. A
    // lock on part of the file gives 101. With no lock the kernel changes just l_type, so the
    // zeroed range passes and F_UNLCK is returned.
    _exit(probe.l_len == 0 && probe.l_start == 0 ? probe.l_type : 101);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FileAccessTest : public ::testing::Test {
 protected:
  std::string PathOf(const char* name) { return root.Path() + "/" + name; }
  TempRoot root;
};

TEST_F(FileAccessTest, FileIOOpensReadsWritesAndReportsSize) {
  std::string path = PathOf("raw.bin");
  FileIO file;
  EXPECT_FALSE(file.Open(path.c_str(), false, false));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Open(path.c_str(), true, false));  // missing file
  // Integer flags with a mode select another overload than the two booleans, which stand for read
  // and write access.
  ASSERT_TRUE(file.Open(path.c_str(), O_CREAT | O_RDWR, 0644));
  EXPECT_EQ(file.Write("hello", 5), 5);
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_EQ(file.Seek(1, SEEK_SET), 1);
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, 4), 4);
  EXPECT_STREQ(buffer, "ello");
  EXPECT_EQ(file.Read(buffer, -1), -1);
  EXPECT_EQ(file.Write(nullptr, 3), -1);
  file.Close();
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.Write("x", 1), -1);

  ASSERT_TRUE(file.Open(path.c_str(), false, true));
  EXPECT_EQ(file.Read(buffer, 1), -1);  // write-only
}

TEST_F(FileAccessTest, ReopeningReleasesTheDescriptorOrStreamHeld) {
  std::string path = PathOf("reopen.txt");
  {
    TextFile create;
    ASSERT_TRUE(create.Open(path.c_str(), "w"));
  }
  FileIO file;
  TextFile text;
  ASSERT_TRUE(file.Open(path.c_str(), true, false));
  ASSERT_TRUE(text.Open(path.c_str(), "r"));
  // Taken while both objects already hold the file, so a reopen that releases first leaves the
  // number unchanged. Five rounds that leaked would push it upwards.
  int before = LowestFreeDescriptor();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(file.Open(path.c_str(), true, false));
    ASSERT_TRUE(text.Open(path.c_str(), "r"));
  }
  EXPECT_EQ(LowestFreeDescriptor(), before);
}

TEST_F(FileAccessTest, LocksAreWholeFileAndVisibleToOtherProcesses) {
  std::string path = PathOf("locked.csv");
  FileIO file;
  ASSERT_TRUE(file.Open(path.c_str(), O_CREAT | O_RDWR, 0644));
  EXPECT_EQ(LockSeenByAnotherProcess(path), F_UNLCK);
  {
    WriteLock lock(file.GetDescriptor());
    EXPECT_EQ(LockSeenByAnotherProcess(path), F_WRLCK);
  }
  EXPECT_EQ(LockSeenByAnotherProcess(path), F_UNLCK);
  {
    ReadLock lock(file.GetDescriptor());
    EXPECT_EQ(LockSeenByAnotherProcess(path), F_RDLCK);
  }
  EXPECT_EQ(LockSeenByAnotherProcess(path), F_UNLCK);

  FileLock none(-1);
  EXPECT_EQ(none.Set(F_WRLCK), -1);
  WriteLock noDescriptor(-1);  // nothing to lock, nothing to fail
}

TEST_F(FileAccessTest, LockedFileWriteWaitsForAnotherProcessesLock) {
  std::string path = PathOf("shared.log");
  LockedFile file;
  ASSERT_TRUE(file.Open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644));
  // The child reports on the first pipe that it holds the lock and waits on the second before it
  // writes. Without the first, the parent could write before any lock exists.
  int locked[2];
  int go[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  if (child == 0) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
    char byte = 'L';
    if (write(locked[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(2);
    if (write(fd, "child;", 6) != 6) _exit(3);
    _exit(0);  // ends the lock
  }
  char byte;
  ASSERT_EQ(read(locked[0], &byte, 1), 1);
  int written = 0;
  // Write blocks while the child holds the lock, so it runs on a thread and leaves this one free
  // to release the child.
  std::thread writer([&] { written = file.Write("parent;", 7); });
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  writer.join();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(written, 7);
  // The lock ends when the child exits, after its own write, so the parent's seven bytes come
  // second.
  EXPECT_EQ(ReadAll(path), "child;parent;");
  for (int fd : {locked[0], locked[1], go[0], go[1]}) close(fd);

  LockedFile reader;
  ASSERT_TRUE(reader.Open(path.c_str(), true, false));
  char buffer[16] = {};
  EXPECT_EQ(reader.Read(buffer, 6), 6);
  EXPECT_STREQ(buffer, "child;");
}

TEST_F(FileAccessTest, TextFileRecordsItsSizeAndReadsLines) {
  std::string path = PathOf("lines.txt");
  TextFile file;
  EXPECT_FALSE(file.Open(path.c_str(), nullptr));
  EXPECT_FALSE(file.Open(nullptr, "r"));
  EXPECT_FALSE(file.Open(path.c_str(), "r"));  // missing
  ASSERT_TRUE(file.Open(path.c_str(), "w"));
  EXPECT_EQ(file.GetSize(), 0);
  // "first;1" and the newline make 8 bytes; the next write adds 7, which gives the 15 seen after
  // reopening.
  EXPECT_EQ(file.Printf("%s;%d\n", "first", 1), 8);
  EXPECT_EQ(file.Write("second\n", 1, 7), 7u);
  file.Close();

  ASSERT_TRUE(file.Open(path.c_str(), "r"));
  EXPECT_EQ(file.GetSize(), 15);
  EXPECT_EQ(file.Advise(0, 0, POSIX_FADV_DONTNEED), 0);
  char line[8];
  EXPECT_STREQ(file.Gets(line, sizeof line), "first;1");  // n - 1 characters at most
  EXPECT_STREQ(file.Gets(line, sizeof line), "\n");
  EXPECT_EQ(file.Gets(line, 0), nullptr);
  EXPECT_EQ(file.Tell(), 8);
  // Seven back from the end of 15 bytes is offset 8, the start of the second line.
  EXPECT_EQ(file.Seek(-7, SEEK_END), 0);
  char rest[8] = {};
  EXPECT_EQ(file.Read(rest, 1, 7), 7u);
  EXPECT_STREQ(rest, "second\n");
  // Reading exactly the bytes that remain does not raise the end flag; the next read, which finds
  // nothing, does.
  EXPECT_FALSE(file.IsEof());
  EXPECT_EQ(file.Gets(line, sizeof line), nullptr);
  EXPECT_TRUE(file.IsEof());
}

TEST_F(FileAccessTest, ClosedTextFileAnswersWithoutTouchingTheSystem) {
  TextFile file;
  char buffer[4];
  EXPECT_EQ(file.Printf("x"), 0);
  EXPECT_EQ(file.Gets(buffer, 4), nullptr);
  EXPECT_EQ(file.Read(buffer, 1, 4), 0u);
  EXPECT_EQ(file.Write("x", 1, 1), 0u);
  EXPECT_EQ(file.Seek(0, SEEK_SET), -1);
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_TRUE(file.IsEof());
  EXPECT_EQ(file.GetSize(), 0);
  // The error comes back as the result, as with posix_fadvise itself, and not as -1 with errno.
  EXPECT_EQ(file.Advise(0, 0, POSIX_FADV_DONTNEED), EBADF);
}

}  // namespace
