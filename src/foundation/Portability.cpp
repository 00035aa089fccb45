/*
 * Wraps POSIX and C library calls in small functions for locking, memory, environment, text and
 * network interfaces. Memory comes in two families: the Alloc functions use malloc and pair with
 * the Free functions, while DuplicateString uses new[] and needs delete[].
 */
#include "foundation/Portability.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

ProcessorFeatures g_processorFeatures = {0, 0, 0, 0};

int ApiMutexInit(pthread_mutex_t* mutex) { return pthread_mutex_init(mutex, nullptr); }

int ApiMutexInitNamed(pthread_mutex_t* mutex, const char* /*name*/) { return pthread_mutex_init(mutex, nullptr); }

int ApiMutexDestroy(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }

bool ApiMutexLock(pthread_mutex_t* mutex) {
  pthread_mutex_lock(mutex);
  return true;
}

bool ApiMutexLockTimeout(pthread_mutex_t* mutex, int /*timeoutMs*/) { return ApiMutexLock(mutex); }

int ApiMutexUnlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

void* AllocMemory(size_t size) { return std::malloc(size); }

void* AllocBlock(size_t size) { return std::malloc(size); }

void* ReallocMemory(void* block, size_t size) { return std::realloc(block, size); }

int FreeMemory(void* block) {
  std::free(block);
  return 0;
}

void* FreeObjetMemory(void* block) {
  std::free(block);
  return nullptr;
}

void* LockMemory(void* handle) { return handle; }

bool UnlockMemory(void* /*handle*/) { return true; }

void* FastMemCopy(void* destination, const void* source, size_t length) {
  // With length 0 neither pointer is touched, so both may be null.
  if (length > 0) std::memcpy(destination, source, length);
  return destination;
}

bool SetEnv(const char* name, const char* value) {
  return name != nullptr && value != nullptr && setenv(name, value, 1) == 0;
}

bool GetHostName(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  const bool ok = gethostname(buffer, size) == 0;
  buffer[size - 1] = '\0';  // gethostname need not terminate a cut name
  return ok;
}

int FormatWithTwoInts(char* out, size_t size, const char* format, int a, int b) {
  if (format == nullptr) return -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The format is chosen at run time, which the compiler cannot check; it may consume at most the
  // two ints.
  return std::snprintf(out, size, format, a, b);
#pragma GCC diagnostic pop
}

int JoinRegistryPath(const char* root, const char* sub, char* out, size_t size) {
  // A null part counts as empty but the backslash stays: a null root with "Net" gives "\Net".
  return std::snprintf(out, size, "%s\\%s", root != nullptr ? root : "", sub != nullptr ? sub : "");
}

char* CopyString(const char* source, char* destination, size_t size) {
  if (destination == nullptr || size == 0) return destination;
  // strnlen stops at size - 1, so the source needs no terminator within that range and one byte is
  // left for ours: "abcdef" with size 4 becomes "abc".
  size_t n = source != nullptr ? strnlen(source, size - 1) : 0;
  if (n > 0) std::memcpy(destination, source, n);
  destination[n] = '\0';
  return destination;
}

uint8_t HexPairToByte(char high, char low) {
  auto value = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 0;
  };
  // The digits '2' and 'F' give (2 << 4) | 15 = 47.
  return static_cast<uint8_t>((value(high) << 4) | value(low));
}

char* DuplicateString(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

std::vector<std::string> ListInterfaceAddresses() {
  std::vector<std::string> addresses;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface can appear once per address, and only its AF_PACKET entry carries the hardware
    // address. Some entries have no address at all.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    char text[13];
    // Writes two digits and a terminator at offsets 0, 2 and so on up to 10; the next round
    // overwrites the terminator, and the last one lands in text[12].
    for (int i = 0; i < 6; ++i) std::snprintf(text + 2 * i, 3, "%02X", link->sll_addr[i]);
    addresses.emplace_back(text);
  }
  freeifaddrs(list);
  return addresses;
}
