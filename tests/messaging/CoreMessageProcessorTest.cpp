/*
 * Feeds whole XML messages to a CoreMessageProcessor built over a fake device, a fake
 * configuration and a real analysis queue, then checks what it did with them. A message can have
 * two visible effects: replies, collected by the recorder, and its own text queued for the
 * analysis. Most tests send a text through Process and then empty the recorder and the queue, so
 * that the next message starts from nothing. The test of a waiting text instead steps through
 * Begin, AnalysisAdmits and RunNext by hand, because it has to change the queue between two steps.
 */
#include "messaging/CoreMessageProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "RoutedRecorder.h"
#include "VnxTestSupport.h"
#include "core/IPModuleManager.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "core/ImageProcessingCommandQueue.h"
#include "messaging/IVnxDeferral.h"
#include "messaging/VnxSender.h"

namespace {

class CoreMessageProcessorTest : public ::testing::Test {
 protected:
  CoreMessageProcessorTest() : queue_(256) {
    CoreMessageProcessorParams params;
    params.device = &device_;
    params.configuration = &configuration_;
    params.analysisQueue = &queue_;
    // The processor gets plain pointers to the members below, so a test can change a fake after
    // construction and the next message sees the change.
    processor_.reset(new CoreMessageProcessor(params));
  }
  // Texts queued for the analysis, taken off the queue.
  std::vector<std::string> Queued() {
    std::vector<std::string> texts;
    // Draining takes the texts off, so a second call reports only what was queued in between.
    queue_.Drain([&](const char* text) { texts.push_back(text); });
    return texts;
  }
  // The result is 0 for a message that was accepted or was a broadcast; the other values are
  // listed in AddressingAndParsingResults.
  int Process(const std::string& text) { return processor_->ProcessXMLMessage(text.c_str()); }

