#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LogSettle.h"
#include "OemSdkTestSupport.h"
#include "analysis/host/OemSdkLive.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/LogClientScope.h"
#include "foundation/Base64.h"
#include "foundation/ByteBuffer.h"
#include "imaging/JpegFrameDecompressor.h"

namespace {

// Attribute text, "<none>" when the element or the attribute is missing.
std::string Attr(IXML_Node* node, const char* name) {
  const char* value = node != nullptr ? node->GetAttributeStringRef(name) : nullptr;
  return value != nullptr ? value : "<none>";
}

std::string Text(IXML_Node* node) {
  char* text = node != nullptr ? node->GetText() : nullptr;
  std::string result = text != nullptr ? text : "";
  DeleteXMLBuffer(text);
  return result;
}

std::string DecodeBase64(const std::string& text) {
  size_t length = 0;
  std::unique_ptr<unsigned char[]> bytes(Base64::Decode(text.c_str(), text.size(), &length));
  return bytes ? std::string(reinterpret_cast<const char*>(bytes.get()), length) : std::string();
}

struct JpegSize {
  int width = 0;
  int height = 0;
};

// Size of a JPEG image; 0 x 0 when it does not decode.
JpegSize DecodedSize(const std::string& jpeg) {
  JpegSize size;
  int colour = 0;
  std::unique_ptr<unsigned char[]> pixels(
      JpegDecompressWithSize(&JpegFrameDecompressor::Instance(), reinterpret_cast<const unsigned char*>(jpeg.data()),
                             static_cast<int>(jpeg.size()), &size.width, &size.height, &colour));
  if (!pixels) return JpegSize();
  return size;
}

// The "Image" element of a reply of either image request.
IXML_Node* ReplyImage(IXML_Node* root) {
  IXML_Node* body = root != nullptr ? root->GetChild(0) : nullptr;
  if (body == nullptr) return nullptr;
  IXML_Node* live = body->GetChildByName("LiveImage");
  return (live != nullptr ? live : body)->GetChildByName("Image");
}

class ImageHandlersTest : public OemSdkTest {
 protected:
  // Posts one request and runs the frame that executes it.
  void Run(const std::string& request, int frame) {
    ASSERT_EQ(0, Post(request));
    ASSERT_EQ(0, Process(frame));
  }
  // The JPEG bytes (or raw pixels for rate -1) of the current frame at that rate.
  std::string FrameBytes(int rate) {
    if (rate == -1) return std::string(frame_.begin(), frame_.end());
    ByteBuffer out;
    EXPECT_TRUE(instance_->EncodeFrameJpeg(frame_.data(), rate, kHostWidth, kHostHeight, &out));
    return std::string(reinterpret_cast<const char*>(out.DataAt(0)), static_cast<size_t>(out.GetSize()));
  }
  void WriteMask(const std::string& lanes) {
    const std::string mask = HostMaskXml("Road", lanes);
    WriteFileText(Path("masque.xml"), mask);
    WriteFileText(Path("masque.ok.xml"), mask);
  }
};

// --- Current image and image with overlay -------------------------------------------------------------

TEST_F(ImageHandlersTest, QualityWordsChooseTheEncodingOfBothImageReplies) {
  const struct {
    const char* quality;  // null: no attribute
    const char* type;
    const char* word;
    int rate;
  } cases[] = {
      {nullptr, "JPEG", "MEDIUM", 70},     {"HIGH", "JPEG", "HIGH", 30},   {"LOW", "JPEG", "LOW", 90},
      {"MEDIUM", "JPEG", "MEDIUM", 70},    {"high", "JPEG", "MEDIUM", 70}, {"", "JPEG", "MEDIUM", 70},
      {"UNCOMPRESSED", "RAW", "UNCOMPRESSED", -1},
  };
  const struct {
    const char* request;
    const char* reply;
  } requests[] = {{"ReqCurImage", "CurImage"}, {"ReqImageWithOSD", "ImageWithOSD"}};
  for (int format : {1, 422}) {
    Start(format);
    int frame = 1;
    for (const auto& r : requests) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(r.request) + " format " + std::to_string(format) + " quality " +
                     (c.quality ? c.quality : "<none>"));
        SentMessages().clear();
        const std::string quality = c.quality ? std::string(" Quality=\"") + c.quality + "\"" : "";
        Run("<VNX source=\"A\"><" + std::string(r.request) + quality + "/></VNX>", frame);
        std::vector<XmlTree> replies = MessagesOf(r.reply);
        ASSERT_EQ(1u, replies.size());
        IXML_Node* image = ReplyImage(replies[0].get());
        EXPECT_EQ(c.type, Attr(image, "Type"));
        EXPECT_EQ(c.word, Attr(image, "Quality"));
        EXPECT_EQ("320", Attr(image, "Width"));
        EXPECT_EQ("176", Attr(image, "Height"));
        EXPECT_EQ("2", Attr(image, "Reduction"));
        EXPECT_EQ(FrameStamp(frame), Attr(image, "timestamp"));
        const std::string bytes = DecodeBase64(Attr(image, "Bits"));
        EXPECT_TRUE(FrameBytes(c.rate) == bytes) << "not the frame at rate " << c.rate;
        if (c.rate != -1) {
          const JpegSize size = DecodedSize(bytes);
          EXPECT_EQ(kHostWidth, size.width);
          EXPECT_EQ(kHostHeight, size.height);
        }
        ++frame;
      }
    }
    OemSdk_Free(instance_);
    instance_ = nullptr;
  }
}

