// Appends to the log files: whole writes only, files created with mode 0644.
// A short or failed write is reported, never taken as success.
#pragma once

#include <cstddef>
#include <string>

// Writes every byte (retrying after interrupts and partial writes); false on an error.
bool WriteAllBytes(int fd, const char* data, size_t length);
// Opens path for appending (created with mode 0644 when missing), writes the text, closes; false on any failure.
bool AppendToFile(const std::string& path, const std::string& text);
