/*
 * Builds the message kinds that a connection queues and reads a file message piece by piece. The
 * in-memory kinds set length_ to match GetData; the file kind leaves it at 0 and counts remaining_
 * down instead.
 */
#include "http/HTTPCommMessage.h"

#include <cstring>

HTTPCommMessage::HTTPCommMessage(HTTPCommMessageNotifier* notifier) : notifier_(notifier) {}

HTTPCommMessageRegular::HTTPCommMessageRegular(char* data, int length, HTTPCommMessageNotifier* notifier)
    : HTTPCommMessage(notifier), data_(data) {
  length_ = length;
}

HTTPCommMessageRegular* HTTPCommMessageRegular::Copy(const char* data, int length,
                                                     HTTPCommMessageNotifier* notifier) {
  // A length of 0 still gets a one-byte buffer, so GetData does not return null for an empty copy.
  char* copy = new char[length > 0 ? length : 1];
  if (length > 0) memcpy(copy, data, static_cast<size_t>(length));
  return new HTTPCommMessageRegular(copy, length, notifier);
}

HTTPCommMessageConst::HTTPCommMessageConst(const char* data, int length, HTTPCommMessageNotifier* notifier)
    : HTTPCommMessage(notifier), data_(data) {
  length_ = length;
}

HTTPCommMessageFile::HTTPCommMessageFile(std::unique_ptr<FileIO> file, int64_t size)
    : HTTPCommMessage(nullptr), file_(std::move(file)), remaining_(size) {}

int HTTPCommMessageFile::ReadChunk(char* buffer, int size) {
  if (remaining_ <= 0) return 0;
  // With 5000 bytes left and a 4096-byte buffer, full reads give 4096, then 904, then 0.
  int want = remaining_ < size ? static_cast<int>(remaining_) : size;
  int n = file_->Read(buffer, want);
  if (n <= 0) return -1;  // shorter than announced: the reply cannot be completed
  remaining_ -= n;
  return n;
}
