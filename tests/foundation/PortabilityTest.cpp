/*
 * Covers small platform helpers: mutexes, bounded text and path formatting, memory blocks,
 * environment, host name, interface addresses and a library loader that never loads. The text
 * formatters share one convention: they return the full length the text needs, even when the
 * buffer forces a cut. Each test is independent and cleans up what it allocates or sets.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "foundation/CameraPathFormat.h"
#include "foundation/DynamicLibrary.h"
#include "foundation/Portability.h"

TEST(Portability, LockWithTimeoutWaitsForTheHolderWhateverTheTimeout) {
  pthread_mutex_t mutex;
  ASSERT_EQ(ApiMutexInitNamed(&mutex, "unused"), 0);
  std::atomic<bool> held{false};
  std::atomic<bool> released{false};
  std::thread holder([&] {
    ApiMutexLock(&mutex);
    // Set only once the mutex is taken, so the main thread cannot try the lock first.
    held = true;
    // Hold well past the 1 ms asked for below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
    ApiMutexUnlock(&mutex);
  });
  while (!held) std::this_thread::yield();
  // The timeout of 1 does not limit the wait: the call blocks until the holder unlocks and then
  // reports success.
  EXPECT_TRUE(ApiMutexLockTimeout(&mutex, 1));
  EXPECT_TRUE(released.load());  // the lock came only after the holder let go
  EXPECT_EQ(ApiMutexUnlock(&mutex), 0);
  holder.join();
  EXPECT_EQ(ApiMutexDestroy(&mutex), 0);
}

TEST(Portability, BoundedTextOperations) {
  char out[8];
  EXPECT_STREQ(CopyString("abc", out, sizeof out), "abc");
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(CopyString("abcdefghijk", out, sizeof out), "abcdefg");
  EXPECT_STREQ(CopyString(nullptr, out, sizeof out), "");

  char key[64];
  EXPECT_EQ(JoinRegistryPath("Software\\Vexo", "Logs", key, sizeof key), 18);
  EXPECT_STREQ(key, "Software\\Vexo\\Logs");
  // The result is the uncut length, 8 + 1 + 4 = 13. A value not below the buffer size tells the
  // caller that the text was cut.
  EXPECT_EQ(JoinRegistryPath("Software", "Logs", out, sizeof out), 13);
  EXPECT_STREQ(out, "Softwar");

  EXPECT_EQ(FormatWithTwoInts(key, sizeof key, "%dx%d", 640, 480), 7);
  EXPECT_STREQ(key, "640x480");

  const struct {
    char high;
    char low;
    uint8_t value;
  } hex[] = {{'0', '0', 0x00}, {'f', 'F', 0xFF}, {'A', '9', 0xA9}, {'g', '1', 0x01}, {'7', 'z', 0x70}};
  // A character that is no hex digit counts as zero and raises no error: 'g' with '1' gives 0x01,
  // '7' with 'z' gives 0x70.
  for (const auto& h : hex) EXPECT_EQ(HexPairToByte(h.high, h.low), h.value) << h.high << h.low;

  // The copy belongs to the caller and is released with delete[], not free.
  std::unique_ptr<char[]> copy(DuplicateString("masque1.xml"));
  EXPECT_STREQ(copy.get(), "masque1.xml");
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
}

TEST(Portability, CameraPathsAreFormattedAndCut) {
  char out[64];
  struct Case {
    int length;
    const char* text;
  };
  // Braced initializers run from left to right, so the last row's text is the one left in out.
  const Case cases[] = {
      {FormatCameraIdKey(out, sizeof out, "Cameras", 3), "Cameras\\idCamera3"},
      {FormatMaskFilePath(out, sizeof out, "/data", 2), "/data/masque2.msq"},
      {FormatFolderFilePath(out, sizeof out, "/data", "f.txt"), "/data/f.txt"},
      {FormatCameraFolderPath(out, sizeof out, "/data", 4), "/data/camera4"},
      {FormatCameraMaskFilePath(out, sizeof out, "/data", 4, 7), "/data/camera4/B4_masque7.msq"},
      {FormatCameraFilePath(out, sizeof out, "/data", 4, "x.bin"), "/data/camera4/x.bin"},
  };
  // Each call wrote into out in turn; check the lengths, then the last text.
  for (const Case& c : cases) EXPECT_EQ(c.length, static_cast<int>(std::strlen(c.text))) << c.text;
  EXPECT_STREQ(out, "/data/camera4/x.bin");
  char small[6];
  // The full path needs 13 characters; six bytes keep only "/data" and the terminator.
  EXPECT_EQ(FormatCameraFolderPath(small, sizeof small, "/data", 4), 13);
  EXPECT_STREQ(small, "/data");
}

TEST(Portability, MemoryEnvironmentAndHostName) {
  void* block = AllocMemory(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LockMemory(block), block);
  EXPECT_TRUE(UnlockMemory(block));
  const char source[] = "0123456789abcde";
  // The 15 characters and their terminator fill the 16-byte block exactly.
  EXPECT_EQ(FastMemCopy(block, source, sizeof source), block);
  EXPECT_STREQ(static_cast<char*>(block), source);
  // The block may move when it grows, so the old pointer must be replaced; the contents are kept.
  block = ReallocMemory(block, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(static_cast<char*>(block), source);
  EXPECT_EQ(FreeObjetMemory(block), nullptr);

  ASSERT_TRUE(SetEnv("CURBWARDEN_PORTABILITY_TEST", "one"));
  ASSERT_TRUE(SetEnv("CURBWARDEN_PORTABILITY_TEST", "two"));
  EXPECT_STREQ(getenv("CURBWARDEN_PORTABILITY_TEST"), "two");
  unsetenv("CURBWARDEN_PORTABILITY_TEST");

  char host[256];
  ASSERT_TRUE(GetHostName(host, sizeof host));
  // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts it.
  char expected[256] = {0};
  gethostname(expected, sizeof expected - 1);
  EXPECT_STREQ(host, expected);
  // Prefilled with non-zero bytes, so a terminator found at the end must have been written by the
  // call.
  char tiny[2] = {'x', 'x'};
  GetHostName(tiny, sizeof tiny);
  EXPECT_EQ(tiny[1], '\0');
}

TEST(Portability, InterfaceAddressesAreTwelveHexDigits) {
  // Six address bytes give two upper-case digits each, with no separators. A machine without
  // interfaces passes with an empty list.
  for (const std::string& address : ListInterfaceAddresses()) {
    EXPECT_EQ(address.size(), 12u) << address;
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
  }
}

TEST(DynamicLibrary, NothingIsEverLoaded) {
  DynamicLibrary library;
  // Load only records the path; the library stays unloaded and symbol lookups give null.
  library.Load("/usr/lib/libmodule.so");
  EXPECT_STREQ(library.Path(), "/usr/lib/libmodule.so");
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.GetSymbol("Module_Create"), nullptr);
  library.Unload();
  const std::string longPath(400, 'p');
  library.Load(longPath.c_str());
  // The stored path is cut to 255 characters.
  EXPECT_EQ(std::strlen(library.Path()), 255u);
}
