// Helpers of the HTTP tests: a fake device, plain socket clients on 127.0.0.1, and a service run in-process on a
// kernel-chosen port with its own client manager, stop flag and hub pointer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WaitFor.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/TimeSettings.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "http/HTTPCommManager.h"
#include "http/Http.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpService.h"
#include "messaging/FTPSessionManager.h"

// Stands in for the device behind the HTTP service and gives tests the means to talk to it. A test
// sets the public fields, the service reads them through the overrides, and many calls that would
// act on a real device only leave a line that Calls() returns. ServiceRunner starts the service on
// a thread of its own; Port() then gives the port for the socket functions, which send raw request
// text and collect the reply. Plain strings and vectors among the settings have no lock, so set
// them before the service starts, and keep the device alive until the runner has stopped.
class FakeHttpDevice : public HttpDeviceServices {
 public:
  std::string GetIpAddress() override {
    ++addressReads;
    return ip;
  }
  int GetHttpPort() override { return port.load(); }
  int GetRatePeriodMin() override { return periodMin.load(); }
  int GetRateMaxMsg() override { return maxMsg.load(); }
  std::string GetDeviceName() override { return name; }
  EventManager* GetEventManager() override { return events; }
  ImageProcessingCommandQueue& GetCommandQueue() override { return queue; }

