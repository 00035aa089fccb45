/*
 * Uploads small and large files through FTPSessionManager::PutFile over loopback and checks the
 * returned code, the bytes that arrive, the commands sent and the log. Ordinary transfers and
 * refused paths run against PyFtpServer, while failures and stalls run against a scripted server
 * with its own thread, which records the commands it reads. PutFile blocks, so the abort tests run
 * it in a second thread, wait for a flag of the scripted server, call AbortAll and join before
 * they read the result. In these tests 0 means stored, 1 failed and 2 aborted. Port parsing and
 * the storage marks are tested without a connection.
 */
#include "messaging/FTPSessionManager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LogSettle.h"
#include "PyFtpServer.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "foundation/Env.h"

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with "" does not tell a
// missing file from an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The i / 1021 term shifts the 256-byte cycle after each 1021 bytes, so a block lost, repeated or
// moved is likely to show in a comparison. Byte 1 is 31; byte 1021 is (31651 + 1) & 0xFF = 164,
// where the plain cycle would give 163.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 1021) & 0xFF);
  return bytes;
}

// Shared starting values; the silent-server tests copy them and change replyMs, the bound they are
// about.
FtpTimeouts QuickTimeouts() {
  FtpTimeouts timeouts;
  timeouts.replyMs = 5000;
  timeouts.pauseMs = 0;
  timeouts.sliceMs = 20;
  return timeouts;
}

// A listening socket on 127.0.0.1 and a kernel-picked port.
int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address;
  // Zeroing also leaves the port at 0, which makes bind pick a free one.
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  // From here the kernel queues connections, so a client may connect before the server reaches
  // accept.
  listen(fd, 4);
  socklen_t length = sizeof address;
  // The port picked by bind is known only by asking the socket; it comes back in network byte
  // order.
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// Gives each test its own folder and manager. The manager is declared after the folder and so is
// destroyed before it.
class FtpUploadTest : public ::testing::Test {
 protected:
  FtpUploadTest() { manager_.SetTimeouts(QuickTimeouts()); }
  std::string Local(const std::string& name, const std::string& bytes) {
    const std::string path = root_.Path() + "/" + name;
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the path is handed to an upload. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TempRoot root_;
  FTPSessionManager manager_;
};

TEST_F(FtpUploadTest, ARealServerReceivesFilesByteForByte) {
  PyFtpServer server(root_.Path());
  ASSERT_GT(server.Port(), 0);
  const std::string big = Pattern(1024 * 1024);
  EXPECT_EQ(manager_.PutFile(Local("clip.mp4", big).c_str(), "127.0.0.1", server.Port(), "clip", "secret"), 0);
  EXPECT_TRUE(ReadFile(server.Home() + "/clip.mp4") == big);  // not printed: a megabyte
  EXPECT_EQ(manager_.PutFile(Local("empty.mp4", "").c_str(), "127.0.0.1", server.Port(), "clip", "secret"), 0);
  EXPECT_EQ(ReadFile(server.Home() + "/empty.mp4"), "");
  // Needed beside the comparison above, which a file that never arrived would pass too.
  EXPECT_EQ(access((server.Home() + "/empty.mp4").c_str(), F_OK), 0);
  EXPECT_EQ(manager_.PutFile(Local("clip.mp4", "x").c_str(), "127.0.0.1", server.Port(), "clip", "wrong"), 1);
}

TEST_F(FtpUploadTest, APathWithoutSlashKeepsItsWholeName) {
  PyFtpServer server(root_.Path());
  ASSERT_GT(server.Port(), 0);
  Local("plain.mp4", "abc");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(root_.Path().c_str()), 0);
  // The working directory belongs to the whole process, so the result is kept and the directory
  // restored before anything is expected of it.
  const int result = manager_.PutFile("plain.mp4", "127.0.0.1", server.Port(), "clip", "secret");
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(server.Home() + "/plain.mp4"), "abc");
}

