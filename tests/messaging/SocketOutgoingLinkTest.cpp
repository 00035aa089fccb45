// The connection's send pass over its own link, a real TCP link on 127.0.0.1 (a port the kernel picks) with small
// kernel buffers, so that the kernel takes texts in part: what the client reads is every text, whole, once, in order.
#include "messaging/OutgoingLink.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopbackLinkPair.h"
#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/Comm.h"
#include "messaging/VnxFrame.h"

namespace {

// Distinct texts of those sizes, each told apart by its number.
std::vector<std::string> Texts(const std::vector<size_t>& sizes) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string text = "<VNX n=\"" + std::to_string(i) + "\" d=\"";
    text.append(sizes[i] > text.size() + 9 ? sizes[i] - text.size() - 9 : 0, static_cast<char>('a' + i % 26));
    texts.push_back(text + "\" />" + "</VNX>");
  }
  return texts;
}

// A link through a listener on 127.0.0.1, the device's end set up as the service does (no delay for small texts).
class LoopbackLink : public ::testing::Test {
 protected:
  void SetUp() override {
    link_ = std::make_unique<LoopbackLinkPair>();
    ASSERT_TRUE(link_->Open());
    device_ = link_->Device();
    client_ = link_->Client();
    Comm::Params params;
    params.socket = device_;
    params.id = 1;
    params.peerAddress = "127.0.0.1";
    comm_ = std::make_unique<Comm>(params);
    // After the connection's own sizes: a few KiB fill the device's kernel.
    ASSERT_TRUE(link_->ShrinkSendBuffer());
  }
  void TearDown() override {
    comm_.reset();
    link_.reset();
  }

  bool AtRest() { return link_->AtRest(); }

  // A new link whose connection has distinct texts of those sizes queued (sent).
  void Reopen(const std::vector<size_t>& sizes, std::vector<std::string>* sent) {
    TearDown();
    stream_.clear();
    read_ = 0;
    SetUp();
    *sent = Texts(sizes);
    for (const std::string& text : *sent) {
      ASSERT_EQ(comm_->Queue(std::make_shared<const std::string>(text), VnxLiveKind::kOther, false),
                Comm::QueueResult::kQueued);
    }
  }

  // What the client's kernel has taken in all: read, or waiting to be read.
  uint64_t Taken() {
    int unread = 0;
    return read_ + (ioctl(client_, FIONREAD, &unread) == 0 && unread > 0 ? static_cast<uint64_t>(unread) : 0);
  }

  // The client reads at most bytes; the texts of the frames it now holds whole are added to texts. False (with a
  // failure) when a frame's length is no text's.
  bool Read(size_t bytes, std::vector<std::string>* texts) {
    char buffer[8192];
    while (bytes > 0) {
      const ssize_t got = recv(client_, buffer, std::min(bytes, sizeof buffer), MSG_DONTWAIT);
      if (got <= 0) break;
      stream_.append(buffer, static_cast<size_t>(got));
      read_ += static_cast<uint64_t>(got);
      bytes -= static_cast<size_t>(got);
    }
    size_t at = 0;
    while (stream_.size() - at >= 4) {
      const uint32_t length = DecodeVnxFrameLength(reinterpret_cast<const unsigned char*>(stream_.data() + at));
      if (length > 1024 * 1024) {
        ADD_FAILURE() << "a frame of " << length << " bytes came, larger than any text sent";
        return false;
      }
      if (stream_.size() - at - 4 < length) break;
      texts->push_back(stream_.substr(at + 4, length));
      at += 4 + length;
    }
    stream_.erase(0, at);
    return true;
  }

  ManualTimeSource clock_;
  ScopedClocks clocks_{&clock_};
  std::unique_ptr<LoopbackLinkPair> link_;
  int device_ = -1;
  int client_ = -1;
  std::unique_ptr<Comm> comm_;
  std::string stream_;  // read, from the first frame not yet whole
  uint64_t read_ = 0;
};

