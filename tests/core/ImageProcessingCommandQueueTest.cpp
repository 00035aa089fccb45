#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LogSettle.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/LogClientScope.h"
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
