// The slave end of the RS485 bus: answers the master's identification requests, takes the number it is given,
// sends the texts waiting on the RS485 output queue when polled, puts the texts addressed to it on the RS485
// input queue, and searches the line speed after each silence. Start and Stop belong to one controlling thread;
// the accessors are safe from any thread. Silences run on Env::Clock()'s monotonic clock.
//
// Activity file (ActivityPath, rewritten whole in place): 16 bytes, four native 32-bit integers: the monotonic
// clock's seconds and nanoseconds, the number of texts sent at the last poll that had any, the speed index.
#pragma once
#include <atomic>
#include <string>
#include <thread>

struct Rs485SlaveParams {
  std::string devicePath = "/dev/ttyBF1";
  // 32 lower-case hexadecimal digits; 32 '9' until the device knows its own.
  std::string identity = std::string(32, '9');
  int silence9600Ms = 10000;
  int silenceOtherMs = 4000;
  // Empty: Env::RootPath("/tmp/rs485_activity").
  std::string activityPath;
  // The camera-side relay (not owned): texts for this camera go to it instead of the input queue, and what it
  // holds for the bus goes out at each poll.
  class Rs485Relay* relay = nullptr;
};

class Rs485Slave {
 public:
  static constexpr size_t kReceiveBuffer = 16384;
  // The master sends texts uncompressed: the receive buffer grows to the frame a header announces, up to the
  // relay's message limit (Rs485Relay::kMaxMessage); a larger frame is dropped with a line.
  // "%.3d" numbers, "IDT" + 32 identity characters and the like.
  static constexpr int kMaxForeignPolls = 20;
  static constexpr int kMaxIdentificationsWithoutPoll = 6;

  explicit Rs485Slave(Rs485SlaveParams params);
  ~Rs485Slave();
  Rs485Slave(const Rs485Slave&) = delete;
  Rs485Slave& operator=(const Rs485Slave&) = delete;

  // Opens the device and starts the serial loop; false when the device cannot be opened.
  bool Start();
  void Stop();
  int CameraNumber() const { return cameraNumber_.load(); }
  int FramesHandled() const { return framesHandled_.load(); }

  struct Outcome {
    bool maySpeak = false;
    bool goodFrame = false;
    bool disconnected = false;
  };
  // Rewrites the activity file whole; the serial loop does at its start and at every poll for this camera.
  void WriteRs485Activity();
  // The count field of the activity file: texts sent at the last poll that had any; 0 when the file holds none.
  int ReadRs485ActivityCount() const;

  // One checked, still escaped payload of a good frame.
  Outcome HandlePayload(int fd, const std::string& payload);

 private:
  void SerialLoop();
  void Configure(int speedIndex);
  void Reset(const char* line);
  void SendQueuedTexts();
  void Turnaround();

  Rs485SlaveParams params_;
  int fd_ = -1;
  std::atomic<bool> stop_{true};
  std::atomic<int> cameraNumber_{-1};
  std::atomic<int> framesHandled_{0};
  int identificationCount_ = 0;
  int foreignPolls_ = 0;
  int lastSentCount_ = 0;
  std::thread loop_;
};