  FakeVnxDevice device_;
  FakeVnxConfiguration configuration_;
  ImageProcessingCommandQueue queue_;
  // Not handed to the processor, yet its replies arrive here; Take() returns those routed since
  // the last call.
  RoutedRecorder routed_;
  // Declared last, so it is destroyed before the fakes and the queue it points to.
  std::unique_ptr<CoreMessageProcessor> processor_;
};

// The processing loop's deferral; nothing here hands work off.
class NoDeferral : public IVnxDeferral {
 public:
  bool Defer(const std::string&, Work) override { return false; }
};

// A message whose text goes to the analysis once its commands have run, refused there because its client's other
// requests took the share it was admitted to (an HTTP request of the same host, say), waits for its client's room
// as before its commands, counted for that client, and goes once a frame has made room. Before, it was dropped.
// Without the processing loop (no deferral) nothing waits.
TEST_F(CoreMessageProcessorTest, AForwardedTextRefusedForItsClientsShareWaitsForRoom) {
  NoDeferral deferral;
  VnxSender sender;
  sender.logClient = "10.0.0.9";
  const std::string text = "<VNX source=\"c\" dest=\"DEV\"><ReqTuning /></VNX>";
  int result = -1;
  // Begin only sets the message up; its command and the forwarding of its text are left to
  // RunNext.
  std::unique_ptr<CoreMessageProcessor::Message> message = processor_->Begin(text, &result, sender);
  ASSERT_NE(message, nullptr);
  {
    // The filler is appended under the sender's own client name, so it uses up that client's
    // share. The scope ends before RunNext, which therefore has to take the client from the
    // message itself.
    const LogClientScope client("10.0.0.9");
    while (queue_.AppendCopy("<VNX/>")) {
    }
  }
  // Taken once the client's share is full, so an equal size after RunNext shows that the text was
  // not appended.
  const size_t filled = queue_.Size();
  EXPECT_FALSE(processor_->AnalysisAdmits(*message));
  // True means the message is not finished: its command has run, but its text is still waiting.
  EXPECT_TRUE(processor_->RunNext(*message, nullptr, &deferral));
  EXPECT_EQ(queue_.Size(), filled);
  std::vector<std::pair<std::string, std::string>> drained;  // text, the client it counts for
  // Plays the part of the analysis taking its texts, which frees the share. The client is read
  // inside the callback, where the scope is that of the text being handed over.
  queue_.Drain([&](const char* queued) { drained.emplace_back(queued, LogClientScope::Current()); });
  EXPECT_TRUE(processor_->AnalysisAdmits(*message));
  // The second call has only the text left to place; false says nothing of the message remains.
  EXPECT_FALSE(processor_->RunNext(*message, nullptr, &deferral));
  queue_.Drain([&](const char* queued) { drained.emplace_back(queued, LogClientScope::Current()); });
  // The fillers of the first drain are in the list too, so the message's text has to be the last
  // entry.
  EXPECT_EQ(drained.back(), std::make_pair(text, std::string("10.0.0.9")));
}

TEST_F(CoreMessageProcessorTest, EachCommandAnswersAndForwardsAsItsRowSays) {
  struct Case {
    const char* command;
    const char* reply;  // the answer element's opening, or "" for no reply
    // Whether the whole request, not just this command, is queued for the analysis.
    bool forwarded;
  };
  // The fake device has no instance here, which is why StartLive is not forwarded and the directed
  // ReqAnaEnum answers with the option "?".
  const std::vector<Case> cases = {
      {"<GetConfig />", "<Config", true},
      {"<SetConfig><Config><Pars Module=\"x\" /></Config></SetConfig>", "", true},
      {"<SetCameraParameters Zoom=\"2\" />", "", false},
      {"<ReqCameraParameters />", "<CameraParameters", false},
      {"<Switch />", "", false},
      {"<StartLive />", "", false},
      {"<ReqStatus />", "<Status", false},
      {"<ReqInfo />", "<Info", false},
      {"<ReqState />", "<State value=", false},
      {"<ReqAnaEnum />", "<AnaEnum id=\"DEV\" ProductName=\"Curbwarden\" Option=\"?\"", false},
      {"<PutFile />", "", false},
      {"<GetFile />", "", false},
      {"<ReqVerInfo />", "<VerInfo", false},
      {"<ReqEthConfig />", "", false},
      {"<UpdEthConfig />", "", true},
      {"<ReqWatchDogConfig />", "", false},
      {"<UpdWatchDogConfig />", "", true},
      {"<Start />", "", true},
      {"<Stop />", "", true},
      {"<RestartIP />", "", true},
      {"<Cmd />", "", false},
      {"<ReqLegalNoticeLocation />", "<LegalNoticeLocation Value=\"/usr/local/packages/curbwarden/LICENSE\"", false},
      {"<ReqFullFrameImage />", "", true},
      {"<Tuning />", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string request = std::string("<VNX source=\"me\" dest=\"DEV\">") + c.command + "</VNX>";
    EXPECT_EQ(Process(request), 0);
    std::vector<std::string> replies = routed_.Take();
    if (*c.reply == '\0') {
      // GoogleTest evaluates the streamed replies[0] only when the check fails, and then the list
      // has an element.
      EXPECT_TRUE(replies.empty()) << replies[0];
    } else {
      ASSERT_EQ(replies.size(), 1u);
      // The reply swaps the addresses: the request's source "me" becomes its dest.
      EXPECT_EQ(replies[0].find("<VNX source=\"DEV\" dest=\"me\">"), 0u) << replies[0];
      EXPECT_NE(replies[0].find(c.reply), std::string::npos) << replies[0];
    }
    std::vector<std::string> queued = Queued();
    if (c.forwarded) {
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0], request);
    } else {
      EXPECT_TRUE(queued.empty());
    }
  }
  // "Start" then "Stop" reach the analysis's handshake in the order they came.
  EXPECT_EQ((std::vector<bool>{true, false}), device_.analysisAsks);
}

