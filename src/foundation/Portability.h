// The thin layer that the image and analysis code calls instead of the operating system: mutexes, memory
// blocks, environment, host name, bounded text formatting and copies. It adds no state of its own.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// POSIX mutexes with default attributes; Init, Destroy and Unlock return the POSIX result.
int ApiMutexInit(pthread_mutex_t* mutex);
int ApiMutexInitNamed(pthread_mutex_t* mutex, const char* name);  // the name is not used
int ApiMutexDestroy(pthread_mutex_t* mutex);
// Blocks until the mutex is taken; true.
bool ApiMutexLock(pthread_mutex_t* mutex);
// The same as ApiMutexLock: callers rely on it never giving up, so the time-out is not used.
bool ApiMutexLockTimeout(pthread_mutex_t* mutex, int timeoutMs);
int ApiMutexUnlock(pthread_mutex_t* mutex);

// Blocks from the C allocator (free with FreeMemory / FreeObjetMemory).
void* AllocMemory(size_t size);
void* AllocBlock(size_t size);
void* ReallocMemory(void* block, size_t size);
int FreeMemory(void* block);          // 0
void* FreeObjetMemory(void* block);   // null
void* LockMemory(void* handle);       // the handle itself
bool UnlockMemory(void* handle);      // true
void* FastMemCopy(void* destination, const void* source, size_t length);

// Sets an environment variable, replacing an existing value; true on success.
bool SetEnv(const char* name, const char* value);
// Host name into buffer (size bytes, 256 by convention); true on success, the text always terminated.
bool GetHostName(char* buffer, size_t size);
// Prints format with two ints into out (size bytes); the length the full text needs.
int FormatWithTwoInts(char* out, size_t size, const char* format, int a, int b);
// "<root>\<sub>" (a settings-store section) into out; the length the full text needs.
int JoinRegistryPath(const char* root, const char* sub, char* out, size_t size);
// Copies source into destination (note the order), cut to size - 1 characters; destination.
char* CopyString(const char* source, char* destination, size_t size);
// Two hexadecimal digits (either case) to a byte; a non-digit counts as 0.
uint8_t HexPairToByte(char high, char low);
// A new[] copy of text; null for null.
char* DuplicateString(const char* text);
// Hardware addresses of the network interfaces, each as 12 upper-case hexadecimal digits.
std::vector<std::string> ListInterfaceAddresses();

// Processor-feature flags, cleared at load and never set.
struct ProcessorFeatures {
  uint8_t flag1;
  uint8_t flag2;
  uint8_t flag3;
  uint32_t word;
};
extern ProcessorFeatures g_processorFeatures;
