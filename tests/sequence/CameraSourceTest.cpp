// Camera frame sources: replay pacing and frame production of SequenceCamera, NetCamera's accepted pictures,
// and the encoder's sample history.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AnalysisPeer.h"
#include "SequenceTestUtil.h"
#include "TempRoot.h"
#include "core/IAlarmSource.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "sequence/Encoder.h"
#include "sequence/NetCamera.h"
#include "sequence/SequenceCamera.h"

using namespace seqtest;

namespace {

// A file of n images of the given geometry, image i filled with value 10 + i.
std::string WriteSequence(const TempRoot& root, const char* name, int n, int height, int width, int bpp,
                          bool jpeg = false) {
  // The file is written through the append API: each image is opened at its number and date-time,
  // compressed, closed and then freed here, as the writer does not take it over.
  const std::string path = root.Path() + "/" + name;
  const SystemDateTime t0 = At(8, 0, 0);
  CFileRec* rec = FILEREC_API_Create(path.c_str(), &t0);
  EXPECT_NE(rec, nullptr);
  if (jpeg) FILEREC_API_SetFileInfo(rec, 0, 3, "cam");
  for (int i = 0; i < n; ++i) {
    SystemDateTime t = Step(t0, i);
    // Image i holds 10 + i in its samples, so a test can tell from one byte which image a camera
    // is showing.
    VN_OBJET2* image = RawImage(height, width, bpp, static_cast<unsigned char>(10 + i));
    EXPECT_EQ(FILEREC_API_OpenImageOffset(rec, i, &t), 1);
    EXPECT_EQ(FILEREC_API_WriteAndCompressImage(rec, image, jpeg ? 2 : 1), 1);
    EXPECT_EQ(FILEREC_API_CloseImageOffset(rec), 1);
    FreeObjet(&image);
  }
  EXPECT_EQ(FILEREC_API_Close(rec), 1);
  return path;
}

// The cameras read the manual clock through scoped_, so a frame falls due when a test moves the
// time and not while the test runs. scoped_ takes the address of clock_ and must stay declared
// after it: members are destroyed in reverse order, so the clock outlives its user.
class CameraSource : public ::testing::Test {
 protected:
  TempRoot root_;
  ManualTimeSource clock_{1700000000LL * 1000000000LL};
  ScopedClock scoped_{&clock_};
};

}  // namespace

// The period is 1000 / fps cut to whole milliseconds: 1000 / 3 = 333.33 gives 333. Each case
// builds a new camera, so its schedule starts afresh although the clock has already moved on.
TEST_F(CameraSource, PeriodsFollowTheFrameRateAndRateZeroIsRefused) {
  const std::string path = WriteSequence(root_, "p.seq", 4, 8, 8, 1);
  struct Case {
    float fps;
    int period;
  };
  for (const Case& c : {Case{5.0f, 200}, Case{3.0f, 333}}) {
    SequenceCamera camera(c.fps, path.c_str());
    EXPECT_EQ(camera.PeriodMs(), c.period);
    EXPECT_EQ(camera.HasNewFrame(), 1);  // the first call
    // One millisecond short of the period must give nothing: at 3 frames a second nothing is due
    // after 332 ms, and the frame comes at 333 ms.
    clock_.AdvanceMs(c.period - 1);
    EXPECT_EQ(camera.HasNewFrame(), 0);
    clock_.AdvanceMs(1);
    EXPECT_EQ(camera.HasNewFrame(), 1);
    // Asking again at the same instant gives 0, because the call before has used up the frame that
    // was due.
    EXPECT_EQ(camera.HasNewFrame(), 0);
  }
  // The file itself is readable and holds 8 x 8 images, so a width of 0 shows that the rate alone
  // makes the camera refuse it.
  for (float fps : {0.0f, -2.0f}) {
    SequenceCamera refused(fps, path.c_str());
    EXPECT_EQ(refused.HasNewFrame(), 0);
    EXPECT_EQ(refused.GetWidth(), 0);
  }
  SequenceCamera missing(5.0f, (root_.Path() + "/none.seq").c_str());
  EXPECT_EQ(missing.HasNewFrame(), 0);
}

