// A connection on one end of a socket pair: file downloads streamed with their exact bytes, the POST body
// reader completing a body from the socket or giving none, queueing after the end, and the notifier's wait.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "HttpTestSupport.h"
#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/VexoString.h"
#include "http/HTTPCommMessageNotifier.h"
#include "http/HTTPConnection.h"
#include "http/HttpReplies.h"
#include "http/HttpRequestBody.h"

namespace {

// Each test gets a connected socket pair: the connection is given one end and the test plays the
// remote client on peer_. TearDown closes only peer_, because the other descriptor was handed to
// the connection through its params. No send thread runs until a test calls StartSendThread, so
// queued messages stay put until then.
class ConnectionPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    HTTPConnectionParams params;
    params.socket = fds[0];
    params.clientIp = "127.0.0.1";
    params.clientPort = 40000;
    params.manager = &manager_;
    connection_.reset(new HTTPConnection(params));
  }
  // Some tests call TearDown and SetUp in their own body to get a fresh pair, and gtest still runs
  // TearDown once more at the end. Every extra TearDown therefore needs a SetUp after it, or peer_
  // would be closed twice.
  void TearDown() override {
    connection_.reset();
    close(peer_);
  }
  std::string WriteFile(const std::string& name, const std::string& contents) {
    std::string path = root_.Path() + "/" + name;
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is used.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  TempRoot root_;
  // Declared before connection_ and so destroyed after it, since the connection is given a pointer
  // to this manager.
  HTTPCommManager manager_;
  std::unique_ptr<HTTPConnection> connection_;
  int peer_ = -1;
};

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  // The cast keeps the low eight bits: index 36 gives 255 and index 37 gives 262, stored as 6.
  // Zero bytes occur too, so code treating the data as text would cut it short.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
  return data;
}

TEST_F(ConnectionPair, FileOf8192BytesIsAHeaderAndTwoChunksThenTheClose) {
  std::string data = Pattern(8192);
  std::string path = WriteFile("measure.bin", data);
  connection_->QueueFile(path.c_str(), true);
  ASSERT_EQ(connection_->StartSendThread(), 0);
  std::string expected = std::string(
                             "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n"
                             "Content-Length: 8192\r\nContent-Disposition: attachment; filename=\"measure.bin\"\r\n\r\n") +
                         data;
  EXPECT_EQ(ReadUntilClose(peer_), expected);
  // One message for the header and one for each of the two chunks that carry the 8192 bytes.
  EXPECT_EQ(manager_.GetSentCount(), 3);
  ASSERT_TRUE(WaitFor([&] { return !connection_->IsRunning(); }));
}

