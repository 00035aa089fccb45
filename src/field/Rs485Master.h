// The master end of the RS485 bus: finds the slave cameras by masked identification requests, numbers them 1 to
// 9, polls them in turn, forwards what they send to the router and sends them what supervisors address to them.
// Start and Stop belong to one controlling thread; QueueMessage and the accessors are safe from any thread. All
// windows and time-outs run on Env::Clock()'s monotonic clock.
#pragma once
#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "field/Rs485Codec.h"

class AttachedCameraList;
class IXML_Node;

struct Rs485MasterParams {
  std::string devicePath = "/dev/ttyBF1";
  int speed = 115200;
  // "source" of the messages the master writes itself (the device's own source name).
  std::string ownSource = "DIASER";
  size_t queueCapacity = 64;
  // The cameras reached through this master; null: AttachedCameraList::Global().
  AttachedCameraList* attached = nullptr;
};

class Rs485Master {
 public:
  static constexpr int kMaxNumber = 9;
  static constexpr int kMaxErrors = 10;
  static constexpr int64_t kIdentificationWindowNs = 51LL * 1000000LL;
  static constexpr int64_t kPollTimeoutNs = 100LL * 1000000LL;
  static constexpr int64_t kIdleEnumerationNs = 1000LL * 1000000LL;
  static constexpr int64_t kCycleEnumerationNs = 10000LL * 1000000LL;

  explicit Rs485Master(Rs485MasterParams params);
  ~Rs485Master();
  Rs485Master(const Rs485Master&) = delete;
  Rs485Master& operator=(const Rs485Master&) = delete;

  // Opens and configures the port, registers with the attached-camera list and starts the loop; false when the
  // port cannot be opened.
  bool Start();
  void Stop();
  // A text for the slave of that number at its next turn (oldest dropped when the queue is full).
  void QueueMessage(const std::string& text, int number);
  // Numbers of the polled cameras, in the order they were found.
  std::vector<int> PolledNumbers();
  // Keeps the attached cameras (descriptions, status statistics) and forwards a slave's message to the router.
  void HandleSlaveMessage(const std::string& text, int number);

 private:
  struct Polled {
    std::string identity;
    int number = 0;
    int errors = 0;
    bool timeRequest = false;
    std::string source;
  };
  void Loop();
  void Send(const std::string& payload);
  void SendIdentificationRequest();
  void StartEnumeration();
  void HandleIdentity(const std::string& text);
  void HandlePollAnswer(const std::string& text);
  // The lowest number 1 to 9 no polled camera has; 0 when all nine are taken.
  int FreeCameraNumber() const;
  // The polled camera of that identity (null when none; each record compared is printed) and its number (0).
  Polled* FindPolledCamera(const std::string& identity);
  int FindPolledCameraNumber(const std::string& identity);
  void PollStep(int64_t now);
  void Describe(IXML_Node* description, const std::string& source, int number);
  void UpdateStatistics(IXML_Node* status, const std::string& source);
  void SendDescriptionSummary();

  Rs485MasterParams params_;
  int fd_ = -1;
  std::atomic<bool> stop_{true};
  std::thread thread_;
  // Master thread only.
  std::vector<Polled> polled_;
  int current_ = -1;
  bool enumerating_ = false, enumerationDue_ = true, collision_ = false, goodAnswer_ = false;
  bool waitingPoll_ = false, pollAnswered_ = false;
  std::string pattern_, mask_;
  std::set<std::string> unnumbered_;  // identities refused a number, each logged once
  int64_t lastIdrNs_ = 0;                            // the device's clock: the enumeration's cadence
  int64_t idrLinkNs_ = 0, pollNs_ = 0, lastReceiveNs_ = 0;  // the kernel's: the answers' windows
  Rs485FrameReader reader_{Rs485FrameReader::Side::kMaster, 32768};
  // Shared.
  std::mutex mutex_;
  std::deque<std::pair<std::string, int>> output_;
  std::vector<int> numbers_;
};
