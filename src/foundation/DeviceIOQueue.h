// A select() wrapper over read and write descriptor sets; sets are allocated on first use.
// Only descriptors 0..1023 fit in a set: others are refused and read as not ready.
#pragma once

#include <sys/select.h>

class DeviceIOQueue {
 public:
  DeviceIOQueue() = default;
  virtual ~DeviceIOQueue();
  DeviceIOQueue(const DeviceIOQueue&) = delete;
  DeviceIOQueue& operator=(const DeviceIOQueue&) = delete;

  // Adds the descriptor; true when it raised the highest descriptor.
  bool AddRead(int fd);
  bool AddWrite(int fd);
  void RemoveRead(int fd);
  void RemoveWrite(int fd);
  // select() over the sets: both 0 waits without limit; ready descriptors, 0 on time-out, -1 on error.
  int Wait(int seconds, int microseconds);
  // Whether the last Wait found the descriptor ready.
  bool IsReadable(int fd) const;
  bool IsWritable(int fd) const;

 private:
  static bool Add(int fd, fd_set*& set, fd_set*& result, int& highest);

  int highest_ = -1;
  fd_set* readSet_ = nullptr;
  fd_set* readResult_ = nullptr;
  fd_set* writeSet_ = nullptr;
  fd_set* writeResult_ = nullptr;
};