TEST_F(ImageHandlersTest, RepliesGoBackToTheRequesterOnlyWhenItNamedItself) {
  Start();
  const struct {
    const char* request;
    const char* reply;
  } requests[] = {{"ReqCurImage", "CurImage"}, {"ReqImageWithOSD", "ImageWithOSD"}};
  int frame = 1;
  for (const auto& r : requests) {
    SCOPED_TRACE(r.request);
    const struct {
      const char* root;
      const char* dest;
    } steps[] = {{"<VNX source=\"A\">", "A"},
                 {"<VNX>", "<none>"},  // the kept reply tree must not still name A
                 {"<VNX source=\"B\" dest=\"\">", "B"},
                 {"<VNX source=\"\">", "<none>"}};
    for (const auto& step : steps) {
      SentMessages().clear();
      Run(std::string(step.root) + "<" + r.request + "/></VNX>", frame++);
      std::vector<XmlTree> replies = MessagesOf(r.reply);
      ASSERT_EQ(1u, replies.size()) << step.root;
      EXPECT_EQ(kHostDevice, Attr(replies[0].get(), "source"));
      EXPECT_EQ(step.dest, Attr(replies[0].get(), "dest")) << step.root;
    }
  }
}

TEST_F(ImageHandlersTest, CurImageOfAPresetAnswersItsStoredSnapshotAsHighQuality) {
  Start();
  bool changed = false;
  presets_->GetPresetList()->SetCurrentPreset(2, 1, &changed);  // caches the preset list
  const std::string snapshot = "\xff\xd8 stored snapshot \xff\xd9";
  WriteFileText(Path("masque2.image.jpg"), snapshot);

  const struct {
    const char* attributes;
    std::string bits;  // decoded
    const char* quality;
  } cases[] = {
      {" presetname=\"Gate\" Quality=\"LOW\"", snapshot, "HIGH"},
      {" presetname=\"Gate\" Quality=\"UNCOMPRESSED\"", snapshot, "HIGH"},
      {" presetname=\"Bridge\" Quality=\"LOW\"", FrameBytes(90), "LOW"},  // no stored snapshot
      {" presetname=\"Nowhere\"", FrameBytes(70), "MEDIUM"},
  };
  int frame = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    SentMessages().clear();
    Run(std::string("<VNX source=\"A\"><ReqCurImage") + c.attributes + "/></VNX>", frame++);
    std::vector<XmlTree> replies = MessagesOf("CurImage");
    ASSERT_EQ(1u, replies.size());
    IXML_Node* image = ReplyImage(replies[0].get());
    EXPECT_EQ("JPEG", Attr(image, "Type"));
    EXPECT_EQ(c.quality, Attr(image, "Quality"));
    EXPECT_TRUE(c.bits == DecodeBase64(Attr(image, "Bits")));
  }
}

TEST_F(ImageHandlersTest, ImageWithOsdOutlinesEveryLaneButTheSystemLane) {
  WriteMask(RoadLaneXml(1) + RoadLaneXml(100, 40, "SYSTEM"));
  Start();
  Run("<VNX source=\"A\"><ReqImageWithOSD/></VNX>", 1);
  std::vector<XmlTree> replies = MessagesOf("ImageWithOSD");
  ASSERT_EQ(1u, replies.size());
  IXML_Node* osd = replies[0]->GetChild(0)->GetChildByName("LiveOSD");
  ASSERT_NE(nullptr, osd);
  EXPECT_EQ(FrameStamp(1), Attr(osd, "timestamp"));
  IXML_Node* lanes = osd->GetChildByName("Lanes");
  ASSERT_NE(nullptr, lanes);
  EXPECT_EQ("1", Attr(lanes, "nbLanes"));
  ASSERT_EQ(1, lanes->GetNbChilds());
  IXML_Node* lane = lanes->GetChild(0);
  EXPECT_EQ("LANE", Attr(lane, "LaneType"));
  EXPECT_EQ("1", Attr(lane, "LaneId"));
  IXML_Node* polygon = lane->GetChildByName("Polygon");
  ASSERT_NE(nullptr, polygon);
  EXPECT_EQ("GREEN", Attr(polygon, "color"));
  // Left ends top to bottom of the list, then right ends back up (segments of RoadLaneXml(1)).
  const std::vector<std::pair<int, int>> expected = {{300, 120}, {210, 130}, {120, 140},
                                                     {120, 180}, {210, 190}, {300, 200}};
  ASSERT_EQ(static_cast<int>(expected.size()), polygon->GetNbChilds());
  for (size_t i = 0; i < expected.size(); ++i) {
    IXML_Node* point = polygon->GetChild(static_cast<int>(i));
    EXPECT_EQ("P", std::string(point->GetNameRef()));
    EXPECT_EQ(expected[i].first, point->GetAttributeInt("x")) << i;
    EXPECT_EQ(expected[i].second, point->GetAttributeInt("y")) << i;
  }
}