// The file sent is a regular file of its own folder, or one of a storage the clip link leads to: a FIFO, a device,
// one of this process's pipes and a link anywhere else fail the upload without waiting in an open or sending a byte.
TEST_F(FtpUploadTest, OnlyARegularFileOfItsFolderOrOfAStorageIsSent) {
  PyFtpServer server(root_.Path());
  ASSERT_GT(server.Port(), 0);
  // Nothing is written and the write end stays open until the end, so a read of this pipe would
  // wait instead of meeting an end of file.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string clips = root_.Path() + "/clips";
  const std::string storage = Env::RootPath(FTPSessionManager::kSdCardPrefix) + "/rec";
  ASSERT_EQ(system(("mkdir -p " + clips + " " + storage + " " + root_.Path() + "/elsewhere").c_str()), 0);
  std::ofstream(storage + "/clip.mkv") << "recorded";
  std::ofstream(root_.Path() + "/elsewhere/secret.mkv") << "secret";
  // Without a writer, a plain blocking open of a FIFO for reading does not return.
  ASSERT_EQ(mkfifo((clips + "/fifo.mkv").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (clips + "/zero.mkv").c_str()), 0);
  ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), (clips + "/pipe.mkv").c_str()), 0);
  ASSERT_EQ(symlink((root_.Path() + "/elsewhere/secret.mkv").c_str(), (clips + "/out.mkv").c_str()), 0);
  // The one link meant to pass: it also leaves the clips folder, but its target lies under the
  // storage prefix.
  ASSERT_EQ(symlink((storage + "/clip.mkv").c_str(), (clips + "/sd.mkv").c_str()), 0);
  const std::pair<std::string, int> cases[] = {
      {clips + "/fifo.mkv", 1},
      {clips + "/zero.mkv", 1},
      {clips + "/pipe.mkv", 1},
      {clips + "/out.mkv", 1},
      {"/proc/self/fd/" + std::to_string(ends[0]), 1},
      {"/dev/zero", 1},
      {clips + "/sd.mkv", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manager_.PutFile(c.first.c_str(), "127.0.0.1", server.Port(), "clip", "secret"), c.second) << c.first;
  }
  // The name on the server is that of the link, not clip.mkv, the file it leads to.
  EXPECT_EQ(ReadFile(server.Home() + "/sd.mkv"), "recorded");
  // Not a byte of what the refused paths lead to (a refused upload may leave the server an empty file).
  for (const std::string& name : {std::string("fifo.mkv"), std::string("zero.mkv"), std::string("pipe.mkv"),
                                  std::string("out.mkv"), std::string("zero"), std::to_string(ends[0])}) {
    EXPECT_EQ(ReadFile(server.Home() + "/" + name), "") << name;
  }
  close(ends[0]);
  close(ends[1]);
}

// A server that follows a script: replies per command, and what it does with the data connection.
struct Script {
  // Accepts the control connection but never sends the 220 greeting.
  bool silent = false;
  bool withholdStorReply = false;  // takes the data connection and never answers "STOR"
  std::string finalReply = "226 Transfer complete.";
  // kReadAll reads to the end of the file, kCloseEarly resets the connection after one read, and
  // kStopReading leaves it open and unread, so that a large upload gets stuck in its sends.
  enum class Data { kReadAll, kCloseEarly, kStopReading } data = Data::kReadAll;
};