  // rfind with position 0 can match only at the start, so this tests for a prefix, while ".xml"
  // may stand anywhere: "mask_2.xml" is accepted, "Home" and "my_mask_2.xml" are not. The name
  // must not be null, as a std::string is built from it.
  bool PresetFromMaskFileName(const char* name) override {
    return std::string(name).rfind("mask_", 0) == 0 && std::string(name).find(".xml") != std::string::npos;
  }
  bool PresetExists(const char* name) override {
    for (const std::string& preset : presets) {
      if (preset == name) return true;
    }
    return false;
  }
  // Adds to the caller's list and leaves what it already holds. The first preset counts as the one
  // in use, which GetCurrentPresetXml relies on too; the comparison is by name, so a second preset
  // with the first one's name would also be marked "true".
  void BuildPresetListXml(IXML_Node* list, bool includeMask, bool includeImage) override {
    for (const std::string& preset : presets) {
      IXML_Node* node = CreateXMLNode("PtzPreset", nullptr);
      node->SetAttribute("Name", preset.c_str());
      node->SetAttribute("InUse", preset == presets.front() ? "true" : "false");
      if (includeMask) node->SetAttribute("MaskBase64", "TUFTSw==");
      if (includeImage) node->SetAttribute("SnapshotBase64", "SU1H");
      list->AddChild(node);
    }
  }
  IXML_Node* GetCurrentPresetXml() override {
    if (presets.empty()) return nullptr;
    IXML_Node* node = CreateXMLNode("PtzPreset", nullptr);
    node->SetAttribute("Name", presets.front().c_str());
    return node;
  }
  void TouchLastConfigUpdateTime() override { ++configTouches; }
  int GetNotificationQueueMax() override { return queueMax.load(); }
  char* BuildStatusText() override {
    static const char kStatus[] = "<Status><TagList /></Status>";
    // A new array for each call, as the caller gets a char* that it may change or free, which a
    // static text would not allow. sizeof counts the terminating zero, so the copy is a complete C
    // string.
    char* text = new char[sizeof kStatus];
    std::memcpy(text, kStatus, sizeof kStatus);
    return text;
  }
  IXML_Node* BuildStreamListXml() override { return CreateXMLNode("StreamSourceList", nullptr); }
  TimeSettings* GetTimeSettings() override { return &time; }
  IXML_Node* GetConfigXml() override { return ImportXMLNode(config.c_str()); }
  // Lets a test see whether configurations are applied in parallel: set holdApply, send several,
  // and read applying and mostApplying while they wait here. The call does not return until
  // holdApply is cleared, so clear it before the service is stopped.
  bool ApplyConfigXml(IXML_Node* root) override {
    // Configurations applied at once; each waits while holdApply is set.
    int now = ++applying;
    // Raises the peak without losing a higher one from another thread. A failed exchange reloads
    // most, and the loop then tests again: if this call is the first (now 1) but a second has
    // already stored 2, 1 > 2 is false and the 2 stays.
    for (int most = mostApplying.load(); now > most && !mostApplying.compare_exchange_weak(most, now);) {
    }
    while (holdApply.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Counted out before the record is made, so once a test finds the "apply" line this call is no
    // longer part of applying.
    --applying;
    Record("apply " + std::to_string(root->GetNbChilds()));
    return restartOnApply.load();
  }
  void ApplyDataPushChanges() override { Record("datapush"); }
  void EndProcess(const char* reason) override { Record(std::string("end ") + reason); }
  void StopProcess(const char* reason) override { Record(std::string("stop ") + reason); }
  void ResetSettings(int type) override { Record("reset " + std::to_string(type)); }
  bool ResetSoftRebootCounter() override {
    Record("counter");
    return hasRebootCounter.load();
  }
  std::string GetProcessName() override { return ownName; }
  void SignalOwnProcess(int signal) override { Record("signal self " + std::to_string(signal)); }
  void SignalWatchers(int signal) override { Record("signal watchers " + std::to_string(signal)); }
  // The attempt is recorded even when processesFound makes the answer false, so a test can check
  // the name and signal in both cases.
  bool SignalProcesses(const std::string& name, int signal) override {
    Record("signal " + name + " " + std::to_string(signal));
    return processesFound.load();
  }
  void ExecuteGenericCommands(IXML_Node* root, const std::string&) override {
    for (int i = 0; i < root->GetNbChilds(); ++i) {
      // A child without the attribute gives null, which must not reach the string concatenation;
      // it is recorded as "generic " with nothing after it.
      const char* type = root->GetChild(i)->GetAttributeStringRef("CommandType");
      Record(std::string("generic ") + (type ? type : ""));
    }
  }
  std::string JudgeGenericCommands(IXML_Node*, const std::string&) override { return judged.load(); }
  IXML_Node* BuildCloudTemplateList() override { return CreateXMLNode("TemplateList", nullptr); }
  IXML_Node* BuildFileListXml(const char* filter) override {
    IXML_Node* list = CreateXMLNode("FileList", nullptr);
    list->SetAttribute("filetype", filter ? filter : "");
    return list;
  }
  void ListLogFiles(std::vector<LogFileInfo>& files) override { files = logFiles; }
  std::string GetLogDirectory() override { return logDirectory; }
  // An empty bugReport plays the failure: the call is still recorded and the path is set to the
  // empty text, but the answer is false.
  bool CreateBugReport(std::string* archivePath) override {
    Record("bugreport");
    *archivePath = bugReport;
    return !bugReport.empty();
  }
  void AppendStartedIncidents(IXML_Node* list) override { list->AddChild(CreateXMLNode("Incident", "started")); }
  void AppendIncidentFiles(IXML_Node* list, bool includeImage) override {
    IXML_Node* incident = CreateXMLNode("Incident", nullptr);
    if (includeImage) incident->SetAttribute("Base64JPEGImage", "SU1H");
    list->AddChild(incident);
  }

  // Keeps one incident per lane: a second start on the same lane replaces the type, and an element
  // without LaneId uses the lane "". Type "USER" becomes "User", other types stay as given and a
  // missing one becomes "". The sequence name goes into the reply only; sequenceNames is not
  // touched here.
  IXML_Node* StartIncident(IXML_Node* element, const std::string& sequenceName) override {
    const char* type = element->GetAttributeStringRef("type");
    const char* lane = element->GetAttributeStringRef("LaneId");
    std::string publicType = type && std::string(type) == "USER" ? "User" : (type ? type : "");
    std::lock_guard<std::mutex> lock(callsMutex);
    started[lane ? lane : ""] = publicType;
    IXML_Node* xml = CreateXMLNode("Incident", nullptr);
    xml->AddChild(CreateXMLNode("IncType", publicType.c_str()));
    if (!sequenceName.empty()) xml->AddChild(CreateXMLNode("SeqName", sequenceName.c_str()));
    return xml;
  }
  // Finds the incident by the same lane key as StartIncident and answers null when none is in
  // progress there, so a second stop for one lane also gives null.
  IXML_Node* StopIncident(IXML_Node* element) override {
    const char* lane = element->GetAttributeStringRef("LaneId");
    std::lock_guard<std::mutex> lock(callsMutex);
    auto found = started.find(lane ? lane : "");
    if (found == started.end()) return nullptr;
    IXML_Node* xml = CreateXMLNode("Incident", nullptr);
    xml->SetAttribute("Base64JPEGImage", "SU1H");
    xml->AddChild(CreateXMLNode("IncType", found->second.c_str()));
    // Erased only after the type has been copied into the reply, as the erase makes found invalid.
    started.erase(found);
    return xml;
  }

  // Names just the incidents that have a type and no name yet, and lists those. With lane 1
  // unnamed and lane 2 already named "a", a call with "b" names lane 1, leaves lane 2 at "a" and
  // returns one Incident; a repeated call returns an empty list.
  IXML_Node* SetIncidentSequenceName(const std::string& name) override {
    IXML_Node* list = CreateXMLNode("List", nullptr);
    std::lock_guard<std::mutex> lock(callsMutex);
    for (auto& incident : started) {
      if (!incident.second.empty() && sequenceNames[incident.first].empty()) {
        sequenceNames[incident.first] = name;
        IXML_Node* xml = CreateXMLNode("Incident", nullptr);
        xml->AddChild(CreateXMLNode("IncType", incident.second.c_str()));
        xml->AddChild(CreateXMLNode("SeqName", name.c_str()));
        list->AddChild(xml);
      }
    }
    return list;
  }
  // Expects the type as StartIncident stored it, so "User" and not "USER". An incident without a
  // name matches an empty sequenceName, because the map's operator[] yields "" for an unknown
  // lane; it also inserts that entry, so the lock guards a write here.
  bool HasStartedIncident(const char* publicType, const std::string& sequenceName) override {
    std::lock_guard<std::mutex> lock(callsMutex);
    for (auto& incident : started) {
      if (incident.second == publicType && sequenceNames[incident.first] == sequenceName) return true;
    }
    return false;
  }
  int GetCameraId() override { return 1; }
  bool RoomForWhatEverybodyIsTold() override { return readersRoom.load(); }
  void SetNandThreshold(int threshold) override { Record("nand " + std::to_string(threshold)); }
  bool IsAutomaticVideoClipUpload() override { return upload.load(); }
  int PutFile(const std::string& localPath, const std::string& ip, int port, const std::string& user,
              const std::string& password) override {
    // Records the file name without its directories: "a/clip.avi" gives "clip.avi", and a path
    // without a slash stays whole, as npos + 1 wraps to 0. The password is left out of the record.
    Record("put " + localPath.substr(localPath.rfind('/') + 1) + " " + user + "@" + ip + ":" + std::to_string(port));
    if (ftp != nullptr) return ftp->PutFile(localPath.c_str(), ip.c_str(), port, user.c_str(), password.c_str());
    return ftpFails.load() ? 1 : 0;
  }
  bool IsStorageDisruptedForPath(const std::string&) override { return false; }

  // The device calls so far, in order.
  std::vector<std::string> Calls() {
    // The copy is made under the lock, so the test can go through it while service threads record
    // more.
    std::lock_guard<std::mutex> lock(callsMutex);
    return calls;
  }
  // Takes callsMutex, which is not recursive: a method that already holds it, such as
  // StartIncident, must not call this.
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back(call);
  }
  IXML_Node* BuildInfoXml() override {
    IXML_Node* info = CreateXMLNode("Info", nullptr);
    IXML_Node* tags = CreateXMLNode("TagList", nullptr);
    IXML_Node* tag = CreateXMLNode("Tag", nullptr);
    tag->SetAttribute("Name", "DeviceName");
    tag->SetAttribute("Value", name.c_str());
    tags->AddChild(tag);
    info->AddChild(tags);
    return info;
  }