// The kernel takes a text in part whenever its buffers lack room for the rest: the send pass goes on from where the
// kernel stopped, so the client reads each text whole, once and in order, and a client reading all the time keeps its
// sending. Read in steps of 100 ms on the device's clock.
TEST_F(LoopbackLink, EveryTextReachesTheClientWholeOnceAndInOrder) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    size_t readPerStep;
  };
  std::vector<size_t> mixed;
  for (size_t i = 0; i < 40; ++i) mixed.push_back(i % 3 == 0 ? 7000 + 13 * i : 60 + 41 * i);
  const std::vector<Case> cases = {
      {"many small texts, read a little at a time", std::vector<size_t>(120, 100), 700},
      {"texts larger than the kernel holds each way", std::vector<size_t>(6, 20000), 6000},
      {"sizes that end anywhere in a segment", mixed, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> sent;
    ASSERT_NO_FATAL_FAILURE(Reopen(c.sizes, &sent));
    std::vector<std::string> got;
    for (int step = 0; step < 2000 && got.size() < sent.size(); ++step) {
      comm_->SendPass();
      ASSERT_TRUE(AtRest());
      ASSERT_TRUE(Read(c.readPerStep, &got));
      ASSERT_TRUE(AtRest());
      clock_.AdvanceMs(100);
      ASSERT_TRUE(comm_->Reachable()) << "stopped at step " << step;
      ASSERT_LE(got.size(), sent.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], sent[i]) << "text " << i << " of " << sent.size();
      }
    }
    EXPECT_EQ(got.size(), sent.size());
  }
}

// A client whose kernel takes nothing while texts wait has its sending stopped 10 s after it took its last byte, as
// the device's kernel tells it (bytes its own kernel takes meanwhile, into a buffer grown, are not the client's),
// neither sooner nor more than a pass later; what it took is the texts' beginning.
TEST_F(LoopbackLink, AClientWhoseKernelTakesNothingIsStoppedTenSecondsAfterItsLastByte) {
  struct Case {
    const char* what;
    int64_t readAtMs;  // the client reads once, what its kernel holds (-1: never)
    int64_t growAtMs;  // the device's send buffer grows to take many texts more (-1: never)
  };
  const Case cases[] = {{"it never reads", -1, -1},
                        {"it reads once 4 s in", 4000, -1},
                        {"the device's kernel takes more 5 s in", -1, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> sent;
    ASSERT_NO_FATAL_FAILURE(Reopen(std::vector<size_t>(20, 5000), &sent));
    std::vector<std::string> got;
    const int64_t startNs = clock_.MonotonicNs();
    int64_t lastTakenMs = 0;
    uint64_t taken = 0;
    int64_t stoppedMs = -1;
    for (int64_t ms = 0; ms <= 30000 && stoppedMs < 0; ms += 100) {
      if (ms == c.readAtMs) {
        ASSERT_TRUE(Read(1 << 20, &got));
      }
      if (ms == c.growAtMs) {
        const int grown = 16 * LoopbackLinkPair::kSendBufferBytes;
        ASSERT_EQ(setsockopt(device_, SOL_SOCKET, SO_SNDBUF, &grown, sizeof grown), 0);
      }
      ASSERT_TRUE(AtRest());
      comm_->SendPass();
      ASSERT_TRUE(AtRest());
      if (Taken() != taken) {
        taken = Taken();
        lastTakenMs = ms;
      }
      if (!comm_->Reachable()) stoppedMs = (clock_.MonotonicNs() - startNs) / 1000000;
      clock_.AdvanceMs(100);
    }
    EXPECT_EQ(comm_->SendingStop(), Comm::StopCause::kStalled);
    EXPECT_GE(stoppedMs, lastTakenMs + Comm::kSendTimeoutSec * 1000);
    EXPECT_LE(stoppedMs, lastTakenMs + Comm::kSendTimeoutSec * 1000 + 100);
    ASSERT_TRUE(Read(1 << 20, &got));
    ASSERT_LE(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], sent[i]) << "text " << i;
    }
  }
}

}  // namespace
