// One piece of bytes that a connection sends: a reply, a header, a body, a multipart part or a whole file.
// A message is built by any thread, handed to one connection's queue and from then on used by its send thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/FileIO.h"

class HTTPCommMessageNotifier;

class HTTPCommMessage {
 public:
  // Last set, length 0; the notifier (not owned) is signalled once the message has left or has been dropped.
  explicit HTTPCommMessage(HTTPCommMessageNotifier* notifier);
  virtual ~HTTPCommMessage() = default;
  HTTPCommMessage(const HTTPCommMessage&) = delete;
  HTTPCommMessage& operator=(const HTTPCommMessage&) = delete;

  // The bytes to send (Length() of them); a streamed message has none and gives its bytes by ReadChunk.
  virtual const char* GetData() = 0;
  // Streamed messages give their bytes piece by piece: up to size bytes into buffer, 0 at the end, -1 on error.
  virtual bool IsStreamed() const { return false; }
  virtual int ReadChunk(char* /*buffer*/, int /*size*/) { return 0; }

  int Length() const { return length_; }
  bool IsLast() const { return last_; }
  void SetLast(bool last) { last_ = last; }
  HTTPCommMessageNotifier* Notifier() const { return notifier_; }

 protected:
  int length_ = 0;

 private:
  bool last_ = true;
  HTTPCommMessageNotifier* notifier_;
};

// Owns its bytes.
class HTTPCommMessageRegular : public HTTPCommMessage {
 public:
  // Takes over a new[] buffer of length bytes.
  HTTPCommMessageRegular(char* data, int length, HTTPCommMessageNotifier* notifier);
  // Copies length bytes.
  static HTTPCommMessageRegular* Copy(const char* data, int length, HTTPCommMessageNotifier* notifier);
  const char* GetData() override { return data_.get(); }

 private:
  std::unique_ptr<char[]> data_;
};

// Bytes that outlive the message (a constant reply or a buffer its owner keeps until the notifier fires).
class HTTPCommMessageConst : public HTTPCommMessage {
 public:
  HTTPCommMessageConst(const char* data, int length, HTTPCommMessageNotifier* notifier);
  const char* GetData() override { return data_; }

 private:
  const char* data_;
};

// The contents of an open regular file, read chunk by chunk at send time; never more than the size announced
// in its header, so a file that grows meanwhile does not corrupt the reply.
class HTTPCommMessageFile : public HTTPCommMessage {
 public:
  // Takes over the open file; size: the bytes announced to the client.
  HTTPCommMessageFile(std::unique_ptr<FileIO> file, int64_t size);
  const char* GetData() override { return nullptr; }
  bool IsStreamed() const override { return true; }
  int ReadChunk(char* buffer, int size) override;
  // Bytes still to send.
  int64_t Remaining() const { return remaining_; }

 private:
  std::unique_ptr<FileIO> file_;
  int64_t remaining_;
};