TEST_F(CoreMessageProcessorTest, AddressingAndParsingResults) {
  struct Case {
    std::string text;
    // 0 is also returned for a broadcast whose command is ignored; 1 is a text that does not
    // parse, 2 a root element other than VNX, 3 a dest that is not exactly "DEV", compared with
    // case and as one name, not a list.
    int result;
    size_t replies;
    size_t queued;
  };
  // A text is queued only if none of its commands keeps it back: Tuning alone is forwarded, but
  // together with ReqStatus nothing is queued. A message without commands has none to keep it back
  // and is queued.
  const std::vector<Case> cases = {
      {"<VNX source=\"me\"><ReqInfo /></VNX>", 0, 0, 0},             // broadcast: only ReqAnaEnum is answered
      {"<VNX source=\"me\" dest=\"\"><ReqInfo /></VNX>", 0, 0, 0},   // an empty dest is a broadcast too
      {"<VNX source=\"me\" dest=\"DEV,OTHER\"><ReqInfo /></VNX>", 3, 0, 0},
      {"<VNX source=\"me\" dest=\"dev\"><ReqInfo /></VNX>", 3, 0, 0},
      {"<VNX source=\"me\" dest=\"DEV\"><ReqInfo /></VNX> trailing", 1, 0, 0},
      {"<VNX source=\"me\" dest=\"DEV\"><ReqInfo></VNX>", 1, 0, 0},
      {"<NOTVNX dest=\"DEV\"><ReqInfo /></NOTVNX>", 2, 0, 0},
      {"<VNX source=\"me\" dest=\"DEV\" />", 0, 0, 1},
      {"<VNX source=\"me\" dest=\"DEV\"><ReqStatus /><Tuning /></VNX>", 0, 1, 0},
      {"<VNX source=\"me\" dest=\"DEV\"><GetConfig /><ReqInfo /></VNX>", 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Process(c.text), c.result);
    EXPECT_EQ(routed_.Take().size(), c.replies);
    EXPECT_EQ(Queued().size(), c.queued);
  }
}

TEST_F(CoreMessageProcessorTest, ForwardedTextsAreCopiedByteForByte) {
  // The attribute is full of printf conversions, so a copy that passed through a format string
  // would not equal the text.
  const std::string text = "<VNX source=\"me\" dest=\"DEV\"><Tuning Name=\"%s%n%d 100%\" /></VNX>";
  Process(text);
  std::vector<std::string> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], text);
}

TEST_F(CoreMessageProcessorTest, DiscoveryAnswersForTheDeviceWithAndWithoutAnalysis) {
  // Without an instance the broadcast answer carries neither a dest nor an Option, and ReqInfo in
  // the same message stays unanswered.
  Process("<VNX source=\"me\"><ReqAnaEnum /><ReqInfo /></VNX>");
  std::vector<std::string> replies = routed_.Take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], "<VNX source=\"DEV\"><AnaEnum id=\"DEV\" ProductName=\"Curbwarden\" /></VNX>");

  // With an instance the broadcast answer names the asker and joins the device's options with the
  // enabled protocols, separated by semicolons.
  device_.instance = true;
  device_.options = "Opt";
  configuration_.diaserA = true;
  configuration_.modbus = true;
  Process("<VNX source=\"me\"><ReqAnaEnum /></VNX>");
  replies = routed_.Take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0],
            "<VNX source=\"DEV\" dest=\"me\"><AnaEnum id=\"DEV\" ProductName=\"Curbwarden\" "
            "Option=\"Opt;DiaserA;Modbus\" /></VNX>");
  EXPECT_TRUE(Queued().empty());

  // Directed, with an instance: the device's own options only.
  Process("<VNX source=\"me\" dest=\"DEV\"><ReqAnaEnum /></VNX>");
  replies = routed_.Take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("Option=\"Opt\""), std::string::npos) << replies[0];
}