  // The texts queued for the analysis so far, taken off the queue.
  std::vector<std::string> TakeQueued() {
    std::vector<std::string> texts;
    queue.Drain([&](const char* text) { texts.push_back(text); });
    return texts;
  }

  std::string ip = "127.0.0.1";
  std::atomic<int> addressReads{0};  // the service reads the address at each bind try
  std::atomic<int> port{0};
  std::atomic<int> periodMin{5};
  std::atomic<int> maxMsg{3000};
  std::string name = "00408CABCDEF";
  EventManager* events = nullptr;
  ImageProcessingCommandQueue queue;
  std::vector<std::string> presets = {"Preset 1", "Home"};
  std::atomic<int> configTouches{0};
  std::atomic<bool> readersRoom{true};  // what RoomForWhatEverybodyIsTold answers
  std::atomic<int> queueMax{500};
  TimeSettings time;
  std::string config = "<Config><Pars Module=\"communication\"/></Config>";
  std::atomic<bool> restartOnApply{false};
  std::atomic<bool> holdApply{false};
  std::atomic<int> applying{0};
  std::atomic<int> mostApplying{0};
  FTPSessionManager* ftp = nullptr;  // when set, uploads go to a real server through it
  std::atomic<bool> hasRebootCounter{false};
  std::string ownName = "cwself";
  std::atomic<bool> processesFound{false};  // what the platform answers to a signal by name
  // Why the generic commands would not be carried out ("" for none).
  std::atomic<const char*> judged{""};
  std::vector<LogFileInfo> logFiles;
  std::string logDirectory;
  std::string bugReport;
  std::map<std::string, std::string> started;  // lane -> public type of the incidents in progress
  std::map<std::string, std::string> sequenceNames;
  std::atomic<bool> upload{false};
  std::atomic<bool> ftpFails{false};  // lane -> clip name given
  // Guards calls, started and sequenceNames, which requests on different threads may use at once.
  std::mutex callsMutex;
  std::vector<std::string> calls;
};

inline std::string Base64Of(const std::string& bytes) {
  size_t n = 0;
  // The result is built from the returned length, and the array is freed here, so callers have
  // nothing to release.
  char* text = EncodeBase64(bytes.data(), bytes.size(), &n);
  std::string result(text, n);
  delete[] text;
  return result;
}