// Image 0 is never shown: with 4 images the player gives 1, 2, 3 and goes back to 1. The geometry
// is already known before the first frame is asked for.
TEST_F(CameraSource, PlaysImagesOneToNMinusOneThenRestartsAndCatchesUp) {
  const std::string path = WriteSequence(root_, "loop.seq", 4, 6, 8, 1);
  SequenceCamera camera(5.0f, path.c_str());
  ASSERT_EQ(camera.GetWidth(), 8);
  ASSERT_EQ(camera.GetHeight(), 6);
  EXPECT_FALSE(camera.IsColour());
  std::vector<int> played;
  ASSERT_EQ(camera.HasNewFrame(), 1);
  // Subtracting the base value 10 turns the first sample back into the image number.
  played.push_back(camera.GetFrame()[0] - 10);
  for (int i = 0; i < 5; ++i) {
    clock_.AdvanceMs(200);
    ASSERT_EQ(camera.HasNewFrame(), 1);
    played.push_back(camera.GetFrame()[0] - 10);
  }
  EXPECT_EQ(played, (std::vector<int>{1, 2, 3, 1, 2, 3}));
  // A caller that fell 3 periods behind gets three frames in a row, then waits again.
  clock_.AdvanceMs(600);
  // 600 ms at 200 ms a frame makes three frames due, and each call hands out one of them. The
  // fourth call finds the schedule caught up.
  EXPECT_EQ(camera.HasNewFrame(), 1);
  EXPECT_EQ(camera.HasNewFrame(), 1);
  EXPECT_EQ(camera.HasNewFrame(), 1);
  EXPECT_EQ(camera.HasNewFrame(), 0);
  // The clock going back restarts the schedule.
  clock_.JumpRealtime(-5000000000LL);
  // The call that meets the jump gives no frame. The next one is due a single period later, and
  // the 5 s that were taken back need not pass first.
  EXPECT_EQ(camera.HasNewFrame(), 0);
  clock_.AdvanceMs(200);
  EXPECT_EQ(camera.HasNewFrame(), 1);
}