TEST_F(ConnectionPair, EmptyFileWithoutNameIsTheHeaderAloneThenTheClose) {
  std::string path = WriteFile("empty.log", "");
  // With false as the second argument the expected header has no Content-Disposition line, unlike
  // the test above.
  connection_->QueueFile(path.c_str(), false);
  ASSERT_EQ(connection_->StartSendThread(), 0);
  EXPECT_EQ(ReadUntilClose(peer_),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST_F(ConnectionPair, FolderOrMissingFileAnswersNok) {
  for (const std::string& path : {root_.Path(), root_.Path() + "/missing"}) {
    // An answer ends with the connection closing, so each path needs its own pair.
    TearDown();
    SetUp();
    connection_->QueueFile(path.c_str(), true);
    ASSERT_EQ(connection_->StartSendThread(), 0);
    EXPECT_EQ(ReadUntilClose(peer_), ReplyNok) << path;
  }
}

TEST_F(ConnectionPair, BodyIsCompletedFromTheSocket) {
  std::string head = "POST /settuning HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123";
  // The head already holds 4 of the 10 announced bytes; these 6 complete it. They are sent first
  // because the read below runs on this same thread.
  ASSERT_TRUE(SendText(peer_, "456789"));
  char* body = nullptr;
  EXPECT_EQ(ReadRequestBody(connection_.get(), head.c_str(), &body), 10);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body, "0123456789");
  // The caller owns the returned body and must free it with the array form.
  delete[] body;

  VexoString text;
  std::string again = "POST /Commands HTTP/1.0\r\nContent-Length: 3\r\n\r\n";
  // Four bytes are sent but three announced, so the text stops before the closing bracket.
  ASSERT_TRUE(SendText(peer_, "<a/>"));
  EXPECT_EQ(ReadRequestBodyToString(connection_.get(), again.c_str(), &text), 3);
  EXPECT_STREQ(text.CStr(), "<a/");
}

TEST_F(ConnectionPair, MissingOrShortBodyGivesNoBody) {
  // A non-null start value shows that a failed read sets the pointer to null instead of leaving it
  // alone. It is never dereferenced.
  char* body = reinterpret_cast<char*>(1);
  EXPECT_EQ(ReadRequestBody(connection_.get(), "POST /x HTTP/1.0\r\n\r\nabc", &body), 0);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(ReadRequestBody(connection_.get(), "", &body), 0);
  EXPECT_EQ(body, nullptr);
  // A length announced in the body bytes, not in the head, announces nothing.
  EXPECT_EQ(ReadRequestBody(connection_.get(), "POST /x HTTP/1.0\r\n\r\n<a/>Content-Length: 4\r\n\r\n", &body), 0);
  EXPECT_EQ(body, nullptr);
  // The peer closes after 4 of 100 announced bytes.
  ASSERT_TRUE(SendText(peer_, "abcd"));
  // Ends the stream after "abcd" but keeps the descriptor open for TearDown to close.
  shutdown(peer_, SHUT_WR);
  EXPECT_EQ(ReadRequestBody(connection_.get(), "POST /x HTTP/1.0\r\nContent-Length: 100\r\n\r\n", &body), 0);
  EXPECT_EQ(body, nullptr);
}

TEST_F(ConnectionPair, SilentBodyEndsAtTheDeadline) {
  ManualTimeSource clock;
  ScopedClocks scoped(&clock);
  char* body = nullptr;
  // Starts at -1 because 0 is the expected outcome, so the polling loop can tell a finished read
  // from a pending one.
  std::atomic<int> result{-1};
  std::thread reader([&] {
    result = ReadRequestBody(connection_.get(), "POST /x HTTP/1.0\r\nContent-Length: 5\r\n\r\nab", &body);
  });
  // Advance until the reader has seen the deadline pass (it may start after the first advance).
  ASSERT_TRUE(WaitFor([&] {
    clock.AdvanceMs(11000);
    return result != -1;
  }));
  // body is a plain pointer written by the reader thread, so it may be read only after the join.
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(body, nullptr);
}

TEST_F(ConnectionPair, ReceiveExactWaitsForEveryByteUntilThePeerGoesOrTheDeadline) {
  char buffer[16] = {};
  // 0 means still running, 1 that all bytes came, 2 that the read gave up.
  std::atomic<int> done{0};
  std::thread reader([&] { done = ReceiveExact(connection_.get(), buffer, 10) ? 1 : 2; });
  ASSERT_TRUE(SendText(peer_, "0123"));
  // Six of these nine bytes complete the ten asked for, leaving "abc" in the socket.
  ASSERT_TRUE(SendText(peer_, "456789abc"));
  reader.join();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  // The rest stays for the next read.
  EXPECT_TRUE(ReceiveExact(connection_.get(), buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_TRUE(ReceiveExact(connection_.get(), buffer, 0));
  {
    ManualTimeSource clock;
    ScopedClocks scoped(&clock);
    std::atomic<int> result{0};
    std::thread silent([&] { result = ReceiveExact(connection_.get(), buffer, 2) ? 1 : 2; });
    ASSERT_TRUE(WaitFor([&] {
      clock.AdvanceMs(11000);
      return result != 0;
    }));
    silent.join();
    EXPECT_EQ(result, 2);
  }
  ASSERT_TRUE(SendText(peer_, "z"));
  shutdown(peer_, SHUT_WR);
  EXPECT_FALSE(ReceiveExact(connection_.get(), buffer, 2));
  // A failed read may already have written to the buffer: it held 'a' from the earlier read, and
  // the single byte that arrived replaced it.
  EXPECT_EQ(buffer[0], 'z');
}

TEST_F(ConnectionPair, ADispatchedRequestIsAnsweredByTheHandlerOfItsWord) {
  char noBlank[] = "GET/getinfo";
  EXPECT_FALSE(connection_->DispatchRequest(noBlank));
  EXPECT_FALSE(connection_->DispatchRequest(nullptr));
  char unknown[] = "GET /nosuchcommand HTTP/1.0\r\n\r\n";
  // True means the request was taken and answered, not that the command exists; the reply is the
  // one for unknown words.
  EXPECT_TRUE(connection_->DispatchRequest(unknown));
  ASSERT_EQ(connection_->StartSendThread(), 0);
  EXPECT_EQ(ReadUntilClose(peer_), ReplyUnknown);
}

TEST_F(ConnectionPair, NothingIsQueuedOnceTheConnectionStopped) {
  connection_->Stop();
  connection_->QueueBody(new char[4]{'a', 'b', 'c', '\0'}, nullptr, true);  // freed, not leaked
  connection_->QueueConst(ReplyOk, nullptr, true);
  connection_->QueueFile("/etc/hostname", false);
  EXPECT_EQ(connection_->QueuedMessages(), 0u);
}

TEST_F(ConnectionPair, NotifierFiresWhenTheReplyLeftAndOnADroppedMessage) {
  HTTPCommMessageNotifier sent;
  connection_->QueueConst(ReplyOk, &sent, true);
  ASSERT_EQ(connection_->StartSendThread(), 0);
  EXPECT_TRUE(sent.Wait(10000));
  EXPECT_EQ(ReadUntilClose(peer_), ReplyOk);

  // A connection that ends with messages still queued signals their notifiers as it frees them.
  TearDown();
  SetUp();
  HTTPCommMessageNotifier dropped;
  // The send thread is not started on this new pair, so the message is still queued when the
  // connection is destroyed. The notifier must outlive the connection, which signals it while
  // being freed.
  connection_->QueueText("late", &dropped, true);
  connection_.reset();
  EXPECT_TRUE(dropped.IsSignalled());
}

TEST(HttpNotifier, WaitEndsAfterItsTimeOnTheMonotonicClock) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  HTTPCommMessageNotifier notifier;
  // Starts true so that the false returned by a timed-out wait is visible.
  bool result = true;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    result = notifier.Wait(5000);
    done = true;
  });
  // The clock may move only once the waiter is blocked on it; advancing earlier would put the
  // deadline later than 5000 ms from the clock's start.
  ASSERT_TRUE(WaitFor([&] { return clock.Waiters() == 1; }));
  clock.AdvanceMs(4999);
  clock.JumpRealtime(-3600LL * 1000000000LL);  // a wall-clock step changes nothing
  ASSERT_TRUE(WaitFor([&] { return clock.Waiters() == 1; }));
  EXPECT_FALSE(done.load());
  // 4999 + 2 makes 5001 ms, just past the 5000 ms limit.
  clock.AdvanceMs(2);
  waiter.join();
  EXPECT_FALSE(result);
}

}  // namespace
