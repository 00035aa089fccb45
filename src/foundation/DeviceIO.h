// Base of devices opened by path and used through one descriptor, closed by the destructor.
// The watch operations register that descriptor on a DeviceIOQueue; a null queue does nothing.
#pragma once

class DeviceIOQueue;

class DeviceIO {
 public:
  DeviceIO() = default;
  virtual ~DeviceIO();
  DeviceIO(const DeviceIO&) = delete;
  DeviceIO& operator=(const DeviceIO&) = delete;

  virtual bool Open(const char* path) = 0;
  void Close();
  int GetDescriptor() const { return fd; }

  bool WatchRead(DeviceIOQueue* queue);
  bool WatchWrite(DeviceIOQueue* queue);
  void UnwatchRead(DeviceIOQueue* queue);
  void UnwatchWrite(DeviceIOQueue* queue);
  bool IsReadable(DeviceIOQueue* queue) const;
  bool IsWritable(DeviceIOQueue* queue) const;

 protected:
  // Closes a held descriptor, then opens path with flags; true when a descriptor was obtained.
  bool OpenWith(const char* path, int flags);

  int fd = -1;
};
