/*
 * Uploads a file over an FTP dialogue, one blocking call per file, and keeps two storage
 * disruption marks. The manager lists a session that lives on the caller's stack; AbortAll finds
 * it through that list and sets its atomic flag, which the session checks between steps. A session
 * sends its commands in protocol order on a control socket and the file's bytes on a second one.
 * The marks are independent of the uploads: setting one aborts nothing.
 */
#include "messaging/FTPSessionManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/NetworkSettings.h"
#include "foundation/CheckedPath.h"
#include "foundation/Env.h"
#include "foundation/LogEvent.h"

namespace {

constexpr size_t kMaxReplyLine = 1024;
constexpr size_t kPieceBytes = 8192;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Whole path components: "/a/SD_DISK" and "/a/SD_DISK/x" are inside "/a/SD_DISK", "/a/SD_DISK2" is not.
bool InsidePrefix(const std::string& path, const std::string& prefix) {
  return path.compare(0, prefix.size(), prefix) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// Matches a path written with the prefix as it stands or with the prefix mapped by Env::RootPath.
bool InsideStorage(const std::string& path, const char* prefix) {
  return InsidePrefix(path, prefix) || InsidePrefix(path, Env::RootPath(prefix));
}

// A recorded clip is at most a few gigabytes.
constexpr int64_t kMaxClipBytes = 4LL * 1024 * 1024 * 1024;

// The file to send: a regular file of its own folder, or, through the link the program made in its clips folder, a
// recording on a storage. Never a pipe or a device, whose read would hold the clip thread (CheckedPath).
int OpenLocalFile(const char* localPath) {
  const std::string path = localPath;
  const size_t slash = path.rfind('/');
  // The folder part of the path: "/a/b/c.avi" gives "/a/b", "/c.avi" gives "/" and "c.avi" gives
  // ".".
  const std::string own = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return CheckedPath::OpenRegularInside(path,
                                        {own, Env::RootPath(FTPSessionManager::kSdCardPrefix),
                                         Env::RootPath(FTPSessionManager::kNetworkSharePrefix)},
                                        kMaxClipBytes, nullptr);
}

}  // namespace

int FtpPassivePort(const std::string& reply) {
  // Servers differ in the case of the words ("Entering passive mode (" is common).
  const char* marker = "entering passive mode (";
  std::string lower = reply;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find(marker);
  if (at == std::string::npos) return 0;
  // Lowering the case byte by byte keeps the length, so a position found in lower also fits reply.
  const char* p = reply.c_str() + at + std::strlen(marker);
  int numbers[6];
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    if (end == p || value < 0 || value > 255) return 0;
    numbers[i] = static_cast<int>(value);
    p = end;
    if (i < 5) {
      if (*p != ',') return 0;
      ++p;
    }
  }
  // For example, 19 and 137 give 19 * 256 + 137 = 5001.
  return numbers[4] * 256 + numbers[5];
}

void FTPSession::Pause() {
  if (timeouts_.pauseMs <= 0) return;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond;
  Env::InitMonotonicCond(&cond);
  const int64_t deadline = Env::Clock().MonotonicNs() + static_cast<int64_t>(timeouts_.pauseMs) * 1000000LL;
  pthread_mutex_lock(&mutex);
  while (!abort_.load() && Env::Clock().WaitUntil(&cond, &mutex, deadline) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&mutex);
  pthread_cond_destroy(&cond);
}

