// Thin stdio wrappers of the event log and the sequence recorders: opens return the stream or kBadFile,
// every other operation returns true on success and false for a bad handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The handle value of a failed open (the stream pointer -1).
inline FILE* const kBadFile = reinterpret_cast<FILE*>(-1);

// Opens with "w+b" (created or truncated).
FILE* CreateFileReadWrite(const char* path);
// Opens with "rb".
FILE* OpenFileRead(const char* path);
// Sets the permissions to owner read and write (0600), then opens with "r+b".
FILE* OpenFileUpdate(const char* path);
bool CloseFile(FILE* handle);
bool SeekFile(FILE* handle, int64_t offset);
bool SeekFileBegin(FILE* handle);
bool SeekFileEnd(FILE* handle);
// True only when exactly length bytes were read / written.
bool ReadFileBytes(FILE* handle, void* buffer, size_t length);
bool WriteFileBytes(FILE* handle, const void* data, size_t length);
bool WriteFileByte(FILE* handle, unsigned char byte);
bool FlushFile(FILE* handle);
// Size of the open file, keeping the current position; 0 on success.
int GetFileSize64(FILE* handle, int64_t* size);
