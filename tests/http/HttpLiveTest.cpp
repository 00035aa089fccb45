// Live images: the multipart stream of "getlive" with frames whole or in pieces, the one-client limit, the
// StartLive keep-alive on the manual clock and StopLive after the last client, a viewer of another pace than the
// one gone asking its own at once, a viewer that takes nothing dropped; hostile LiveImage messages.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "HttpTestSupport.h"
#include "TempRoot.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "http/HTTPCommMessage.h"
#include "http/HttpLiveImageAssembler.h"
#include "http/HttpReplies.h"
#include "messaging/SendVnxMessage.h"

namespace {

std::string PartHeader(size_t size) {
  return "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

const std::string kStartLive = "<VNX source=\"HTTP\" dest=\"00408CABCDEF\" ><StartLive/></VNX>";
const std::string kStartLiveFps = "<VNX source=\"HTTP\" dest=\"00408CABCDEF\" ><StartLive fps=\"1\"/></VNX>";
const std::string kStopLive = "<VNX source=\"HTTP\" dest=\"00408CABCDEF\" ><StopLive/></VNX>";

class HttpLive : public ::testing::Test {
 protected:
  // Collects queued texts until one equals text; false when it never came.
  bool WaitQueued(const std::string& text) {
    return WaitFor([&] {
      for (const std::string& queued : device_.TakeQueued()) seen_.push_back(queued);
      for (size_t i = 0; i < seen_.size(); ++i) {
        if (seen_[i] == text) {
          seen_.erase(seen_.begin(), seen_.begin() + static_cast<long>(i) + 1);
          return true;
        }
      }
      return false;
    });
  }
  size_t CountQueued(const std::string& text) {
    for (const std::string& queued : device_.TakeQueued()) seen_.push_back(queued);
    size_t count = 0;
    for (const std::string& queued : seen_) count += queued == text ? 1 : 0;
    return count;
  }

  ManualTimeSource clock_;
  ScopedClock scoped_{&clock_};
  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
  std::vector<std::string> seen_;
};

TEST_F(HttpLive, StreamCarriesFramesWholeAndInPiecesToTheOneLiveClient) {
  int port = runner_.Port();
  int live = ConnectTo(port);
  SendText(live, "GET /getlive?fps=1 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadAtLeast(live, strlen(ReplyMultipartHeader)), ReplyMultipartHeader);
  // The first StartLive comes once 11 s have passed since the service began, 10 s before its start.
  clock_.AdvanceMs(1000);
  EXPECT_TRUE(WaitQueued(kStartLiveFps));

  EXPECT_EQ(Exchange(port, "GET /getlive HTTP/1.0\r\n\r\n"), ReplyStreamingLimit);
  EXPECT_EQ(Exchange(port, "GET /live_chrome HTTP/1.0\r\n\r\n"), ReplyStreamingLimit);

  const std::string whole("\xff\xd8whole\xff\xd9", 9);
  SendVnxMessage(("<VNX source=\"A\" dest=\"HTTP\"><LiveImage><Image Bits=\"" + Base64Of(whole) +
                  "\"/></LiveImage></VNX>").c_str());
  EXPECT_EQ(ReadAtLeast(live, PartHeader(9).size() + 9), PartHeader(9) + whole);

  // The same picture in three pieces of the Base64 form of an element; a stale series is discarded by Part 0.
  const std::string pieces("\xff\xd8pieces\xff\xd9", 10);
  std::string encoded = Base64Of("<Image Bits=\"" + Base64Of(pieces) + "\"/>");
  size_t third = encoded.size() / 3;
  std::string parts[3] = {encoded.substr(0, third), encoded.substr(third, third), encoded.substr(2 * third)};
  SendVnxMessage("<VNX source=\"A\" dest=\"HTTP\"><LiveImage Part=\"0\" NbParts=\"2\" Data=\"QUJD\"/></VNX>");
  for (int i = 0; i < 3; ++i) {
    SendVnxMessage(("<VNX source=\"A\" dest=\"HTTP\"><LiveImage Part=\"" + std::to_string(i) +
                    "\" NbParts=\"3\" Data=\"" + parts[i] + "\"/></VNX>").c_str());
  }
  EXPECT_EQ(ReadAtLeast(live, PartHeader(10).size() + 10), PartHeader(10) + pieces);
  close(live);
  EXPECT_TRUE(WaitQueued(kStopLive));
}

TEST_F(HttpLive, StartLiveIsRepeatedEveryElevenSecondsWhileALiveClientStays) {
  int port = runner_.Port();
  int live = ConnectTo(port);
  SendText(live, "GET /getlive?fps=5 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadAtLeast(live, strlen(ReplyMultipartHeader)), ReplyMultipartHeader);
  clock_.AdvanceMs(1000);
  ASSERT_TRUE(WaitQueued(kStartLive));
  clock_.AdvanceMs(10000);
  // A marker connection proves that passes ran after the advance without a StartLive.
  EXPECT_EQ(Exchange(port, "GET /marker HTTP/1.0\r\n\r\n"), ReplyUnknown);
  EXPECT_EQ(CountQueued(kStartLive), 0u);
  clock_.AdvanceMs(1000);
  EXPECT_TRUE(WaitQueued(kStartLive));
  close(live);
  EXPECT_TRUE(WaitQueued(kStopLive));
}

TEST_F(HttpLive, ANewViewerOfAnotherPaceEndsTheSessionOfTheOneGoneAndAsksItsPaceAtOnce) {
  int port = runner_.Port();
  int slow = ConnectTo(port);
  SendText(slow, "GET /getlive?fps=1 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadAtLeast(slow, strlen(ReplyMultipartHeader)), ReplyMultipartHeader);
  clock_.AdvanceMs(1000);
  ASSERT_TRUE(WaitQueued(kStartLiveFps));
  // The next viewer connects while the first still watches, so the list never empties (no StopLive then).
  int next = ConnectTo(port);
  SendText(next, "GET /getlive HTTP/1.0\r\n");
  HTTPCommManager& manager = runner_.Manager();
  ASSERT_TRUE(WaitFor([&] { return manager.ConnectionCount() == 2; }));
  close(slow);
  ASSERT_TRUE(WaitFor([&] { return manager.CountStreamingClients() == 0; }));
  SendText(next, "\r\n");
  EXPECT_EQ(ReadAtLeast(next, strlen(ReplyMultipartHeader)), ReplyMultipartHeader);
  // Well within the 11 s of the keep-alive: the analysis's fps=1 session ends and the every-frame one begins.
  EXPECT_TRUE(WaitQueued(kStopLive));
  EXPECT_TRUE(WaitQueued(kStartLive));
  close(next);
  EXPECT_TRUE(WaitQueued(kStopLive));
}

TEST_F(HttpLive, AViewerThatTakesNoBytesIsDroppedSoTheNextViewerGetsTheStream) {
  // An ordinary reply may stall for a day here: only the live viewer's own, short limit can end the stall below.
  HTTPConnectionLimits limits;
  limits.sendStallNs = 24LL * 3600 * 1000000000LL;
  ServiceRunner runner(&device_, limits);
  int port = runner.Port();
  int stuck = ConnectTo(port);
  SendText(stuck, "GET /getlive HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadAtLeast(stuck, strlen(ReplyMultipartHeader)), ReplyMultipartHeader);
  HTTPCommManager& manager = runner.Manager();
  ASSERT_TRUE(WaitFor([&] { return manager.CountStreamingClients() == 1; }));
  // A frame larger than both socket buffers together: its send stalls while the viewer reads nothing.
  const std::string big(32 * 1024 * 1024, 'j');
  manager.PushLiveImage(big.data(), static_cast<int>(big.size()));
  EXPECT_EQ(Exchange(port, "GET /getlive HTTP/1.0\r\n\r\n"), ReplyStreamingLimit);
  // The stall counts on the service clock: a second of it per look until the viewer is dropped.
  ASSERT_TRUE(WaitFor([&] {
    clock_.AdvanceMs(1000);
    return manager.CountStreamingClients() == 0;
  }));

  int next = ConnectTo(port);
  SendText(next, "GET /getlive HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadAtLeast(next, strlen(ReplyMultipartHeader)), ReplyMultipartHeader);
  ASSERT_TRUE(WaitFor([&] { return manager.CountStreamingClients() == 1; }));
  const std::string frame("\xff\xd8next\xff\xd9", 8);
  manager.PushLiveImage(frame.data(), static_cast<int>(frame.size()));
  EXPECT_EQ(ReadAtLeast(next, PartHeader(8).size() + 8), PartHeader(8) + frame);
  close(next);
  close(stuck);
}

TEST_F(HttpLive, AViewerWhoseSocketBuffersHoldTheStreamIsJudgedByWhatItTakes) {
  // Small frames that the socket buffers absorb leave at once, so no send ever waits: only what the viewer's side
  // acknowledges shows that it takes nothing.
  int port = runner_.Port();
  int stuck = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ASSERT_EQ(setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stuck, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)), 0);
  SendText(stuck, "GET /getlive HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadAtLeast(stuck, strlen(ReplyMultipartHeader)), ReplyMultipartHeader);
  HTTPCommManager& manager = runner_.Manager();
  ASSERT_TRUE(WaitFor([&] { return manager.CountStreamingClients() == 1; }));
  // 16 KiB in all: beyond what the viewer's side takes, within what the service's side holds.
  const std::string frame(1024, 'j');
  int pushed = 0;
  ASSERT_TRUE(WaitFor([&] {
    if (pushed < 16) {
      manager.PushLiveImage(frame.data(), static_cast<int>(frame.size()));
      ++pushed;
    } else {
      clock_.AdvanceMs(500);
    }
    return manager.CountStreamingClients() == 0;
  }));
  EXPECT_EQ(Exchange(port, "GET /live_chrome HTTP/1.0\r\n\r\n"), ReplyLiveChromePage);
  close(stuck);
}

TEST_F(HttpLive, LiveChromePageWithoutALiveClient) {
  EXPECT_EQ(Exchange(runner_.Port(), "GET /live_chrome HTTP/1.0\r\n\r\n"), ReplyLiveChromePage);
}

TEST(HttpLiveFrames, AClientThatHasNotTakenItsFrameGetsNoSecond) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  HTTPConnectionParams params;
  params.socket = fds[0];
  HTTPConnection connection(params);
  EXPECT_TRUE(connection.QueueFrameIfIdle(HTTPCommMessageRegular::Copy("h", 1, nullptr),
                                          HTTPCommMessageRegular::Copy("j", 1, nullptr)));
  EXPECT_FALSE(connection.QueueFrameIfIdle(HTTPCommMessageRegular::Copy("h", 1, nullptr),
                                           HTTPCommMessageRegular::Copy("j", 1, nullptr)));
  EXPECT_EQ(connection.QueuedMessages(), 2u);
  close(fds[1]);
}

std::string Take(HttpLiveImageAssembler& assembler, const std::string& element) {
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(ImportXMLNode(element.c_str()), DeleteXMLNode);
  return assembler.Take(node.get());
}

TEST(HttpLiveFrames, UnusableLiveImagesGiveNoFrame) {
  HttpLiveImageAssembler assembler;
  const std::string cases[] = {
      "<LiveImage/>",
      "<LiveImage><Image/></LiveImage>",
      "<LiveImage><Image Bits=\"@@@@\"/></LiveImage>",
      "<LiveImage><Image Bits=\"QUJD=A==\"/></LiveImage>",
      "<LiveImage Part=\"0\" NbParts=\"1\" Data=\"" + Base64Of("not xml") + "\"/>",
      "<LiveImage Part=\"0\" NbParts=\"1\" Data=\"" + Base64Of("<Image/>") + "\"/>",
      "<LiveImage Part=\"0\" NbParts=\"1\"/>",
      "<LiveImage Part=\"0\" NbParts=\"100000\" Data=\"QUJD\"/>",
      "<LiveImage Part=\"-1\" NbParts=\"2\" Data=\"QUJD\"/>",
      "<LiveImage Part=\"5\" NbParts=\"6\" Data=\"QUJD\"/>",
  };
  for (const std::string& c : cases) EXPECT_EQ(Take(assembler, c), "") << c;
  EXPECT_EQ(Take(assembler, "<LiveImage><Image Bits=\"QUJD\"/></LiveImage>"), "ABC");
}

}  // namespace