int FTPSession::Connect(const std::string& server, int port) {
  struct sockaddr_in remote;
  std::memset(&remote, 0, sizeof remote);
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes dotted IPv4 only, so a host name fails here without a lookup. The range check
  // is needed because the cast above would turn 65557 into port 21.
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, server.c_str(), &remote.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (!bindAddress_.empty()) {
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    // A bind that fails (an address the host does not have) is not fatal: the kernel picks one.
    if (inet_pton(AF_INET, bindAddress_.c_str(), &local.sin_addr) == 1) {
      bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local);
    }
  }
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    struct pollfd writable = {fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only means that the connect has ended, as a refused one does too; SO_ERROR tells
    // whether it succeeded.
    if (poll(&writable, 1, timeouts_.connectMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

bool FTPSession::SendCommand(int control, const std::string& line) {
  size_t done = 0;
  const int64_t limit = NowMs() + timeouts_.replyMs;
  while (done < line.size()) {
    // May take only part of the line, so done advances by what was accepted. MSG_NOSIGNAL makes a
    // closed peer an error return instead of a SIGPIPE, which by default ends the process.
    ssize_t sent = send(control, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EINTR) && NowMs() < limit) {
      struct pollfd writable = {control, POLLOUT, 0};
      poll(&writable, 1, timeouts_.sliceMs);
      continue;
    }
    return false;
  }
  return true;
}

int FTPSession::ReadReply(int control, std::string* text) {
  text->clear();
  // Set once per call, so all lines of a multi-line reply share one replyMs.
  const int64_t limit = NowMs() + timeouts_.replyMs;
  std::string code;  // the code of a multi-line reply, until its last line
  for (;;) {
    // Buffered lines are used up before the socket is read: one recv can bring two replies, and
    // the second must stay in pending_ for the next call.
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      *text += line + "\n";
      const bool coded = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                         std::isdigit(static_cast<unsigned char>(line[1])) &&
                         std::isdigit(static_cast<unsigned char>(line[2]));
      // For example, "230-Welcome" sets code to "230"; lines are then collected until one starts
      // with "230 ", and a "220 x" in between counts as mere text.
      if (code.empty() && coded && line[3] == '-') {
        code = line.substr(0, 3);
        continue;
      }
      if (coded && line[3] == ' ' && (code.empty() || line.compare(0, 3, code) == 0)) {
        return std::atoi(line.substr(0, 3).c_str());
      }
      if (!code.empty()) continue;
      return -1;  // no reply line
    }
    if (pending_.size() >= kMaxReplyLine) return -1;  // a line longer than any reply
    // Waited in slices, so an abort (a stop, a storage disruption) ends a silent server's wait at once.
    if (abort_.load()) return -1;
    const int64_t left = limit - NowMs();
    if (left <= 0) return -1;
    struct pollfd readable = {control, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(std::min<int64_t>(left, timeouts_.sliceMs)));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready != 1) return -1;
    char buffer[kMaxReplyLine];
    // With the size check above, this keeps pending_ within kMaxReplyLine and asks for at least
    // one byte, so a result of 0 means the server closed the connection.
    const ssize_t got = recv(control, buffer, sizeof buffer - pending_.size(), 0);
    if (got <= 0) return -1;
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

int FTPSession::SendData(int data, const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    if (abort_.load()) return 2;
    struct pollfd writable = {data, POLLOUT, 0};
    const int ready = poll(&writable, 1, timeouts_.sliceMs);
    if (ready == 0) continue;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (writable.revents & (POLLERR | POLLHUP)) != 0) return 0;
    // A partial send advances done; EAGAIN or EINTR leads back to the abort check and the poll.
    const ssize_t sent = send(data, bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
      return 0;
    }
  }
  return 1;
}