// Serves a single control connection on its own thread, which blocks in accept and recv. The
// destructor must therefore shut the sockets down to wake it before joining.
class ScriptedFtpServer {
 public:
  explicit ScriptedFtpServer(const Script& script) : script_(script) {
    // Listening before the thread starts means Port() is valid, and connections are possible, as
    // soon as the constructor returns.
    control_ = Listen(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedFtpServer() {
    stop_ = true;
    shutdown(control_, SHUT_RDWR);
    if (client_ >= 0) shutdown(client_, SHUT_RDWR);
    if (dataClient_ >= 0) shutdown(dataClient_, SHUT_RDWR);
    thread_.join();
    // Closed after the join, so the descriptor number cannot be reused while the thread may still
    // be in accept on it.
    close(control_);
  }
  int Port() const { return port_; }
  // Returns a copy under the lock, because tests poll it while the server thread is still
  // appending.
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
  }
  bool DataAccepted() const { return dataAccepted_.load(); }
  bool Accepted() const { return accepted_.load(); }

 private:
  void Reply(const std::string& line) {
    const std::string text = line + "\r\n";
    // With MSG_NOSIGNAL a client that has already gone causes an error here and not a SIGPIPE that
    // would end the test program.
    send(client_, text.data(), text.size(), MSG_NOSIGNAL);
  }
  // Reads up to a line feed, drops one carriage return before it and records the line before it is
  // answered, so a client that has a reply can count on its command being listed. Trailing spaces
  // stay: "ABOR \r\n" is recorded as "ABOR ". A line cut off by the end of the connection is not
  // recorded.
  bool ReadLine(std::string* line) {
    line->clear();
    char byte;
    while (recv(client_, &byte, 1, 0) == 1) {
      if (byte == '\n') {
        if (!line->empty() && line->back() == '\r') line->pop_back();
        std::lock_guard<std::mutex> guard(lock_);
        commands_.push_back(*line);
        return true;
      }
      *line += byte;
    }
    return false;
  }
  void Serve() {
    client_ = accept(control_, nullptr, nullptr);
    if (client_ < 0) return;
    // Set before the silent branch, since a test with a silent server has no other sign that the
    // client is connected.
    accepted_ = true;
    if (script_.silent) {
      char byte;
      // Discards what comes until the client closes or the destructor shuts the socket down.
      while (recv(client_, &byte, 1, 0) > 0) {
      }
      close(client_);
      return;
    }
    Reply("220 scripted");
    std::string line;
    int dataListener = -1;
    while (ReadLine(&line)) {
      if (line.rfind("USER", 0) == 0) {
        Reply("331 password please");
      } else if (line.rfind("PASS", 0) == 0) {
        // The hyphen marks a reply of several lines, so the client has to read on to the line with
        // "230 " before its next command. Taking the first line as the whole reply would put it
        // one reply behind.
        Reply("230-welcome");
        Reply("230 logged in");
      } else if (line.rfind("TYPE", 0) == 0) {
        Reply("200 binary");
      } else if (line.rfind("PASV", 0) == 0) {
        int dataPort = 0;
        // The listener exists before the 227 reply names its port, so the client can connect at
        // once.
        dataListener = Listen(&dataPort);
        // The address numbers are not the server's: the client must use the control connection's address.
        Reply("227 Entering Passive Mode (192,168,1,10," + std::to_string(dataPort / 256) + "," +
              std::to_string(dataPort % 256) + ")");
      } else if (line.rfind("STOR", 0) == 0) {
        dataClient_ = accept(dataListener, nullptr, nullptr);
        dataAccepted_ = true;
        // Goes back to reading commands with the data connection open, so an "ABOR" is still read
        // and answered.
        if (script_.withholdStorReply) continue;
        Reply("150 go ahead");
        char buffer[65536];
        if (script_.data == Script::Data::kReadAll) {
          // The client marks the end of the file by closing the data connection, which ends this
          // loop.
          while (recv(dataClient_, buffer, sizeof buffer, 0) > 0) {
          }
        } else if (script_.data == Script::Data::kCloseEarly) {
          recv(dataClient_, buffer, 1000, 0);
          // Lingering on with a time of 0 makes close reset the connection instead of ending it in
          // order, so the client's later sends fail.
          struct linger abrupt = {1, 0};
          setsockopt(dataClient_, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        }
        // When reading has stopped, no final reply is sent either; the loop returns to the control
        // connection, where the "ABOR" is expected.
        if (script_.data != Script::Data::kStopReading) {
          close(dataClient_);
          dataClient_ = -1;
          Reply(script_.finalReply);
        }
      } else if (line.rfind("ABOR", 0) == 0) {
        Reply("226 aborted");
      }
    }
    if (dataListener >= 0) close(dataListener);
    close(client_);
  }

  Script script_;
  int control_ = -1;
  int port_ = 0;
  std::atomic<int> client_{-1};  // written by the server thread, read by the destructor
  std::atomic<int> dataClient_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> accepted_{false};
  std::atomic<bool> dataAccepted_{false};
  std::thread thread_;
  // Guards commands_; the other state shared with the thread is atomic, or set before the thread
  // starts.
  std::mutex lock_;
  std::vector<std::string> commands_;
};

// An upload stopped by AbortAll after "STOR": the server got "ABOR" and one 529 record was written.
void ExpectAbortReported(ScriptedFtpServer* server, LogCapture* capture) {
  // Polled, because PutFile may return before the server thread has read the command. The trailing
  // space belongs to the line as sent.
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& command : server->Commands()) {
      if (command == "ABOR ") return true;
    }
    return false;
  }));
  std::vector<LogRecord> records = capture->WaitFor(1, "VideoClip");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event.code, 529);
}