TEST_F(ImageHandlersTest, ImageWithOsdKeepsItsLanesUntilAMaskChangeDropsThem) {
  WriteMask(RoadLaneXml(1));
  Start();
  auto laneCount = [this](int frame) {
    SentMessages().clear();
    Run("<VNX source=\"A\"><ReqImageWithOSD/></VNX>", frame);
    std::vector<XmlTree> replies = MessagesOf("ImageWithOSD");
    if (replies.size() != 1u) return -1;
    IXML_Node* lanes = replies[0]->GetChild(0)->GetChildByName("LiveOSD")->GetChildByName("Lanes");
    return lanes != nullptr ? lanes->GetNbChilds() : -1;
  };
  EXPECT_EQ(1, laneCount(1));
  instance_->ReplaceConfiguration(ParseXml(MaskXml(RoadLaneXml(1) + RoadLaneXml(2, 200))).release());
  EXPECT_EQ(1, laneCount(2));  // kept until dropped
  instance_->DropOsdLanes();
  EXPECT_EQ(2, laneCount(3));
}

// --- Current preset's mask and snapshot ------------------------------------------------------------------

TEST_F(ImageHandlersTest, PresetMaskAndImageHoldWhatWasAskedFor) {
  WriteMask(RoadLaneXml(1));
  Start();
  const struct {
    int mask;
    int image;
    std::vector<std::string> children;
  } cases[] = {{0, 0, {}}, {1, 0, {"Mask"}}, {0, 1, {"SnapshotBase64"}}, {1, 1, {"Mask", "SnapshotBase64"}}};
  int frame = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.mask) + " image " + std::to_string(c.image));
    SentMessages().clear();
    Run("<VNX source=\"Waiter\"><GetCurPtzPresetMaskAndImage includemask=\"" + std::to_string(c.mask) +
            "\" includeimage=\"" + std::to_string(c.image) + "\"/></VNX>",
        frame++);
    std::vector<XmlTree> replies = MessagesOf("PtzPreset");
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(kHostDevice, Attr(replies[0].get(), "source"));
    EXPECT_EQ("Waiter", Attr(replies[0].get(), "dest"));
    IXML_Node* preset = replies[0]->GetChild(0);
    ASSERT_EQ(static_cast<int>(c.children.size()), preset->GetNbChilds());
    for (size_t i = 0; i < c.children.size(); ++i) {
      EXPECT_EQ(c.children[i], preset->GetChild(static_cast<int>(i))->GetNameRef());
    }
    if (IXML_Node* mask = preset->GetChildByName("Mask")) {
      EXPECT_EQ("Road", MaskNameOf(mask));
    }
    if (IXML_Node* snapshot = preset->GetChildByName("SnapshotBase64")) {
      const std::string jpeg = DecodeBase64(Text(snapshot));
      EXPECT_TRUE(FrameBytes(70) == jpeg);
      EXPECT_EQ(kHostWidth, DecodedSize(jpeg).width);
    }
  }
}

TEST_F(ImageHandlersTest, PresetMaskAndImageWithoutARequesterSendsNothing) {
  Start();
  for (const char* root : {"<VNX>", "<VNX source=\"\">"}) {
    Run(std::string(root) + "<GetCurPtzPresetMaskAndImage includemask=\"1\" includeimage=\"1\"/></VNX>", 1);
    EXPECT_TRUE(MessagesOf("PtzPreset").empty()) << root;
    EXPECT_TRUE(instance_->commands.empty()) << "the request is finished";
  }
}

// --- Live viewers -------------------------------------------------------------------------------------

class LiveViewersTest : public ImageHandlersTest {
 protected:
  static std::string StartLive(const std::string& source, const std::string& attributes) {
    return "<VNX source=\"" + source + "\"><StartLive" + attributes + "/></VNX>";
  }
  static std::string StopLive(const std::string& source) {
    return "<VNX source=\"" + source + "\"><StopLive/></VNX>";
  }
  static std::vector<int> LiveCounts() {
    std::vector<int> counts;
    for (const XmlTree& message : MessagesOf("NbLive")) counts.push_back(message->GetChild(0)->GetAttributeInt("value"));
    return counts;
  }
};