// Images stored at 704 x 576 come out at 352 x 288. One-byte images, raw or JPEG, give one byte
// per pixel, while two-byte and three-byte images both give two bytes per pixel.
TEST_F(CameraSource, WideFramesPlayAtHalfSizeInEveryStoredForm) {
  struct Case {
    const char* name;
    int bpp;
    bool jpeg;
    bool colour;
  };
  for (const Case& c : {Case{"grey.seq", 1, false, false}, Case{"uyvy.seq", 2, false, true},
                        Case{"rgb.seq", 3, false, true}, Case{"jpeg.seq", 1, true, false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteSequence(root_, c.name, 3, 576, 704, c.bpp, c.jpeg);
    SequenceCamera camera(5.0f, path.c_str());
    EXPECT_EQ(camera.GetWidth(), 352);
    EXPECT_EQ(camera.GetHeight(), 288);
    EXPECT_EQ(camera.IsColour(), c.colour);
    ASSERT_EQ(camera.HasNewFrame(), 1);
    const unsigned char* frame = camera.GetFrame();
    ASSERT_NE(frame, nullptr);
    // Index of the last byte of the halved frame: 352 * 288 = 101376 pixels, so 101375 for grey
    // and 202751 for colour. Checking it shows that the frame is filled to its end.
    const size_t last = static_cast<size_t>(352) * 288 * (c.colour ? 2 : 1) - 1;
    if (c.colour) {
      // Colour frames hold chroma before luma: 128 is neutral chroma, and 11 is the luma of image
      // 1, the first one played. The last index is odd and so falls on luma.
      EXPECT_EQ(frame[0], 128);
      EXPECT_EQ(frame[1], 11);
      EXPECT_EQ(frame[last], 11);
    } else {
      // This branch also serves the JPEG case, whose lossy coding can shift a sample a little,
      // hence the tolerance.
      EXPECT_NEAR(frame[0], 11, 2);
      EXPECT_NEAR(frame[last], 11, 2);
    }
    camera.Release();
  }
}

TEST_F(CameraSource, AnUnreadableImageKeepsTheLastGoodFrame) {
  const std::string path = WriteSequence(root_, "cut.seq", 4, 4, 4, 1);
  std::vector<uint8_t> bytes = ReadAll(path);
  // Damage the object of image 2: its data length no longer matches its size.
  const size_t block2 = 369552 + 2 * (512 + 40 + 16);
  // A block here is a 512-byte head, a 40-byte object head and 16 samples, 568 bytes in all, so
  // image 2 starts 1136 bytes after the file header. The length is the second 32-bit field of the
  // object; 5 replaces the 16 that a 4 x 4 grey image needs.
  PutI32(&bytes, block2 + 512 + 4, 5);
  WriteAll(path, bytes);
  SequenceCamera camera(5.0f, path.c_str());
  ASSERT_EQ(camera.HasNewFrame(), 1);
  EXPECT_EQ(camera.GetFrame()[0], 11);
  clock_.AdvanceMs(200);
  // The unreadable image still uses its turn: a frame is announced, but its content is the
  // previous one.
  ASSERT_EQ(camera.HasNewFrame(), 1);
  EXPECT_EQ(camera.GetFrame()[0], 11);  // image 2 cannot be read: image 1 stays
  clock_.AdvanceMs(200);
  ASSERT_EQ(camera.HasNewFrame(), 1);
  // 13 is image 3, so playback goes on past the damage instead of stopping at it or trying it
  // again.
  EXPECT_EQ(camera.GetFrame()[0], 13);
}

namespace {

// An image element carrying a JPEG of the given geometry.
IXML_Node* ImageElement(int height, int width, int bpp, unsigned char value) {
  VN_OBJET2* raw = RawImage(height, width, bpp, value);
  VN_OBJET2* jpeg = CompressImageJpegNow(raw);
  FreeObjet(&raw);
  size_t length = 0;
  std::unique_ptr<char[]> text(Base64::Encode(ObjetData(jpeg), jpeg->length, &length));
  FreeObjet(&jpeg);
  IXML_Node* element = CreateXMLNode("CurImage", nullptr);
  element->SetAttribute("timestamp", "20240301080000000");
  element->SetAttribute("Bits", text.get());
  return element;
}

}  // namespace

// The camera is built with width 32 and height 16, while ImageElement takes the height first.
// OnImage answers 1 for refused pictures too, so acceptance shows only in HasNewFrame.
TEST_F(CameraSource, NetCameraTakesOnlyGreyPicturesOfItsSize) {
  NetCamera camera(5.0f, 32, 16, 0);
  EXPECT_EQ(camera.HasNewFrame(), 0);
  struct Case {
    int height;
    int width;
    int bpp;
    bool accepted;
  };
  unsigned char value = 50;
  for (const Case& c : {Case{16, 32, 1, true}, Case{16, 32, 3, false}, Case{32, 64, 1, false},
                        Case{8, 16, 1, false}}) {
    IXML_Node* element = ImageElement(c.height, c.width, c.bpp, value);
    EXPECT_EQ(camera.OnImage(element), 1);
    DeleteXMLNode(element);
    EXPECT_EQ(camera.HasNewFrame(), c.accepted ? 1 : 0) << c.height << "x" << c.width << "x" << c.bpp;
    if (c.accepted) {
      EXPECT_NEAR(camera.GetFrame()[0], value, 2);
    }
    value = static_cast<unsigned char>(value + 40);
  }
  // A second picture before the first was taken is dropped.
  IXML_Node* first = ImageElement(16, 32, 1, 20);
  IXML_Node* second = ImageElement(16, 32, 1, 200);
  // The camera holds one waiting picture. The values 20 and 200 lie far enough apart to show which
  // of the two was kept.
  camera.OnImage(first);
  camera.OnImage(second);
  EXPECT_EQ(camera.HasNewFrame(), 1);
  EXPECT_NEAR(camera.GetFrame()[0], 20, 2);
  // Taking the first picture empties the slot, and the dropped one does not turn up later.
  EXPECT_EQ(camera.HasNewFrame(), 0);
  DeleteXMLNode(first);
  DeleteXMLNode(second);
  // An element without "Bits" is answered with 1 like the others but leaves no frame.
  IXML_Node* empty = CreateXMLNode("CurImage", nullptr);
  EXPECT_EQ(camera.OnImage(empty), 1);
  EXPECT_EQ(camera.HasNewFrame(), 0);
  DeleteXMLNode(empty);
  EXPECT_EQ(camera.Operation(3), 1);
  EXPECT_EQ(camera.Operation(15), -1);
  EXPECT_EQ(camera.Operation(8), 0);
  camera.Release();
}

// The picture elements of the analysis's own image answers, its current image's and its live image's "Image":
// each becomes the frame, the analysis's grey ramp.
TEST_F(CameraSource, NetCameraTakesThePicturesOfTheAnalysisAnswers) {
  SetUpPackageDirs("curbwarden", "00408C123456");
  AnalysisPeer peer("00408C123456");
  ASSERT_TRUE(peer.Started());
  std::vector<std::string> answers = {
      peer.Answer("<VNX source=\"Seq\"><ReqCurImage Quality=\"HIGH\"/></VNX>", "CurImage")};
  // Live mode is started by its own message, so the live answer is then collected with an empty
  // request.
  peer.Run("<VNX source=\"Seq\"><StartLive/></VNX>");
  answers.push_back(peer.Answer("", "LiveImage"));
  for (const std::string& answer : answers) {
    std::unique_ptr<IXML_Node> message(ImportXMLNode(answer.c_str()));
    ASSERT_TRUE(message) << answer.substr(0, 80);
    IXML_Node* image = message->GetChild(0)->GetChildByName("Image");
    ASSERT_NE(image, nullptr) << answer.substr(0, 80);
    // The camera must have the analysis's own geometry, or the picture would be refused for its
    // size. A new camera for each answer also starts with no picture waiting.
    NetCamera camera(5.0f, AnalysisPeer::kWidth, AnalysisPeer::kHeight, 0);
    EXPECT_EQ(camera.OnImage(image), 1);
    ASSERT_EQ(camera.HasNewFrame(), 1) << answer.substr(0, 80);
    // The ramp: 60 at the left edge, 139 at the right one.
    EXPECT_NEAR(camera.GetFrame()[0], 60, 4);
    EXPECT_NEAR(camera.GetFrame()[AnalysisPeer::kWidth - 1], 139, 4);
    camera.Release();
  }
}

// The history is reached through free functions and is shared by the whole process, so the test
// resets it before and after use. An empty history gives -1 for both the mean and the maximum.
TEST(EncoderHistory, MeanMaximumRoundingAndTheMinuteAlarm) {
  EncoderHistoryReset();
  int maximum = 0;
  EXPECT_EQ(EncoderHistoryAverage(&maximum), -1);
  EXPECT_EQ(maximum, -1);
  EncoderHistorySetNewest(10);
  // The tick closes the sample 10 and opens a new one, so the history holds 10 and 11. Their mean,
  // 10.5, is cut to 10.
  EncoderHistoryTick();
  EncoderHistorySetNewest(11);
  EXPECT_EQ(EncoderHistoryAverage(&maximum), 10);
  EXPECT_EQ(maximum, 11);
  // Sizes go up to the next multiple of 16: 1 and 16 give 16, 17 gives 32, and 0 stays 0.
  for (int size : {1, 16, 17, 0}) {
    EXPECT_EQ(RoundUpTo16(size), size == 0 ? 0 : size <= 16 ? 16 : 32) << size;
  }

  TempRoot root;
  IAlarmSource source(nullptr, "Encoder fps");
  source.AddIntRule(1, 3, 5);  // warning below 5
  EncoderHistorySetAlarmSource(&source);
  EncoderHistoryReset();
  EncoderHistorySetAlarmSource(&source);
  EncoderHistorySetNewest(2);
  // A rate of 2 is below the limit of 5 from the start, but the alarm state changes only on the
  // 60th tick, so 59 ticks must leave it at 0.
  for (int i = 0; i < 59; ++i) EncoderHistoryTick();
  EXPECT_EQ(source.GetState(), 0);
  EncoderHistoryTick();
  EXPECT_EQ(source.GetState(), 1);
  // The source is a local object, so it is detached before it goes out of scope; otherwise the
  // shared history would keep a pointer to it.
  EncoderHistorySetAlarmSource(nullptr);
  EncoderHistoryReset();
}
