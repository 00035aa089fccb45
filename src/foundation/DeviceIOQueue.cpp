/*
 * Keeps the watched descriptors in one pair of sets and lets select work on copies, so a watch
 * lasts over many waits. Register first, then Wait, then query the results.
 */
#include "foundation/DeviceIOQueue.h"

#include <sys/time.h>

namespace {

bool Fits(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

}  // namespace

DeviceIOQueue::~DeviceIOQueue() {
  delete readSet_;
  delete readResult_;
  delete writeSet_;
  delete writeResult_;
}

bool DeviceIOQueue::Add(int fd, fd_set*& set, fd_set*& result, int& highest) {
  if (!Fits(fd)) return false;
  if (set == nullptr || result == nullptr) {
    delete set;
    delete result;
    set = new fd_set;
    result = new fd_set;
    FD_ZERO(set);
    FD_ZERO(result);
  }
  FD_SET(fd, set);
  // False is no sign of failure: adding 5 after 7 watches 5 yet returns false.
  if (fd <= highest) return false;
  highest = fd;
  return true;
}

bool DeviceIOQueue::AddRead(int fd) { return Add(fd, readSet_, readResult_, highest_); }

bool DeviceIOQueue::AddWrite(int fd) { return Add(fd, writeSet_, writeResult_, highest_); }

// The highest descriptor is not lowered, which only makes select scan further; the last result
// stays until the next Wait.
void DeviceIOQueue::RemoveRead(int fd) {
  if (readSet_ != nullptr && Fits(fd)) FD_CLR(fd, readSet_);
}

void DeviceIOQueue::RemoveWrite(int fd) {
  if (writeSet_ != nullptr && Fits(fd)) FD_CLR(fd, writeSet_);
}

int DeviceIOQueue::Wait(int seconds, int microseconds) {
  // select overwrites the sets it is given, hence a fresh copy each time.
  if (readSet_ != nullptr) *readResult_ = *readSet_;
  if (writeSet_ != nullptr) *writeResult_ = *writeSet_;
  struct timeval limit;
  limit.tv_sec = seconds;
  limit.tv_usec = microseconds;
  bool forever = seconds == 0 && microseconds == 0;
  return select(highest_ + 1, readResult_, writeResult_, nullptr, forever ? nullptr : &limit);
}

bool DeviceIOQueue::IsReadable(int fd) const { return readResult_ != nullptr && Fits(fd) && FD_ISSET(fd, readResult_); }

bool DeviceIOQueue::IsWritable(int fd) const {
  return writeResult_ != nullptr && Fits(fd) && FD_ISSET(fd, writeResult_);
}
