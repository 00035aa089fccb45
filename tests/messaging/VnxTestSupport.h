// Shared pieces of the messaging tests: a fake device and configuration, a loopback VNX client that reads frames
// (keep-alives included), and a harness that runs the real service, processing loop and processor on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LogTestSupport.h"
#include "WaitFor.h"
#include "core/BackupTypes.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/CoreMessageProcessor.h"
#include "messaging/DestinatorTable.h"
#include "messaging/DeviceCommandProcessor.h"
#include "messaging/IVnxBackupManager.h"
#include "messaging/IVnxConfiguration.h"
#include "messaging/IVnxDevice.h"
#include "messaging/VnxFrame.h"
#include "messaging/VnxInputQueues.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VexoStatusManager.h"
#include "messaging/VnxProcessingLoop.h"
#include "messaging/XmlTcpService.h"

// The 4 length bytes of a frame of n text bytes.
inline std::string VnxLengthBytes(uint32_t n) {
  unsigned char bytes[4];
  EncodeVnxFrameLength(n, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

// "num" and "error" (after a space, when there is one) of the "RcvFile" a reply to "PutFile" holds, or
// "<no RcvFile>".
inline std::string ReceivedPart(const std::string& reply) {
  IXML_Node* message = ImportXMLNode(reply.c_str());
  IXML_Node* answer = message != nullptr ? message->GetChildByName("RcvFile") : nullptr;
  std::string text = "<no RcvFile>";
  if (answer != nullptr) {
    const char* error = answer->GetAttributeStringRef("error");
    text = std::string(answer->GetAttributeStringRef("num")) + (error != nullptr ? std::string(" ") + error : "");
  }
  DeleteXMLNode(message);
  return text;
}

// Records captured since the capture was last cleared whose text or event name contains needle.
inline size_t CountLogRecords(LogCapture& capture, const std::string& needle) {
  size_t count = 0;
  for (const LogRecord& record : capture.Records()) {
    if (record.freeText.find(needle) != std::string::npos || record.event.name.find(needle) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

class FakeVnxDevice : public IVnxDevice {
 public:
  std::string GetDeviceName() override { return name; }
  std::string GetIpAddress() override { return ipAddress; }
  std::string GetProductName() override { return "Curbwarden"; }
  std::string GetOptionsString() override { return options; }
  IXML_Node* BuildInfoXml() override {
    IXML_Node* info = CreateXMLNode("Info", nullptr);
    info->SetAttribute("Name", "DEV");
    return info;
  }
  IXML_Node* BuildVerInfo(bool) override { return CreateXMLNode("VerInfo", nullptr); }
  std::string GetLegalNoticeFilePath() override { return "/usr/local/packages/curbwarden/LICENSE"; }
  bool HasAnalysisInstance() override { return instance.load(); }
  bool AskAnalysis(bool run) override {
    std::lock_guard<std::mutex> guard(lock);
    analysisAsks.push_back(run);
    return true;
  }
  void EndProcess(const char* reason) override {
    std::lock_guard<std::mutex> guard(lock);
    endReasons.push_back(reason);
  }
  bool IsImageInactive() override { return imageInactive.load(); }
  bool IsNight() override { return night.load(); }
  float CurrentFps() override { return fps; }
  int GetLiveCount() override { return 2; }
  bool CreateBugReport(std::string* path) override {
    ++bugReports;
    *path = "/tmp/report.tar.gz";
    return true;
  }
  int GetHardwareUptimeSec() override { return 3600; }
  void GetRamKB(long* total, long* available) override {
    *total = ramTotalKB;
    *available = ramAvailableKB;
  }
  VnxStorageStatus GetStorageStatus() override { return storage; }
  int GetCameraId() override { return cameraId; }
  void ResetSettings(int type) override {
    std::lock_guard<std::mutex> guard(lock);
    resets.push_back(type);
  }
  IVnxBackupManager* GetBackupManager() override { return backups; }
  TimeSettings* GetTimeSettings() override { return timeSettings; }
  NetworkSettings* GetNetworkSettings() override { return networkSettings; }
  void WriteInstallDate() override { ++installDates; }

  std::atomic<bool> instance{false};
  std::vector<bool> analysisAsks;  // each client's "Start" (true) and "Stop" (false), in order; guarded by lock
  std::atomic<int> bugReports{0};
  std::atomic<bool> imageInactive{false};
  std::atomic<bool> night{false};
  float fps = 4.96f;
  long ramTotalKB = 1000;
  long ramAvailableKB = 250;
  VnxStorageStatus storage;
  std::string options;
  std::mutex lock;
  std::vector<std::string> endReasons;
  int cameraId = 0;
  std::vector<int> resets;
  IVnxBackupManager* backups = nullptr;
  TimeSettings* timeSettings = nullptr;
  NetworkSettings* networkSettings = nullptr;
  int installDates = 0;
  std::string name = "DEV";
  std::string ipAddress = "127.0.0.1";
};

// A backup manager whose root is a folder (uploads go to its "Upload"); it keeps no backups.
class FolderBackups : public IVnxBackupManager {
 public:
  explicit FolderBackups(std::string root) : root_(std::move(root)) {}
  std::string GetRootFolder() override { return root_; }
  std::vector<std::string> ListBackUps(int) override { return {}; }
  bool ReadBackupIdentification(const std::string&, std::vector<std::pair<std::string, std::string>>*) override {
    return false;
  }
  bool HasArchive(const std::string&, const std::string&) override { return false; }
  std::string JudgeRequests(const std::string&, const VnxSender&, const std::vector<VnxBackupAsk>&) override {
    return std::string();
  }
  bool DeleteBackUp(const std::string&, const std::string&) override { return false; }
  void RequestCreateBackUp(const std::string&, const VnxSender&, const std::string&) override {}
  void RequestRestoreBackUp(const VnxRestoreRequest&) override {}

 private:
  std::string root_;
};

// A backup manager that records the requests it gets.
class RecordingBackups : public IVnxBackupManager {
 public:
  std::string GetRootFolder() override { return root; }
  std::vector<std::string> ListBackUps(int) override { return {}; }
  bool ReadBackupIdentification(const std::string&, std::vector<std::pair<std::string, std::string>>*) override {
    return false;
  }
  // A regular file of that name under the root.
  bool HasArchive(const std::string& fileName, const std::string& subFolder) override {
    struct stat info;
    return IsValidArchiveName(fileName) && stat((root + "/" + subFolder + "/" + fileName).c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
  }
  // What judgement says, each ask recorded.
  std::string JudgeRequests(const std::string&, const VnxSender&, const std::vector<VnxBackupAsk>& asks) override {
    judged.push_back(asks.size());
    return judgement;
  }
  bool DeleteBackUp(const std::string& fileName, const std::string& subFolder) override {
    if (undeletable.count(subFolder + "/" + fileName) != 0) return false;
    deleted.push_back(subFolder + "/" + fileName);
    return true;
  }
  void RequestCreateBackUp(const std::string& requester, const VnxSender& sender,
                           const std::string& description) override {
    created.push_back(requester + " " + description);
    senders.push_back(sender.key);
  }
  void RequestRestoreBackUp(const VnxRestoreRequest& request) override {
    restores.push_back(request);
  }
  std::string root = "/backups";
  std::vector<std::string> deleted;
  // Archives the manager fails to delete ("<folder>/<name>").
  std::set<std::string> undeletable;
  std::vector<std::string> created;
  std::vector<std::string> senders;  // of the creates
  std::vector<VnxRestoreRequest> restores;
  std::string judgement;
  std::vector<size_t> judged;  // the number of asks of each judgement
};

class FakeVnxConfiguration : public IVnxConfiguration {
 public:
  bool IsVexoXmlEnabled() override { return enabled; }
  int GetXmlPort() override { return port; }
  int GetXmlRatePeriodMin() override { return ratePeriodMin; }
  int GetXmlRateMaxMsg() override { return rateMaxMsg; }
  bool IsDiaserAEnabled() override { return diaserA; }
  bool IsModbusEnabled() override { return modbus; }
  IXML_Node* GetConfigXml() override {
    IXML_Node* config = CreateXMLNode("Config", nullptr);
    IXML_Node* pars = CreateXMLNode("Pars", nullptr);
    pars->SetAttribute("Module", "communication");
    config->AddChild(pars);
    return config;
  }
  int ApplyConfigXml(IXML_Node* config) override {
    char* text = config->XmlToString();
    applied.push_back(text);
    DeleteXMLBuffer(text);
    return applyResult;
  }
  void ApplyDataPushChanges() override { ++dataPushChanges; }
  void TouchLastConfigUpdateTime() override { ++touches; }

  bool enabled = true;
  int port = 0;  // the kernel picks
  int ratePeriodMin = 5;
  int rateMaxMsg = 3000;
  bool diaserA = false;
  bool modbus = false;
  int applyResult = 0;
  std::vector<std::string> applied;
  int dataPushChanges = 0;
  int touches = 0;
};

// The service's parameters over the fakes and the real table and queues; the product limits unless changed.
inline XmlTcpServiceParams ServiceParamsOver(FakeVnxDevice* device, FakeVnxConfiguration* configuration,
                                             DestinatorTable* table, VnxInputQueues* input) {
  XmlTcpServiceParams params;
  params.device = device;
  params.configuration = configuration;
  params.destinators = table;
  params.input = input;
  return params;
}

// A client on 127.0.0.1 that speaks the frame format; every wait is bounded (10 s) so a fault fails, never hangs.
class VnxTestClient {
 public:
  // receiveBuffer: a fixed receive buffer set before connecting (0: the kernel's growing default); from: the local
  // address to connect from, null: the kernel's choice (another loopback address stands for another host).
  explicit VnxTestClient(int port, int receiveBuffer = 0, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    if (from != nullptr && (inet_pton(AF_INET, from, &address.sin_addr) != 1 ||
                            bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)) {
      close(fd_);
      fd_ = -1;
      return;
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~VnxTestClient() {
    if (fd_ >= 0) close(fd_);
  }
  VnxTestClient(const VnxTestClient&) = delete;
  VnxTestClient& operator=(const VnxTestClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  bool SendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t sent = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }
  bool Send(const std::string& text) { return SendRaw(EncodeVnxFrame(text)); }

  // The next frame's text (a keep-alive gives "<VNX />"); false on time-out or when the peer closed.
  bool ReadFrame(std::string* text, int timeoutMs = 10000) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (buffer_.size() >= 4) {
        uint32_t length = DecodeVnxFrameLength(reinterpret_cast<const unsigned char*>(buffer_.data()));
        if (buffer_.size() >= 4 + static_cast<size_t>(length)) {
          *text = buffer_.substr(4, length);
          buffer_.erase(0, 4 + static_cast<size_t>(length));
          return true;
        }
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !Fill(left)) return false;
    }
  }
  // The next frame that is no keep-alive.
  bool ReadMessage(std::string* text, int timeoutMs = 10000) {
    while (ReadFrame(text, timeoutMs)) {
      if (*text != "<VNX />") return true;
    }
    return false;
  }
  // Skips messages until one contains needle; "" when none comes.
  std::string WaitForMessage(const std::string& needle) {
    std::string text;
    while (ReadMessage(&text)) {
      if (text.find(needle) != std::string::npos) return text;
    }
    return std::string();
  }
  // True once the peer has closed (everything it sent before is skipped).
  bool WaitForClose(int seconds = 10) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < limit) {
      buffer_.clear();
      if (!Fill(100) && closed_) return true;
    }
    return false;
  }
  // Frames already received or arriving within timeoutMs; used to show that nothing else came.
  std::vector<std::string> Drain(int timeoutMs) {
    std::vector<std::string> texts;
    std::string text;
    while (ReadFrame(&text, timeoutMs)) texts.push_back(text);
    return texts;
  }

 private:
  bool Fill(int timeoutMs) {
    struct pollfd readable = {fd_, POLLIN, 0};
    if (poll(&readable, 1, timeoutMs) <= 0) return false;
    char chunk[65536];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

// The service, the processing loop and the core processor over private queues and table, on a kernel-picked port.
// The processing loop over a fake device and configuration and the device commands, reading input and writing
// through table; the loop stops when the rig goes.
class ProcessingLoopRig {
 public:
  ProcessingLoopRig(VnxInputQueues* input, DestinatorTable* table,
                    const VnxProcessingLimits& limits = VnxProcessingLimits()) {
    DeviceCommandProcessorParams commandParams;
    commandParams.device = &device;
    commandParams.configuration = &configuration;
    commands_ = std::make_unique<DeviceCommandProcessor>(commandParams);
    CoreMessageProcessorParams processorParams;
    processorParams.device = &device;
    processorParams.configuration = &configuration;
    processorParams.analysisQueue = &queue_;
    processorParams.deviceCommands = commands_.get();
    processor_ = std::make_unique<CoreMessageProcessor>(processorParams);
    VnxProcessingLoopParams loopParams;
    loopParams.processor = processor_.get();
    loopParams.input = input;
    loopParams.destinators = table;
    loopParams.limits = limits;
    loop_ = std::make_unique<VnxProcessingLoop>(loopParams);
  }
  bool Start() { return loop_->Start() == 0; }
  void Stop() { loop_->Stop(); }
  ImageProcessingCommandQueue& AnalysisQueue() { return queue_; }

  FakeVnxDevice device;
  FakeVnxConfiguration configuration;

 private:
  ImageProcessingCommandQueue queue_{16};
  std::unique_ptr<DeviceCommandProcessor> commands_;
  std::unique_ptr<CoreMessageProcessor> processor_;
  std::unique_ptr<VnxProcessingLoop> loop_;
};

// Limits of the harness's service, queues and table; the defaults are the product's.
struct VnxServiceLimits {
  VnxInputLimits input;
  DestinatorLimits names;
  // The product's, with room for more texts than the tests send between two drains.
  AnalysisQueueLimits analysis = [] {
    AnalysisQueueLimits limits;
    limits.sharedTexts = 1024;
    return limits;
  }();
  int64_t unnamedTimeoutMs = 60000;
  int64_t settlingMs = XmlTcpServiceParams().settlingMs;
  FramePaceLimits framePace;
  bool processing = true;  // false: received texts stay in the input queues
  ParseAllowance* parses = nullptr;  // null: the process-wide one
};

// Limits under which received texts stay queued, two at most per client: a client's receive thread then holds its
// third frame, waiting for room, and leaves the rest in the socket.
inline VnxServiceLimits HeldInputLimits() {
  VnxServiceLimits limits;
  limits.processing = false;
  limits.input.textsPerSender = 2;
  return limits;
}

// count frames from source, each a "Mark" numbered from 0; textBytes, when not null, gets the bytes of their texts.
inline std::string MarkFrames(const std::string& source, int count, size_t* textBytes = nullptr) {
  std::string frames;
  for (int i = 0; i < count; ++i) {
    const std::string text = "<VNX source=\"" + source + "\"><Mark n=\"" + std::to_string(i) + "\" /></VNX>";
    frames += EncodeVnxFrame(text);
    if (textBytes != nullptr) *textBytes += text.size();
  }
  return frames;
}

// Takes texts off the queues as the processing loop would, until count have come or seconds pass.
inline std::vector<std::string> TakeTexts(VnxInputQueues& input, size_t count, int seconds = 30) {
  std::vector<std::string> texts;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  VnxInput from;
  std::string text;
  while (texts.size() < count && std::chrono::steady_clock::now() < limit) {
    if (input.Pop(&from, &text, 100)) texts.push_back(text);
  }
  return texts;
}

class VnxServiceHarness {
 public:
  explicit VnxServiceHarness(const VnxServiceLimits& limits = VnxServiceLimits())
      : table(limits.names), input(limits.input), queue_(limits.analysis), limits_(limits) {}
  ~VnxServiceHarness() {
    StopAll();
    SetVnxNetworkOutput(nullptr);  // the table dies with the harness
  }

  // Starts everything; false when the service did not come up listening.
  bool Start(size_t maxConnections = 128) {
    CoreMessageProcessorParams processorParams;
    processorParams.device = &device;
    processorParams.configuration = &configuration;
    processorParams.status = status;
    processorParams.analysisQueue = &queue_;
    DeviceCommandProcessorParams commandParams;
    commandParams.device = &device;
    commandParams.configuration = &configuration;
    commands_.reset(new DeviceCommandProcessor(commandParams));
    processorParams.deviceCommands = commands_.get();
    processor_.reset(new CoreMessageProcessor(processorParams));
    VnxProcessingLoopParams loopParams;
    loopParams.processor = processor_.get();
    loopParams.input = &input;
    loopParams.destinators = &table;
    loop_.reset(new VnxProcessingLoop(loopParams));
    XmlTcpServiceParams serviceParams = ServiceParamsOver(&device, &configuration, &table, &input);
    serviceParams.maxConnections = maxConnections;
    serviceParams.unnamedTimeoutMs = limits_.unnamedTimeoutMs;
    serviceParams.settlingMs = limits_.settlingMs;
    serviceParams.framePace = limits_.framePace;
    serviceParams.parses = limits_.parses;
    service_.reset(new XmlTcpService(serviceParams));
    if (limits_.processing && loop_->Start() != 0) return false;
    if (service_->Start() != 0 || !service_->IsRunning()) return false;
    return WaitFor([this] { return service_->ListeningPort() != 0; });
  }
  void StopAll() {
    if (service_) service_->Stop();
    if (loop_) loop_->Stop();
  }

  int Port() const { return service_->ListeningPort(); }
  XmlTcpService& Service() { return *service_; }
  ImageProcessingCommandQueue& AnalysisQueue() { return queue_; }
  // Names of the destinators bound to a connection.
  bool HasDestinator(const std::string& name) {
    for (const Destinator& destinator : table.Snapshot()) {
      if (destinator.name == name && destinator.connection != 0) return true;
    }
    return false;
  }
  // A client that has named itself (a message with that source) and is known to the table.
  std::unique_ptr<VnxTestClient> Named(const std::string& name, const std::string& firstChild = "<Hello />",
                                       int receiveBuffer = 0) {
    std::unique_ptr<VnxTestClient> client(new VnxTestClient(Port(), receiveBuffer));
    client->Send("<VNX source=\"" + name + "\">" + firstChild + "</VNX>");
    WaitFor([&] { return HasDestinator(name); });
    return client;
  }

  FakeVnxDevice device;
  FakeVnxConfiguration configuration;
  VexoStatusManager* status = nullptr;
  DestinatorTable table;
  VnxInputQueues input;

 private:
  ImageProcessingCommandQueue queue_;
  VnxServiceLimits limits_;
  std::unique_ptr<DeviceCommandProcessor> commands_;
  std::unique_ptr<CoreMessageProcessor> processor_;
  std::unique_ptr<VnxProcessingLoop> loop_;
  std::unique_ptr<XmlTcpService> service_;
};
