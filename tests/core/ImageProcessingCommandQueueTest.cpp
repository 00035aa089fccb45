#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LogSettle.h"
#include "WaitFor.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "foundation/LogVocabulary.h"

namespace {

std::vector<std::string> DrainAll(ImageProcessingCommandQueue& queue) {
  std::vector<std::string> out;
  queue.Drain([&out](const char* text) { out.emplace_back(text); });
  return out;
}

}  // namespace

TEST(ImageProcessingCommandQueue, HandsTextsInArrivalOrder) {
  ImageProcessingCommandQueue queue;
  EXPECT_TRUE(queue.AppendCopy("<VNX><ReqCurImage/></VNX>"));
  char* owned = new char[20];
  snprintf(owned, 20, "<VNX><StopUser/>");
  EXPECT_TRUE(queue.Append(owned));
  EXPECT_TRUE(queue.AppendCopy("<VNX><Mask/></VNX>"));
  EXPECT_EQ(DrainAll(queue),
            (std::vector<std::string>{"<VNX><ReqCurImage/></VNX>", "<VNX><StopUser/>", "<VNX><Mask/></VNX>"}));
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_TRUE(DrainAll(queue).empty());
}

TEST(ImageProcessingCommandQueue, AClientWithoutRoomIsRefusedAndLoggedAndTheProgramStillGetsIn) {
  LogCapture& capture = SettledLogCapture();
  AnalysisQueueLimits limits;
  limits.sharedTexts = 3;
  limits.allowanceTexts = 0;
  ImageProcessingCommandQueue queue(limits);
  {
    const LogClientScope client("10.0.0.5");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.AppendCopy(("<VNX n=\"" + std::to_string(i) + "\"/>").c_str()));
    EXPECT_FALSE(queue.AppendCopy("<VNX><Refused/></VNX>"));
    EXPECT_FALSE(queue.Append(new char[4]{'a', 'b', 'c', '\0'}));  // freed by the queue: no leak report
    EXPECT_FALSE(queue.Append(nullptr));
  }
  EXPECT_EQ(queue.Size(), 3u);
  std::vector<LogRecord> records = capture.WaitFor(2, "OEM");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event.type, LogTypeError);
  EXPECT_NE(records[0].freeText.find("<VNX><Refused/></VNX>"), std::string::npos);
  EXPECT_NE(records[0].freeText.find("10.0.0.5 holds its share"), std::string::npos);
  // The program's own text is never refused.
  EXPECT_TRUE(queue.AppendCopy("<VNX><Own/></VNX>"));
  // A drain makes room again; the refused texts are gone for good.
  EXPECT_EQ(DrainAll(queue), (std::vector<std::string>{"<VNX n=\"0\"/>", "<VNX n=\"1\"/>", "<VNX n=\"2\"/>",
                                                       "<VNX><Own/></VNX>"}));
  const LogClientScope client("10.0.0.5");
  EXPECT_TRUE(queue.AppendCopy("<VNX/>"));
}

TEST(ImageProcessingCommandQueue, TextAppendedDuringDrainWaitsForNextDrain) {
  ImageProcessingCommandQueue queue;
  queue.AppendCopy("first");
  std::thread producer;
  std::vector<std::string> firstDrain = std::vector<std::string>();
  queue.Drain([&](const char* text) {
    firstDrain.emplace_back(text);
    producer = std::thread([&queue] { queue.AppendCopy("second"); });
  });
  producer.join();
  EXPECT_EQ(firstDrain, (std::vector<std::string>{"first"}));
  EXPECT_EQ(DrainAll(queue), (std::vector<std::string>{"second"}));
}

TEST(ImageProcessingCommandQueue, GlobalQueueHasTheDefaultBound) {
  EXPECT_EQ(&ImageProcessingCommandQueue::Global(), &ImageProcessingCommandQueue::Global());
  EXPECT_EQ(ImageProcessingCommandQueue::Global().Capacity(), 256u);
}

// A request of the program's own asked for a client (the live stream's stop when a viewer goes) is nobody's in the
// analysis, while its refusal is the line of the client that made it ask: left out once that client has spent its
// share, whoever's thread asks, and written while only the asking thread's client has spent its own.
TEST(ImageProcessingCommandQueue, AnOwnRequestsRefusalIsTheLineOfTheClientItWasAskedFor) {
  LogCapture& capture = SettledLogCapture();
  const ProductLogShares shares;
  struct Case {
    const char* spent;
    bool written;
  };
  const Case cases[] = {{"10.0.0.1", true}, {"10.0.0.2", false}};
  int marks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spent);
    // The program's own requests are refused only when larger than all the room there is.
    AnalysisQueueLimits limits;
    limits.allowanceBytes = 64;
    limits.sharedBytes = 64;
    ImageProcessingCommandQueue queue(limits);
    {
      // The viewer's thread is not the one asking: what the queue keeps is the program's own.
      const LogClientScope asking("10.0.0.1");
      ASSERT_TRUE(queue.AppendOwnFor("<VNX><StartLive/></VNX>", "10.0.0.2"));
      SpendLogShare(c.spent);
      const std::string tooLarge = "<VNX><StopLive/><Pad Text=\"" + std::string(200, 'x') + "\"/></VNX>";
      EXPECT_FALSE(queue.AppendOwnFor(tooLarge.c_str(), "10.0.0.2"));
    }
    std::vector<std::string> askers;
    queue.Drain([&](const char*) { askers.push_back(LogClientScope::Current()); });
    EXPECT_EQ(askers, std::vector<std::string>{""});
    const std::string mark = "own request " + std::to_string(++marks);
    LogEvent("Mark.cpp", 1, "system", -1, "Own", LogTypeEvent, 0, "%s", mark.c_str());
    size_t refusals = 0;
    ASSERT_TRUE(WaitFor([&] {
      refusals = 0;
      bool marked = false;
      for (const LogRecord& record : capture.Records()) {
        marked = marked || record.freeText == mark;
        refusals += record.freeText.find("refused: <VNX><StopLive/>") != std::string::npos ? 1 : 0;
      }
      return marked;
    }));
    EXPECT_EQ(refusals, c.written ? 1u : 0u);
    capture.Clear();
  }
}
