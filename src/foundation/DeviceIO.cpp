/*
 * Holds one descriptor, -1 meaning none, and hands its number to the queue the caller names.
 * Unwatch before Close: afterwards fd is -1, which the queue ignores, so the old number would stay
 * in its set.
 */
#include "foundation/DeviceIO.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/DeviceIOQueue.h"

DeviceIO::~DeviceIO() { Close(); }

void DeviceIO::Close() {
  if (fd != -1) close(fd);
  fd = -1;
}

bool DeviceIO::OpenWith(const char* path, int flags) {
  // A null path keeps the held descriptor; a failed open has already closed it.
  if (path == nullptr) return false;
  Close();
  fd = open(path, flags);
  return fd != -1;
}

bool DeviceIO::WatchRead(DeviceIOQueue* queue) { return queue != nullptr && queue->AddRead(fd); }

bool DeviceIO::WatchWrite(DeviceIOQueue* queue) { return queue != nullptr && queue->AddWrite(fd); }

void DeviceIO::UnwatchRead(DeviceIOQueue* queue) {
  if (queue != nullptr) queue->RemoveRead(fd);
}

void DeviceIO::UnwatchWrite(DeviceIOQueue* queue) {
  if (queue != nullptr) queue->RemoveWrite(fd);
}

bool DeviceIO::IsReadable(DeviceIOQueue* queue) const { return queue != nullptr && queue->IsReadable(fd); }

bool DeviceIO::IsWritable(DeviceIOQueue* queue) const { return queue != nullptr && queue->IsWritable(fd); }