TEST_F(LiveViewersTest, RequestWordsSetTheViewersPacing) {
  Start();
  const struct {
    const char* attributes;
    int compression;
    int period;
    int reduced;
    int serial;
  } cases[] = {
      {"", 0, -2, 0, 0},
      {" Quality=\"HIGH\"", 0, -2, 0, 0},
      {" Quality=\"\"", 0, -2, 0, 0},
      {" Quality=\"LOW\"", 2, -1, 1, 0},
      {" Quality=\"LOW\" Fps=\"1\"", 2, 1, 1, 0},  // a period in seconds survives a low quality
      {" Quality=\"LOW\" Fps=\"Auto\" Resolution=\"CIF\" Compression=\"High\"", 2, -1, 1, 0},
      {" Resolution=\"QCIF\"", 0, -2, 1, 0},
      {" Resolution=\"Huge\" Compression=\"Best\" Fps=\"7\"", 0, -2, 0, 0},
      {" Compression=\"Medium\" Fps=\"/2\"", 1, -1, 0, 0},
      {" Compression=\"Low\" Fps=\"1/2\"", 2, 2, 0, 0},
      {" Fps=\"1/10\"", 0, 10, 0, 0},
      {" Fps=\"1/60\"", 0, 60, 0, 0},
      {" from=\"rs485\" Fps=\"1/5\"", 0, 5, 0, 1},
      {" from=\"RS485\"", 0, -2, 0, 0},
  };
  int frame = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    Run(StartLive("V" + std::to_string(frame), c.attributes), frame);
    ASSERT_EQ(frame, instance_->CountLives());
    const ActiveLive& live = instance_->lives.back();
    EXPECT_EQ("V" + std::to_string(frame), live.name);
    EXPECT_EQ(c.compression, live.compression);
    EXPECT_EQ(c.period, live.period);
    EXPECT_EQ(c.reduced, live.reduced);
    EXPECT_EQ(c.serial, live.serial);
    ++frame;
  }
}

TEST_F(LiveViewersTest, RepeatedRequestRefreshesTheViewerAndOtherPacingAddsOne) {
  Start();
  Run(StartLive("A", " Quality=\"LOW\""), 0);
  EXPECT_EQ(std::vector<int>{1}, LiveCounts());
  SentMessages().clear();
  Run(StartLive("A", " Quality=\"LOW\""), 50);  // 10 s later
  EXPECT_TRUE(LiveCounts().empty());
  ASSERT_EQ(1, instance_->CountLives());
  EXPECT_EQ(10, instance_->lives.front().lastRequest.second);
  // 40 s after the first request but 30 s after the refresh: still there; one more second and it expires.
  ASSERT_EQ(0, Process(200));
  EXPECT_EQ(1, instance_->CountLives());
  ASSERT_EQ(0, Process(205));
  EXPECT_EQ(0, instance_->CountLives());
  EXPECT_EQ(std::vector<int>{0}, LiveCounts());

  SentMessages().clear();
  Run(StartLive("B", " Fps=\"1\""), 210);
  Run(StartLive("B", " Fps=\"1/2\""), 211);
  Run(StartLive("", ""), 212);  // no source: a viewer without a name
  EXPECT_EQ((std::vector<int>{1, 2, 3}), LiveCounts());
  EXPECT_EQ("", instance_->lives.back().name);
}

TEST_F(LiveViewersTest, StopLiveRemovesEveryViewerOfThatName) {
  Start();
  Run(StartLive("A", " Fps=\"1\""), 1);
  Run(StartLive("A", " Fps=\"1/2\""), 2);
  Run(StartLive("B", ""), 3);
  const struct {
    const char* source;
    int left;
    std::vector<int> counts;  // NbLive values sent
  } steps[] = {{"C", 3, {}}, {"A", 1, {1}}, {"A", 1, {}}, {"B", 0, {0}}};
  int frame = 4;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.source);
    SentMessages().clear();
    Run(StopLive(step.source), frame++);
    EXPECT_EQ(step.left, instance_->CountLives());
    EXPECT_EQ(step.counts, LiveCounts());
  }
  EXPECT_EQ(-1, instance_->liveParts.parts);
}

