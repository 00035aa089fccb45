/*
 * Routes file calls through an object that can be swapped at run time. The FileCalls base goes
 * straight to the system, while the single ForwardingCalls returned by Env::Files sends each call
 * through a SwapGate, which is also given the system object. Callers can therefore keep the
 * reference while SetFiles changes what stands behind it.
 */
#include "foundation/FileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/SwapGate.h"

int FileCalls::Open(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

ssize_t FileCalls::Write(int fd, const void* data, size_t size) { return write(fd, data, size); }

int FileCalls::Fsync(int fd) { return fsync(fd); }

int FileCalls::Close(int fd) { return close(fd); }

int FileCalls::Rename(const char* from, const char* to) { return std::rename(from, to); }

int FileCalls::Unlink(const char* path) { return unlink(path); }

int FileCalls::Mkdir(const char* path, mode_t mode) { return mkdir(path, mode); }

namespace {

// Never destroyed: threads still writing files while the process exits keep using them.
FileCalls& SystemCalls() {
  static FileCalls* calls = new FileCalls();
  return *calls;
}

class ForwardingCalls : public FileCalls {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    // The lambda leaves the receiver open, so the gate picks it at the moment of the call. Callers
    // read errno right afterwards (CreateDirectoryPath tests for EEXIST after Mkdir), so nothing
    // on the way back may change it.
    return gate_.Call(SystemCalls(), [=](FileCalls& c) { return c.Open(path, flags, mode); });
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    return gate_.Call(SystemCalls(), [=](FileCalls& c) { return c.Write(fd, data, size); });
  }
  int Fsync(int fd) override {
    return gate_.Call(SystemCalls(), [=](FileCalls& c) { return c.Fsync(fd); });
  }
  int Close(int fd) override {
    return gate_.Call(SystemCalls(), [=](FileCalls& c) { return c.Close(fd); });
  }
  int Rename(const char* from, const char* to) override {
    return gate_.Call(SystemCalls(), [=](FileCalls& c) { return c.Rename(from, to); });
  }
  int Unlink(const char* path) override {
    return gate_.Call(SystemCalls(), [=](FileCalls& c) { return c.Unlink(path); });
  }
  int Mkdir(const char* path, mode_t mode) override {
    return gate_.Call(SystemCalls(), [=](FileCalls& c) { return c.Mkdir(path, mode); });
  }
  // The caller keeps ownership: the object must stay alive until a later Install has returned.
  void Install(FileCalls* calls) { gate_.Install(calls); }

 private:
  SwapGate<FileCalls> gate_;
};

ForwardingCalls& CurrentCalls() {
  // Never deleted, like the system object, so references from Files() stay usable during exit. The
  // initialization of a local static is thread-safe, so any thread may come first.
  static ForwardingCalls* calls = new ForwardingCalls();
  return *calls;
}

}  // namespace

namespace Env {

FileCalls& Files() { return CurrentCalls(); }

void SetFiles(FileCalls* calls) { CurrentCalls().Install(calls); }

}  // namespace Env