// The port is the fifth number times 256 plus the sixth: 19 * 256 + 137 = 5001 and 4 * 256 + 1 =
// 1025. A result of 0 means no usable port: both numbers zero, a number above 255, fewer than six
// numbers, or another reply code.
TEST(FtpPassivePort, NumbersAreCheckedAndOnlyThePortIsUsed) {
  EXPECT_EQ(FtpPassivePort("227 Entering Passive Mode (192,168,1,10,19,137)."), 5001);
  EXPECT_EQ(FtpPassivePort("227 Entering Passive Mode (192,168,1,10,0,0)"), 0);
  EXPECT_EQ(FtpPassivePort("227 Entering Passive Mode (192,168,1,10,256,1)"), 0);
  EXPECT_EQ(FtpPassivePort("227 Entering Passive Mode (192,168,1,10,19)"), 0);
  EXPECT_EQ(FtpPassivePort("227 Entering passive mode (127,0,0,1,4,1)."), 1025);
  EXPECT_EQ(FtpPassivePort("500 no"), 0);
}

TEST_F(FtpUploadTest, TheScriptedServerDecidesByItsFinalReply) {
  struct Case {
    const char* finalReply;
    int result;
  };
  for (const Case& c : {Case{"226 done", 0}, Case{"550 no room", 1}}) {
    Script script;
    script.finalReply = c.finalReply;
    ScriptedFtpServer server(script);
    EXPECT_EQ(manager_.PutFile(Local("a.mp4", Pattern(20000)).c_str(), "127.0.0.1", server.Port(), "u", "p"),
              c.result)
        << c.finalReply;
    std::vector<std::string> commands = server.Commands();
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(commands[0], "USER u");
    // Index 4 fixes the length of the dialogue: three commands stand between USER and STOR.
    EXPECT_EQ(commands[4], "STOR a.mp4");
  }
}

// The server reads at most 1000 bytes of 8 MiB, resets the connection and still answers 226. The
// failed send has to outweigh that good reply.
TEST_F(FtpUploadTest, ADataConnectionLostMidFileFailsDespiteA226) {
  Script script;
  script.data = Script::Data::kCloseEarly;
  ScriptedFtpServer server(script);
  EXPECT_EQ(manager_.PutFile(Local("big.mp4", Pattern(8 * 1024 * 1024)).c_str(), "127.0.0.1", server.Port(), "u",
                             "p"),
            1);
}

TEST_F(FtpUploadTest, AbortAllStopsAStalledUploadWithABOR) {
  LogCapture& capture = SettledLogCapture();
  Script script;
  script.data = Script::Data::kStopReading;
  ScriptedFtpServer server(script);
  // Written by the upload thread and read after the join, so it needs no lock.
  int result = -1;
  std::thread upload([&] {
    result = manager_.PutFile(Local("stall.mp4", Pattern(16 * 1024 * 1024)).c_str(), "127.0.0.1", server.Port(),
                              "u", "p");
  });
  // The flag is set after "STOR" has been read, so the abort is sure to meet a transfer that has
  // begun.
  ASSERT_TRUE(WaitFor([&] { return server.DataAccepted(); }));
  manager_.AbortAll();
  upload.join();
  EXPECT_EQ(result, 2);
  ExpectAbortReported(&server, &capture);
}

// The abort may find the session still waiting for the answer to "STOR": the transfer has begun all the same.
TEST_F(FtpUploadTest, AbortAllWhileStorWaitsForItsReplyStillSendsABORAndLogs) {
  LogCapture& capture = SettledLogCapture();
  Script script;
  // The file is small, so it is the missing 150 reply that holds the upload here, not full socket
  // buffers.
  script.withholdStorReply = true;
  ScriptedFtpServer server(script);
  int result = -1;
  std::thread upload([&] {
    result = manager_.PutFile(Local("held.mp4", Pattern(4096)).c_str(), "127.0.0.1", server.Port(), "u", "p");
  });
  ASSERT_TRUE(WaitFor([&] { return server.DataAccepted(); }));
  manager_.AbortAll();
  upload.join();
  EXPECT_EQ(result, 2);
  ExpectAbortReported(&server, &capture);
}