// A viewer of Fps "Auto" gets one whole overlay and one whole image every frame, addressed to it.
TEST_F(LiveViewersTest, AutoViewersGetWholeMessagesEveryFrame) {
  const struct {
    int format;
    const char* attributes;
    int width;
    int height;
    const char* reduction;
  } cases[] = {
      {1, " Fps=\"Auto\"", 320, 176, "2"},
      {1, " Fps=\"Auto\" Resolution=\"QCIF\"", 160, 88, "4"},
      {422, " Fps=\"Auto\"", 320, 176, "2"},
      {422, " Fps=\"Auto\" Resolution=\"QCIF\"", 160, 88, "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + c.attributes);
    Start(c.format);
    ASSERT_EQ(0, Post(StartLive("A", c.attributes)));
    for (int frame = 1; frame <= 3; ++frame) {
      SentMessages().clear();
      ASSERT_EQ(0, Process(frame));
      std::vector<XmlTree> osd = MessagesOf("LiveOSD");
      std::vector<XmlTree> images = MessagesOf("LiveImage");
      ASSERT_EQ(1u, osd.size()) << frame;
      ASSERT_EQ(1u, images.size()) << frame;
      EXPECT_EQ("A", Attr(osd[0].get(), "dest"));
      EXPECT_EQ("A", Attr(images[0].get(), "dest"));
      EXPECT_EQ(FrameStamp(frame), Attr(osd[0]->GetChild(0), "timestamp"));
      IXML_Node* image = ReplyImage(images[0].get());
      EXPECT_EQ(FrameStamp(frame), Attr(image, "timestamp"));
      EXPECT_EQ(c.reduction, Attr(image, "Reduction"));
      EXPECT_EQ(std::to_string(c.format), Attr(image, "NbComp"));
      const JpegSize size = DecodedSize(DecodeBase64(Attr(image, "Bits")));
      EXPECT_EQ(c.width, size.width);
      EXPECT_EQ(c.height, size.height);
      EXPECT_EQ(std::to_string(c.width), Attr(image, "Width"));
    }
    OemSdk_Free(instance_);
    instance_ = nullptr;
  }
}

TEST_F(LiveViewersTest, EveryViewerIsNamedInDest) {
  Start();
  Run(StartLive("A", ""), 1);
  Run(StartLive("B", ""), 2);
  SentMessages().clear();
  ASSERT_EQ(0, Process(3));
  for (const char* kind : {"LiveOSD", "LiveImage"}) {
    std::vector<XmlTree> messages = MessagesOf(kind);
    ASSERT_EQ(1u, messages.size()) << kind;
    EXPECT_EQ("A,B", Attr(messages[0].get(), "dest")) << kind;
  }
}

TEST_F(LiveViewersTest, HalfRateViewerGetsEveryOtherFrame) {
  Start();
  ASSERT_EQ(0, Post(StartLive("A", " Quality=\"LOW\"")));
  std::vector<int> sent;
  for (int frame = 1; frame <= 6; ++frame) {
    SentMessages().clear();
    ASSERT_EQ(0, Process(frame));
    if (!MessagesOf("LiveImage").empty()) sent.push_back(frame);
  }
  EXPECT_EQ((std::vector<int>{1, 3, 5}), sent);
}

std::vector<std::string>& OtherMessages() {
  static std::vector<std::string> messages;
  return messages;
}
void CaptureOtherMessage(const char* text) { OtherMessages().emplace_back(text != nullptr ? text : ""); }

// During a preset hand-over two instances run side by side: each keeps its own output, its own live pacing,
// its own "ImageInfo" and its own device services.
TEST_F(LiveViewersTest, TwoInstancesAtOnceShareNothing) {
  Start();
  OemSdkContext* other = nullptr;
  ASSERT_EQ(0, OemSdk_Init("other", kHostWidth / 2, kHostHeight, 1, 10, CaptureOtherMessage, &other));
  std::unique_ptr<OemSdkContext, int (*)(OemSdkContext*)> owner(other, OemSdk_Free);
  ASSERT_EQ(0, OemSdk_SetImageInfo(other, FrameStamp(0).c_str()));
  const std::vector<unsigned char> otherFrame(static_cast<size_t>(kHostWidth / 2) * kHostHeight, 90);
  ASSERT_EQ(0, Post(StartLive("A", " Quality=\"LOW\"")));
  const std::string request = StartLive("B", " Quality=\"LOW\"");
  ASSERT_EQ(kPostQueued, OemSdk_PostCommand(other, request.c_str()));
  std::vector<int> sent, otherSent;
  for (int frame = 1; frame <= 6; ++frame) {
    SentMessages().clear();
    OtherMessages().clear();
    ASSERT_EQ(0, Process(frame));
    ASSERT_EQ(0, OemSdk_ProcessFrame(other, otherFrame.data(), FrameStamp(frame).c_str(), 0.5f, 0.5f, -1.0f, -1.0f,
                                     -1.0f, -1.0f, 0, 0, 0, 0));
    if (!MessagesOf("LiveImage").empty()) sent.push_back(frame);
    for (const std::string& text : OtherMessages()) {
      EXPECT_NE(std::string::npos, text.find("source=\"other\"")) << text;
      if (MessageKind(text) == "LiveImage") otherSent.push_back(frame);
    }
    for (const std::string& text : SentMessages()) EXPECT_EQ(std::string::npos, text.find("\"other\"")) << text;
  }
  EXPECT_EQ((std::vector<int>{1, 3, 5}), sent);
  EXPECT_EQ((std::vector<int>{1, 3, 5}), otherSent);
  ASSERT_NE(nullptr, instance_->imageInfo);
  ASSERT_NE(nullptr, other->imageInfo);
  EXPECT_EQ(kHostWidth, instance_->imageInfo->GetAttributeInt("nbColonnes"));
  EXPECT_EQ(kHostWidth / 2, other->imageInfo->GetAttributeInt("nbColonnes"));
  EXPECT_EQ(presets_.get(), instance_->device.presets);
  EXPECT_EQ(nullptr, other->device.presets);
}

int g_serialLinkSpeed = 0;
int SerialLinkSpeed() { return g_serialLinkSpeed; }

// Through the serial relay a half-rate viewer is paced by the link's speed index, and a periodic one gets whole
// messages once per period instead of parts.
TEST_F(LiveViewersTest, SerialRelayViewerIsPacedByTheLink) {
  const std::string halfRate = " from=\"rs485\" Quality=\"LOW\"";
  const struct {
    std::string attributes;
    int speed;
    std::vector<int> sent;
  } cases[] = {
      {halfRate, 0, {}},
      {halfRate, 1, {1, 6, 11}},
      {halfRate, 2, {1, 6, 11}},
      {halfRate, 3, {1, 6, 11}},
      {halfRate, 4, {1, 3, 5, 7, 9, 11}},
      {halfRate, 7, {1, 3, 5, 7, 9, 11}},
      {halfRate, 8, {}},
      {" from=\"rs485\" Fps=\"1\"", 0, {1, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes + " speed " + std::to_string(c.speed));
    g_serialLinkSpeed = c.speed;
    device_.serialLinkSpeed = SerialLinkSpeed;
    Start();
    ASSERT_EQ(0, Post(StartLive("A", c.attributes)));
    std::vector<int> sent;
    for (int frame = 1; frame <= 12; ++frame) {
      SentMessages().clear();
      ASSERT_EQ(0, Process(frame));
      std::vector<XmlTree> images = MessagesOf("LiveImage");
      std::vector<XmlTree> osd = MessagesOf("LiveOSD");
      EXPECT_EQ(images.size(), osd.size());
      if (images.empty()) continue;
      sent.push_back(frame);
      EXPECT_EQ("<none>", Attr(images[0]->GetChild(0), "Part")) << "whole messages";
      EXPECT_NE(nullptr, ReplyImage(images[0].get()));
    }
    EXPECT_EQ(c.sent, sent);
    OemSdk_Free(instance_);
    instance_ = nullptr;
  }
}

// A period of 1 s with a frame-rate factor of 10 spreads each image and overlay over 10 frames.
TEST_F(LiveViewersTest, PeriodicViewerGetsOneCycleOfPartsPerPeriod) {
  Start();
  ASSERT_EQ(0, Post(StartLive("A", " Fps=\"1\"")));
  for (int cycle = 0; cycle < 2; ++cycle) {
    const int first = 1 + 10 * cycle;
    std::string osdText;
    std::string imageText;
    for (int k = 0; k < 10; ++k) {
      SCOPED_TRACE("cycle " + std::to_string(cycle) + " part " + std::to_string(k));
      SentMessages().clear();
      ASSERT_EQ(0, Process(first + k));
      std::vector<XmlTree> osd = MessagesOf("LiveOSD");
      std::vector<XmlTree> images = MessagesOf("LiveImage");
      ASSERT_EQ(1u, osd.size());
      ASSERT_EQ(1u, images.size());
      IXML_Node* osdPart = osd[0]->GetChild(0);
      IXML_Node* imagePart = images[0]->GetChild(0);
      EXPECT_EQ("A", Attr(osd[0].get(), "dest"));
      EXPECT_EQ("A", Attr(images[0].get(), "dest"));
      EXPECT_EQ(std::to_string(k), Attr(osdPart, "Part"));
      EXPECT_EQ(std::to_string(k), Attr(imagePart, "Part"));
      EXPECT_EQ("10", Attr(osdPart, "NbParts"));
      EXPECT_EQ("10", Attr(imagePart, "NbParts"));
      EXPECT_EQ(FrameStamp(first), Attr(osdPart, "timestamp"));
      EXPECT_EQ(nullptr, imagePart->GetChildByName("Image"));
      osdText += Attr(osdPart, "Data");
      imageText += Attr(imagePart, "Data");
    }
    // The parts join into the texts of the cycle's first frame.
    XmlTree osd = ParseXml(DecodeBase64(osdText));
    ASSERT_TRUE(osd);
    EXPECT_EQ("Data", std::string(osd->GetNameRef()));
    EXPECT_GE(osd->GetNbChilds(), 2);
    XmlTree image = ParseXml(DecodeBase64(imageText));
    ASSERT_TRUE(image);
    EXPECT_EQ("Image", std::string(image->GetNameRef()));
    EXPECT_EQ(FrameStamp(first), Attr(image.get(), "timestamp"));
    EXPECT_EQ(kHostWidth, DecodedSize(DecodeBase64(Attr(image.get(), "Bits"))).width);
  }
}

// A viewer arriving after the last one left starts a fresh cycle rather than finishing the old image.
TEST_F(LiveViewersTest, NewViewerAfterStopLiveStartsAFreshCycle) {
  Start();
  Run(StartLive("A", " Fps=\"1\""), 1);
  ASSERT_EQ(0, Process(2));
  ASSERT_EQ(0, Process(3));
  Run(StopLive("A"), 4);
  SentMessages().clear();
  Run(StartLive("B", " Fps=\"1\""), 5);
  std::vector<XmlTree> images = MessagesOf("LiveImage");
  ASSERT_EQ(1u, images.size());
  EXPECT_EQ("0", Attr(images[0]->GetChild(0), "Part"));
  EXPECT_EQ("B", Attr(images[0].get(), "dest"));
}

TEST_F(LiveViewersTest, ViewerExpires31SecondsAfterItsLastRequest) {
  Start();
  Run(StartLive("A", ""), 0);
  Run(StartLive("B", ""), 5);  // one second later
  SentMessages().clear();
  ASSERT_EQ(0, Process(150));  // exactly 30 s after A
  EXPECT_EQ(2, instance_->CountLives());
  EXPECT_TRUE(LiveCounts().empty());
  ASSERT_EQ(0, Process(155));  // 31 s after A, 30 s after B
  EXPECT_EQ(1, instance_->CountLives());
  EXPECT_EQ(std::vector<int>{1}, LiveCounts());
  EXPECT_EQ("B", Attr(MessagesOf("LiveImage").back().get(), "dest"));
}

// A clock set back does not keep a viewer until it catches up again: its 30 s count from the set-back.
TEST_F(LiveViewersTest, AViewerAskedForBeforeTheClockWasSetBackLives30SecondsFromTheSetBack) {
  Start();
  Run(StartLive("A", ""), 1000);
  ASSERT_EQ(0, Process(100));  // 180 s back
  ASSERT_EQ(0, Process(250));  // 30 s after the set-back
  EXPECT_EQ(1, instance_->CountLives());
  ASSERT_EQ(0, Process(255));
  EXPECT_EQ(0, instance_->CountLives());
}

// Half-size live images of any analysis width are whole images (a 4:2:2 row keeps whole groups of two pixels).
TEST_F(LiveViewersTest, HalfSizeImagesOfOddWidthsStayInTheFrame) {
  for (int width : {322, 321, 318}) {
    for (int format : {1, 422}) {
      SCOPED_TRACE("width " + std::to_string(width) + " format " + std::to_string(format));
      ASSERT_EQ(0, OemSdk_Init(kHostDevice, width, kHostHeight, format, 10, CaptureMessage, &instance_));
      ASSERT_EQ(0, OemSdk_SetImageInfo(instance_, FrameStamp(0).c_str()));
      frame_.assign(static_cast<size_t>(width) * kHostHeight * (format == 422 ? 2 : 1), 128);
      SentMessages().clear();
      Run(StartLive("A", " Resolution=\"QCIF\""), 1);
      std::vector<XmlTree> images = MessagesOf("LiveImage");
      ASSERT_EQ(1u, images.size());
      IXML_Node* image = ReplyImage(images[0].get());
      const int half = format == 422 ? (width / 4) * 2 : width / 2;
      EXPECT_EQ(std::to_string(half), Attr(image, "Width"));
      const JpegSize size = DecodedSize(DecodeBase64(Attr(image, "Bits")));
      EXPECT_EQ(half, size.width);
      EXPECT_EQ(kHostHeight / 2, size.height);
      OemSdk_Free(instance_);
      instance_ = nullptr;
    }
  }
}

// Each name a client invents costs every frame's live messages: a client keeps at most four viewers, the device
// 64; at that bound a client holding two fewer than the one holding the most takes the place of that one's viewer
// asked for least recently, and one holding about as many is refused. The program's own viewers (no client) are
// bounded by the program.
TEST_F(LiveViewersTest, AClientKeepsAtMostItsViewersAndTheDeviceItsBound) {
  Start();
  int frame = 1;
  const auto ask = [&](const std::string& client, const std::string& name) {
    const LogClientScope scope(client);
    Run(StartLive(name, ""), frame++);
  };
  const auto held = [&](const std::string& client) {
    return std::count_if(instance_->lives.begin(), instance_->lives.end(),
                         [&](const ActiveLive& live) { return live.client == client; });
  };
  const auto named = [&](const std::string& name) {
    return std::any_of(instance_->lives.begin(), instance_->lives.end(),
                       [&](const ActiveLive& live) { return live.name == name; });
  };
  for (int i = 0; i < 6; ++i) ask("10.0.0.1", "A" + std::to_string(i));
  EXPECT_EQ(4, held("10.0.0.1"));
  EXPECT_TRUE(named("A3"));
  EXPECT_FALSE(named("A4"));
  ask("10.0.0.1", "A0");  // a name it keeps is refreshed
  EXPECT_EQ(4, held("10.0.0.1"));
  for (int i = 0; i < 6; ++i) ask("", "own" + std::to_string(i));
  EXPECT_EQ(6, held(""));
  ask("", "own0");
  ask("", "own1");
  // 14 clients of four more: 64 in all; the fifteenth client's first takes a place.
  for (int c = 2; c <= 14; ++c) {
    for (int i = 0; i < 4; ++i) ask("10.0.0." + std::to_string(c), "C" + std::to_string(c) + "_" + std::to_string(i));
  }
  ask("10.0.1.1", "D0");
  ask("10.0.1.1", "D1");
  ASSERT_EQ(64, instance_->CountLives());
  // Full: the program's own six are the most; their least recently asked (own2) goes for a client holding two.
  ask("10.0.1.1", "D2");
  EXPECT_EQ(64, instance_->CountLives());
  EXPECT_TRUE(named("D2"));
  EXPECT_FALSE(named("own2"));
  EXPECT_EQ(5, held(""));
  // A client holding three while the most hold five: own3 goes. Its fifth is refused, full or not.
  ask("10.0.1.1", "D3");
  EXPECT_FALSE(named("own3"));
  ask("10.0.1.1", "D4");
  EXPECT_FALSE(named("D4"));
  // Every client holds four now. A newcomer takes places while it holds two fewer than the most, each from the
  // first of those holding the most, its viewer asked for least recently: the program's (own4), then the first
  // client's (A1: A0 was asked again), then the next's; at three against four it is refused.
  ask("10.0.2.1", "E0");
  EXPECT_FALSE(named("own4"));
  EXPECT_EQ(3, held(""));
  ask("10.0.2.1", "E1");
  EXPECT_FALSE(named("A1"));
  EXPECT_TRUE(named("A0"));
  ask("10.0.2.1", "E2");
  EXPECT_FALSE(named("C10_0"));
  ask("10.0.2.1", "E3");
  EXPECT_FALSE(named("E3"));
  EXPECT_EQ(3, held("10.0.2.1"));
  EXPECT_EQ(64, instance_->CountLives());
}

// The requests of one frame share its time: which viewer was asked for least recently is told by the order of the
// asks. The program asks for six in one frame and again for the first; at the bound its second gives way.
TEST_F(LiveViewersTest, TheViewerAskedForLeastRecentlyGoesAlsoAmongTheAsksOfOneFrame) {
  Start();
  const auto post = [&](const std::string& client, const std::string& name) {
    const LogClientScope scope(client);
    ASSERT_EQ(0, Post(StartLive(name, "")));
  };
  for (int i = 0; i < 6; ++i) post("", "own" + std::to_string(i));
  post("", "own0");
  for (int c = 1; c <= 14; ++c) {
    for (int i = 0; i < 4; ++i) post("10.0.0." + std::to_string(c), "C" + std::to_string(c) + "_" + std::to_string(i));
  }
  post("10.0.1.1", "D0");
  post("10.0.1.1", "D1");
  ASSERT_EQ(0, Process(1));
  ASSERT_EQ(64, instance_->CountLives());
  post("10.0.1.1", "D2");
  ASSERT_EQ(0, Process(2));
  std::vector<std::string> program;
  for (const ActiveLive& live : instance_->lives) {
    if (live.client.empty()) program.push_back(live.name);
  }
  EXPECT_EQ((std::vector<std::string>{"own0", "own2", "own3", "own4", "own5"}), program);
  EXPECT_EQ("D2", instance_->lives.back().name);
}

// The line the analysis writes for a request counts for the client that asked, carried with the text through the
// analysis queue: of 30 requests of two clients each 20 are written (a client's share of one cause), and all 30
// of the program's own.
TEST_F(LiveViewersTest, TheLinesOfARequestCountForItsAsker) {
  LogCapture& capture = SettledLogCapture();
  Logger::GetInstance()->SetRepeatLimits(LogRepeatLimits());
  struct Restore {
    ~Restore() {
      LogRepeatLimits unbounded;
      unbounded.linesPerCause = SIZE_MAX;
      unbounded.linesPerClient = SIZE_MAX;
      Logger::GetInstance()->SetRepeatLimits(unbounded);
    }
  } restore;
  Start();
  ImageProcessingCommandQueue queue;
  for (const char* asker : {"10.0.0.1", "10.0.0.2", ""}) {
    const LogClientScope scope(asker);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(queue.AppendCopy(StartLive("A", "").c_str()));
  }
  EXPECT_EQ(90, queue.Drain([this](const char* text) { EXPECT_EQ(0, Post(text)); }));
  ASSERT_EQ(0, Process(1));
  LogEvent("ImageCommandHandlersTest.cpp", 1, "system", -1, "TestSettle", LogTypeNone, 0, "written");
  const std::vector<LogRecord> records = capture.WaitFor(1, "TestSettle");
  ASSERT_EQ(1u, records.size());
  size_t written = 0;
  for (const LogRecord& record : capture.Records()) {
    written += record.freeText.rfind("STARTLIVE Source=[A]", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(70u, written);
}

}  // namespace