// A TCP client socket connected to 127.0.0.1:port, -1 on failure.
inline int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A TCP client socket from 127.0.0.<host> to 127.0.0.1:port, -1 on failure: another host, as the server sees it.
inline int ConnectFromHost(int host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in from = {};
  from.sin_family = AF_INET;
  // Puts the host number in the last byte of the loopback network: host 2 gives 0x7f000002, which
  // is 127.0.0.2. The port stays 0, so the kernel picks a free one.
  from.sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(host));
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The bind has to come before the connect, since it fixes the source address that the server
  // sees; if it fails, no connect is tried.
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&from), sizeof(from)) != 0 ||
      connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The client's own port of a connected socket.
inline int LocalPort(int fd) {
  struct sockaddr_in address = {};
  socklen_t size = sizeof(address);
  // The kernel chose the port while connecting, so it has to be asked for it.
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a peer that has closed
// into a false result instead of a SIGPIPE that would end the test process. After false, part of
// the text may already have gone out.
inline bool SendText(int fd, const std::string& text) {
  size_t offset = 0;
  while (offset < text.size()) {
    ssize_t n = send(fd, text.data() + offset, text.size() - offset, MSG_NOSIGNAL);
    if (n <= 0) return false;
    offset += static_cast<size_t>(n);
  }
  return true;
}

// How long a client waits for the next byte before it takes the server for broken: a minute, as under
// ThreadSanitizer on a busy machine a request queued behind others' large bodies waited more than ten seconds.
constexpr int kSilentMs = 60000;

// Everything the server sends until it closes (or kSilentMs without a byte).
inline std::string ReadUntilClose(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    // The limit starts anew with each chunk, so a slow but steady reply is read to its end. The
    // marker makes a comparison with the expected reply fail visibly when the server keeps the
    // connection open.
    if (poll(&p, 1, kSilentMs) <= 0) return data + "<no close>";
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
}

// At least count bytes (or what came before a close or kSilentMs without a byte).
inline std::string ReadAtLeast(int fd, size_t count) {
  std::string data;
  char buffer[4096];
  // May return more than count, as one recv takes up to 4096 bytes; whatever lies beyond count has
  // left the socket and a later read will not see it. A count of 0 reads nothing.
  while (data.size() < count) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kSilentMs) <= 0) return data;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// One request on a fresh connection; the whole answer up to the server's close.
inline std::string Exchange(int port, const std::string& request) {
  int fd = ConnectTo(port);
  if (fd < 0) return "<no connection>";
  // A failed send is not reported here: the reply is read in either case. The request must be one
  // after which the server closes, or the read lasts the full silent time and ends in the marker.
  SendText(fd, request);
  std::string reply = ReadUntilClose(fd);
  close(fd);
  return reply;
}

// The HTTP service on its own thread with its own manager and flags, bound to 127.0.0.1 on a kernel port.
class ServiceRunner {
 public:
  explicit ServiceRunner(HttpDeviceServices* device, const HTTPConnectionLimits& limits = HTTPConnectionLimits(),
                         int maxConnections = HTTPCommManager::kDefaultMaxConnections) {
    manager_.SetConnectionLimits(limits);
    manager_.SetMaxConnections(maxConnections);
    HttpServiceParams params;
    params.device = device;
    params.manager = &manager_;
    params.stopFlag = &stop_;
    params.hubPointer = &hub_;
    service_.reset(new HttpService(params));
    // Started last, as the thread uses service_ and the limits at once.
    thread_ = std::thread([this] { service_->Run(); });
  }
  ~ServiceRunner() { Stop(); }
  // The service holds pointers to this object's manager, flag and hub pointer, so the runner must
  // stay where it was built.
  ServiceRunner(const ServiceRunner&) = delete;
  ServiceRunner& operator=(const ServiceRunner&) = delete;

  // Waits for the bind; the port, 0 when it never came.
  int Port() {
    WaitFor([&] { return service_->BoundPort() != 0; });
    return service_->BoundPort();
  }
  // Blocks until Run has returned. A second call finds nothing to join, so a test may stop the
  // service itself before the destructor does.
  void Stop() {
    stop_ = 1;
    if (thread_.joinable()) thread_.join();
  }
  HTTPCommManager& Manager() { return manager_; }
  // Null until the service has set it; a known port does not prove that it has, so wait for a
  // non-null value before using it.
  Http* Hub() { return hub_.load(); }
  HttpService& Service() { return *service_; }

 private:
  // Declared before the service and the thread, so these members are destroyed after those that
  // use them.
  HTTPCommManager manager_;
  std::atomic<int> stop_{0};
  std::atomic<Http*> hub_{nullptr};
  std::unique_ptr<HttpService> service_;
  std::thread thread_;
};