TEST_F(FtpUploadTest, LineBreaksInCredentialsAreRefusedBeforeAnythingIsSent) {
  Script script;
  ScriptedFtpServer server(script);
  const std::string path = Local("a.mp4", "abc");
  // Sent as it stands, this name would end the USER line early and make "DELE x" a command of its
  // own.
  EXPECT_EQ(manager_.PutFile(path.c_str(), "127.0.0.1", server.Port(), "u\r\nDELE x", "p"), 1);
  EXPECT_EQ(manager_.PutFile(path.c_str(), "127.0.0.1", server.Port(), "u", "p\nX"), 1);
  // No line break here: the length alone has the name refused.
  EXPECT_EQ(manager_.PutFile(path.c_str(), "127.0.0.1", server.Port(), std::string(1100, 'u').c_str(), "p"), 1);
  EXPECT_FALSE(server.Accepted());
}

TEST_F(FtpUploadTest, ASilentServerFailsWithinTheReplyBound) {
  FtpTimeouts timeouts = QuickTimeouts();
  timeouts.replyMs = 100;
  manager_.SetTimeouts(timeouts);
  Script script;
  script.silent = true;
  ScriptedFtpServer server(script);
  // The expected 1 is a plain failure; 2 is kept for uploads stopped by AbortAll.
  EXPECT_EQ(manager_.PutFile(Local("a.mp4", "abc").c_str(), "127.0.0.1", server.Port(), "u", "p"), 1);
}

// A stop must not wait out a silent server's reply bound.
TEST_F(FtpUploadTest, AbortAllEndsTheWaitForASilentServersReply) {
  LogCapture& capture = SettledLogCapture();
  FtpTimeouts timeouts = QuickTimeouts();
  // Ten minutes, so the join below returns soon only if the abort itself ends the wait.
  timeouts.replyMs = 10 * 60 * 1000;
  manager_.SetTimeouts(timeouts);
  Script script;
  script.silent = true;
  ScriptedFtpServer server(script);
  int result = -1;
  std::thread upload([&] {
    result = manager_.PutFile(Local("a.mp4", "abc").c_str(), "127.0.0.1", server.Port(), "u", "p");
  });
  // The session is listed before it connects, so once the server has the connection the abort reaches it.
  ASSERT_TRUE(WaitFor([&] { return server.Accepted(); }));
  manager_.AbortAll();
  upload.join();
  EXPECT_EQ(result, 2);
  // Logged like any aborted upload; no transfer had begun, so no "ABOR" either.
  std::vector<LogRecord> records = capture.WaitFor(1, "VideoClip");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event.code, 529);
}

// IsStorageEnabledForPath returns true for a path on a storage marked as disrupted, despite its
// name. A mark covers the storage folder and what lies below it; SD_DISK2 shares the leading
// letters but is another component and stays unmarked.
TEST(FtpStorage, DisruptionMarksFollowWholePathComponents) {
  FTPSessionManager manager;
  manager.SetStorageFlag("SD_DISK", true);
  manager.SetStorageFlag("USB", true);  // changes nothing
  struct Case {
    const char* path;
    bool disrupted;
  };
  const Case cases[] = {{"/var/spool/storage/SD_DISK/clip.mp4", true},
                        {"/var/spool/storage/SD_DISK", true},
                        {"/var/spool/storage/SD_DISK2/clip.mp4", false},
                        {"/var/spool/storage/NetworkShare/clip.mp4", false},
                        {"/tmp/clip.mp4", false}};
  for (const Case& c : cases) EXPECT_EQ(manager.IsStorageEnabledForPath(c.path), c.disrupted) << c.path;
  manager.SetStorageFlag("NetworkShare", true);
  EXPECT_TRUE(manager.IsStorageDisruptedForPath("/var/spool/storage/NetworkShare/a"));
  // Clearing the flag takes the mark away again, so the path that gave true in the table now gives
  // false.
  manager.SetStorageFlag("SD_DISK", false);
  EXPECT_FALSE(manager.IsStorageEnabledForPath("/var/spool/storage/SD_DISK/clip.mp4"));
}

}  // namespace