TEST_F(CoreMessageProcessorTest, StartLiveReachesTheAnalysisOnlyWithAnInstance) {
  Process("<VNX source=\"me\" dest=\"DEV\"><StartLive Period=\"1\" /></VNX>");
  EXPECT_TRUE(Queued().empty());
  device_.instance = true;
  Process("<VNX source=\"me\" dest=\"DEV\"><StartLive Period=\"1\" /></VNX>");
  std::vector<std::string> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], "<VNX source=\"me\" dest=\"DEV\"><StartLive Period=\"1\" /></VNX>");
}

TEST_F(CoreMessageProcessorTest, SetConfigAppliesRestartsOrRefuses) {
  LogCapture& capture = ProcessLoggerCapture();
  Process("<VNX source=\"me\" dest=\"DEV\"><SetConfig><Config><Pars Module=\"a\" /></Config></SetConfig></VNX>");
  ASSERT_EQ(configuration_.applied.size(), 1u);
  EXPECT_EQ(configuration_.applied[0], "<Config><Pars Module=\"a\" /></Config>");
  EXPECT_EQ(configuration_.dataPushChanges, 1);
  EXPECT_TRUE(device_.endReasons.empty());

  // A result of 1 from the configuration makes the processor end the device with the reason
  // "SetConfig", and the data push is not told of a change, so its count stays at 1.
  configuration_.applyResult = 1;
  Process("<VNX source=\"me\" dest=\"DEV\"><SetConfig><Config /></SetConfig></VNX>");
  ASSERT_EQ(device_.endReasons.size(), 1u);
  EXPECT_EQ(device_.endReasons[0], "SetConfig");
  EXPECT_EQ(configuration_.dataPushChanges, 1);

  capture.Clear();
  Process("<VNX source=\"me\" dest=\"DEV\"><SetConfig /></VNX>");
  // Still the two from before: a SetConfig without a child does not get as far as the
  // configuration.
  EXPECT_EQ(configuration_.applied.size(), 2u);
  bool refused = false;
  // Other records may be captured as well, so one match among them is enough.
  for (const LogRecord& record : capture.WaitFor(1, "VexoXML")) {
    refused |= record.freeText.find("SetConfig without a configuration element") != std::string::npos;
  }
  EXPECT_TRUE(refused);
}

TEST_F(CoreMessageProcessorTest, CameraParametersTouchTheConfigurationOnlyWhenGiven) {
  Process("<VNX source=\"me\" dest=\"DEV\"><SetCameraParameters Other=\"1\" /></VNX>");
  // An attribute that is no camera parameter does not count as a change.
  EXPECT_EQ(configuration_.touches, 0);
  Process("<VNX source=\"me\" dest=\"DEV\"><SetCameraParameters Zoom=\"3\" /><SetCameraParameters /></VNX>");
  EXPECT_EQ(configuration_.touches, 2);  // the scanned Zoom counts for both children
  LogCapture& capture = ProcessLoggerCapture();
  SetLogVerbosity(2);
  capture.Clear();
  const std::string huge(2000, 'v');
  Process("<VNX source=\"me\" dest=\"DEV\"><SetCameraParameters ColOffset=\"" + huge + "\" /></VNX>");
  std::vector<LogRecord> records = capture.WaitFor(1, "VexoXML");
  // Put back before the ASSERT lines, which leave the test when they fail and would let the raised
  // level reach later tests.
  SetLogVerbosity(1);
  ASSERT_FALSE(records.empty());
  const std::string prefix = "SetCameraParameters - ";
  ASSERT_EQ(records[0].freeText.find(prefix), 0u);
  // Cut, never overrun: the settings text is bounded whatever the client sends.
  EXPECT_EQ(records[0].freeText.compare(prefix.size(), 12, " ColOffset=v"), 0);
  // The bound applies to the settings text alone; the 22 characters of the prefix come on top.
  EXPECT_LE(records[0].freeText.size(), prefix.size() + CoreMessageProcessor::kCameraParametersTextMax);
}

}  // namespace