int FTPSession::PutFile(const char* localPath, const char* server, int port, const char* user,
                        const char* password) {
  if (localPath == nullptr || server == nullptr || user == nullptr || password == nullptr) return kFailed;
  const std::string path = localPath;
  const size_t slash = path.rfind('/');
  const std::string remoteName = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string userLine = std::string("USER ") + user + "\r\n";
  const std::string passLine = std::string("PASS ") + password + "\r\n";
  const std::string storLine = "STOR " + remoteName + "\r\n";
  // Client texts never add commands of their own to the dialogue.
  if (HasLineBreak(user) || HasLineBreak(password) || HasLineBreak(remoteName.c_str()) || remoteName.empty() ||
      userLine.size() > kMaxCommand || passLine.size() > kMaxCommand || storLine.size() > kMaxCommand) {
    LogEvent(__FILE__, 1, "system", -1, "VideoClip", LogTypeError, 0,
             "FTP transfer of '%.256s' refused: user, password or file name unusable in a command", localPath);
    return kFailed;
  }
  const int control = Connect(server, port);
  if (control < 0) return kFailed;
  std::string reply;
  int result = kFailed;
  int data = -1;
  int file = -1;
  bool transferBegun = false;  // "STOR" went out: the server may hold part of the file
  bool aborSent = false;
  // Runs once: a break at any step leads to the shared cleanup below with result still kFailed.
  do {
    const int greeting = ReadReply(control, &reply);
    if (greeting < 200 || greeting >= 400) break;
    if (!SendCommand(control, userLine)) break;
    int code = ReadReply(control, &reply);
    // 3xx passes because a server asks for the password with 331; the -1 of a failed read falls
    // below 200 and ends the upload.
    if (code < 200 || code >= 400) break;
    Pause();
    if (!SendCommand(control, passLine)) break;
    code = ReadReply(control, &reply);
    if (code < 200 || code >= 400) break;
    if (!SendCommand(control, "TYPE I\r\n")) break;
    code = ReadReply(control, &reply);
    if (code < 200 || code >= 400) break;
    Pause();
    if (!SendCommand(control, "PASV \r\n")) break;
    // The code is not checked: a reply without the passive mode text gives port 0, which ends the
    // upload.
    ReadReply(control, &reply);
    const int dataPort = FtpPassivePort(reply);
    if (dataPort == 0) break;
    Pause();
    transferBegun = true;
    if (!SendCommand(control, storLine)) break;
    // STOR is sent first, but its reply is read only once this connection stands. The connection
    // goes to the server given by the caller, whatever address the PASV reply named.
    data = Connect(server, dataPort);
    if (data < 0) break;
    code = ReadReply(control, &reply);
    // 1xx is accepted here, unlike above, because a server announces the transfer with 125 or 150.
    if (code < 100 || code >= 400) break;
    file = OpenLocalFile(localPath);
    if (file < 0) break;
    bool sentAll = true;
    char piece[kPieceBytes];
    // A 20000 byte file goes out as pieces of 8192, 8192 and 3616 bytes. End of file leaves
    // sentAll true, while a read error clears it so that a partial clip is not reported as stored.
    while (!abort_.load()) {
      const ssize_t got = read(file, piece, sizeof piece);
      if (got < 0) sentAll = false;
      if (got <= 0) break;
      const int sent = SendData(data, piece, static_cast<size_t>(got));
      if (sent != 1) {
        // 2 means the abort flag is set, which the check after the loop tests for itself, so
        // sentAll stays as it was.
        sentAll = sent == 2 ? sentAll : false;
        break;
      }
    }
    close(file);
    file = -1;
    if (abort_.load() || !sentAll) {
      if (!abort_.load()) {  // the file could not be sent whole: the server drops what it has
        SendCommand(control, "ABOR \r\n");
        aborSent = true;
      }
      break;  // an abort is reported below
    }
    // Closing the data connection is what tells the server that the file is complete, so it must
    // come before the wait for 226.
    close(data);
    data = -1;
    code = ReadReply(control, &reply);
    // An abort that arrives together with the 226 wins: result stays kFailed here and becomes
    // kAborted below.
    if (code == 226 && !abort_.load()) result = kStored;
  } while (false);
  // An abort ends the upload the same way wherever it finds it: in the data loop or in a wait for a reply
  // (that of "STOR" included). It is an abort, not a refusal by the server, and it is logged.
  if (result == kFailed && abort_.load()) {
    result = kAborted;
    LogEvent(__FILE__, 1, "system", -1, "VideoClip", LogTypeError, 529,
             "FTP transfer of videoclip '%s' is aborted due to storage disruption.", localPath);
    // After an abort in the data loop the data socket is still open here, so ABOR is sent before
    // the close that would look like a normal end of file.
    if (transferBegun && !aborSent) SendCommand(control, "ABOR \r\n");
  }
  // -1 marks a descriptor that was never opened or is already closed; closing one twice could hit
  // a descriptor just given to another thread.
  if (file >= 0) close(file);
  if (data >= 0) close(data);
  close(control);
  return result;
}

int FTPSessionManager::PutFile(const char* localPath, const char* server, int port, const char* user,
                               const char* password) {
  FtpTimeouts timeouts;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Copied for this upload, so SetTimeouts affects later uploads and not one already running.
    timeouts = timeouts_;
  }
  FTPSession session(network_ != nullptr ? network_->GetIpAddress() : std::string(), timeouts);
  {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.push_back(&session);
  }
  // Runs without the lock; holding it would make AbortAll wait for the very upload it has to end,
  // and would let only one upload run at a time.
  const int result = session.PutFile(localPath, server, port, user, password);
  std::lock_guard<std::mutex> guard(lock_);
  // Must happen under the lock and before session goes out of scope, or AbortAll could follow a
  // dangling pointer.
  sessions_.remove(&session);
  return result;
}

void FTPSessionManager::AbortAll() {
  std::lock_guard<std::mutex> guard(lock_);
  // Only sets flags and does not wait, so uploads may still be running when this returns.
  for (FTPSession* session : sessions_) session->Abort();
}

void FTPSessionManager::SetStorageFlag(const char* storage, bool disrupted) {
  if (storage == nullptr) return;
  if (std::strcmp(storage, "NetworkShare") == 0) networkShareDisrupted_ = disrupted;
  if (std::strcmp(storage, "SD_DISK") == 0) sdCardDisrupted_ = disrupted;
}

bool FTPSessionManager::IsStorageEnabledForPath(const char* path) {
  if (path == nullptr) return false;
  const std::string text = path;
  if (InsideStorage(text, kSdCardPrefix)) return sdCardDisrupted_.load();
  if (InsideStorage(text, kNetworkSharePrefix)) return networkShareDisrupted_.load();
  return false;
}

void FTPSessionManager::SetTimeouts(const FtpTimeouts& timeouts) {
  std::lock_guard<std::mutex> guard(lock_);
  timeouts_ = timeouts;
}
