/*
 * Runs an overlay client against a recording test service on a private bus and checks the calls
 * and pixel buffers that arrive there. Init creates an empty overlay for each suitable stream and
 * keeps it pending; the next DrawConfiguration adopts the streams, paints, and submits if
 * something changed. Stream changes come in through DispatchSignals, and Close removes the
 * overlays. The service outlives the single test, so the fixture resets it before each one and
 * expects no overlay left afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "LogSettle.h"
#include "OverlayTestSupport.h"
#include "PrivateBus.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "camera/OrbitaneOverlay.h"
#include "camera/OrbitaneStreamVuchip5.h"
#include "camera/OverlayPainter.h"
#include "camera/OverlayPalette.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"

namespace {

// Owns one parsed tree and frees it at the end of the scope, so node may be used only while the
// object lives.
struct Xml {
  explicit Xml(const std::string& text) : node(ImportXMLNode(text.c_str())) {}
  ~Xml() { DeleteXMLNode(node); }
  IXML_Node* node;
};

// A lane of one segment: no chevron, its id as the label (no resources needed to draw it).
const char kLabelMask[] =
    "<Mask><Lanes><Lane LaneId=\"1\"><FlowLines><Measurement DistanceDm=\"1\" SizeDm=\"1\" /></FlowLines>"
    "<Segments><S Left=\"100\" Right=\"140\" Top=\"300\" Bottom=\"300\" /></Segments></Lane></Lanes></Mask>";

// Compared character for character with the recorded arguments, so key order and spacing count.
// The streams are 640x360, but overlays are made of whole 16 x 16 tiles: 360 / 16 = 22.5 is
// rounded up to 23 rows, or 368.
const char kCreateDict640[] =
    "({'Size': '640x368', 'Position': '-1.000000,-1.000000', 'Stream': '%d', 'OverlayFormat': 'palette', "
    "'ZIndex': '-1'},)";

std::string CreateArguments(int stream) {
  char text[256];
  std::snprintf(text, sizeof text, kCreateDict640, stream);
  return text;
}

bool AllZero(const std::vector<uint8_t>& pixels) {
  return std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0; });
}

class OrbitaneOverlayClient : public ::testing::Test {
 protected:
  // The failure switches are cleared first because a test that an ASSERT ends early doesn't reach
  // its own reset, and the service is shared by the tests.
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    ASSERT_TRUE(OverlayImages::WriteDefaults(root_.Path()));
    ASSERT_TRUE(kPrivateBus->Started());
    for (const char* method : {"GetCommandChannel", "CreateOverlay", "GetBuffer", "SetColor", "OverlayId"}) {
      Service().SetFailing(method, false);
    }
    // Streams 1 and 2 get overlays; the mjpeg stream 3 is passed over, which is why the tests
    // count two. A test that needs other streams replaces the whole list before Init.
    Service().SetStreams({{1, "h264", "640x360", 0, false}, {2, "jpeg", "640x360", 0, false},
                          {3, "mjpeg", "640x360", 0, false}});
    Service().ClearRecords();
  }
  // Starts the services again in case a test stopped them and ended early. A test that leaves out
  // Close fails at the count.
  void TearDown() override {
    kPrivateBus->Bus().StartServices();
    EXPECT_EQ(Service().OverlayCount(), 0) << "overlays left behind";
  }
  static OverlayService& Service() { return kPrivateBus->Bus().Overlay(); }
  // The timer images every client of these tests loads.
  std::string Resources() const { return root_.Path(); }
  TempRoot root_;
  // The default display has a fixed text, so a second call with the defaults changes nothing and
  // leads to no new submission.
  static void Draw(OrbitaneOverlay& overlay, const std::string& osd = "<LiveOSD timestamp=\"1\" />",
                   const std::string& mask = "<Mask />") {
    Xml display(osd);
    Xml configuration(mask);
    overlay.DrawConfiguration(display.node, 320, 180, configuration.node, false);
  }
};

}  // namespace

TEST_F(OrbitaneOverlayClient, CreatesOneEmptyOverlayPerEncodedStreamAndSetsThePalette) {
  OrbitaneOverlay overlay;
  overlay.SetResourceFolder(Resources());
  overlay.Init();
  ASSERT_TRUE(overlay.Available());
  EXPECT_TRUE(overlay.HasCommandChannel());
  const std::vector<OverlayService::Call> creates = Service().CallsOf("CreateOverlay");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].arguments, CreateArguments(1));
  EXPECT_EQ(creates[1].arguments, CreateArguments(2));
  EXPECT_EQ(Service().CallsOf("GetBuffer").size(), 2u);
  const std::vector<OverlayService::Submission> submissions = Service().Submissions();
  ASSERT_EQ(submissions.size(), 2u);
  for (const OverlayService::Submission& submission : submissions) {
    // A tile of 16 x 16 pixels at 4 bits each takes 128 bytes. 640 / 16 = 40 columns and 368 / 16
    // = 23 rows give 920 tiles, or 117760 bytes.
    EXPECT_EQ(submission.pixels.size(), 640u / 16 * 368 / 16 * 128);
    EXPECT_TRUE(AllZero(submission.pixels));
  }
  // Sixteen calls for two streams: the palette is set once per client, not once per overlay.
  EXPECT_EQ(Service().CallsOf("SetColor").size(), 16u);
  const std::array<OverlayService::Color, 16> palette = Service().Palette();
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(palette[i].set);
    EXPECT_EQ(palette[i].red, kOverlayPalette[i].red) << i;
    EXPECT_EQ(palette[i].green, kOverlayPalette[i].green) << i;
    EXPECT_EQ(palette[i].blue, kOverlayPalette[i].blue) << i;
    EXPECT_EQ(palette[i].alpha, kOverlayPalette[i].alpha) << i;
  }
  // Found streams wait for the next frame; a new stream forces one picture each.
  EXPECT_EQ(overlay.GetPendingCount(), 2);
  EXPECT_EQ(overlay.GetStreamCount(), 0);
  Draw(overlay);
  EXPECT_EQ(overlay.GetStreamCount(), 2);
  EXPECT_EQ(Service().Submissions().size(), 4u);
  Draw(overlay);
  EXPECT_EQ(Service().Submissions().size(), 4u);
  overlay.Close();
}

// With a rotation of 90 the overlay has the stream's sides swapped and rounded up to whole tiles:
// 1080 / 16 = 67.5 becomes 68 tiles, or 1088, while 1920 is already 120 tiles.
TEST_F(OrbitaneOverlayClient, TurnedStreamGetsTurnedSizes) {
  Service().SetStreams({{5, "h264", "1920x1080", 90, false}});
  OrbitaneOverlay overlay;
  overlay.SetResourceFolder(Resources());
  overlay.Init();
  const std::vector<OverlayService::Call> creates = Service().CallsOf("CreateOverlay");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_NE(creates[0].arguments.find("'Size': '1088x1920'"), std::string::npos) << creates[0].arguments;
  ASSERT_EQ(Service().Submissions().size(), 1u);
  EXPECT_EQ(Service().Submissions()[0].pixels.size(), 1088u / 16 * 1920 / 16 * 128);
  overlay.Close();
}

// A zero width, a height of 9000 and a size without a height each rule out their own stream only,
// so the 16x16 stream at the end of the list still gets its overlay.
TEST_F(OrbitaneOverlayClient, StreamsWithUnusableSizesAreSkipped) {
  Service().SetStreams({{1, "h264", "0x360", 0, false}, {2, "jpeg", "640x9000", 0, false},
                        {3, "jpeg", "640", 0, false}, {4, "h264", "16x16", 0, false}});
  OrbitaneOverlay overlay;
  overlay.SetResourceFolder(Resources());
  overlay.Init();
  ASSERT_EQ(Service().CallsOf("CreateOverlay").size(), 1u);
  EXPECT_NE(Service().CallsOf("CreateOverlay")[0].arguments.find("'Stream': '4'"), std::string::npos);
  overlay.Close();
}

// A signal only prepares the change: a removed stream gets its flag, and a new one gets an empty
// overlay and becomes pending. The active list and the RemoveOverlay call wait for the next draw.
TEST_F(OrbitaneOverlayClient, StreamsFollowTheServiceSignalsAtTheNextFrame) {
  OrbitaneOverlay overlay;
  overlay.SetResourceFolder(Resources());
  overlay.Init();
  Draw(overlay);
  ASSERT_EQ(overlay.GetStreamCount(), 2);
  std::string removedPath;
  for (OrbitaneStream* stream : overlay.ActiveStreams()) {
    if (stream->StreamId() == 2) removedPath = stream->overlayPath;
  }
  ASSERT_TRUE(Service().RemoveStream(2));
  ASSERT_TRUE(WaitFor([&] {
    overlay.DispatchSignals();
    for (OrbitaneStream* stream : overlay.ActiveStreams()) {
      if (stream->removed) return true;
    }
    return false;
  }));
  EXPECT_EQ(Service().CallsOf("RemoveOverlay").size(), 0u);  // not inside the handler
  Draw(overlay);
  ASSERT_EQ(Service().CallsOf("RemoveOverlay").size(), 1u);
  EXPECT_EQ(Service().CallsOf("RemoveOverlay")[0].arguments, "('" + removedPath + "',)");
  EXPECT_EQ(overlay.GetStreamCount(), 1);

  // Taken after the removal has been drawn, so the differences below count only what follows
  // stream 4: its empty picture, then one picture each for streams 1 and 4.
  const size_t before = Service().Submissions().size();
  ASSERT_TRUE(Service().AddStream({4, "jpeg", "320x240", 0, false}));
  ASSERT_TRUE(WaitFor([&] {
    overlay.DispatchSignals();
    return overlay.GetPendingCount() == 1;
  }));
  EXPECT_EQ(Service().Submissions().size(), before + 1);  // created empty
  Draw(overlay);
  EXPECT_EQ(overlay.GetStreamCount(), 2);
  // The new stream makes the picture count as changed: every stream is drawn and submitted once.
  EXPECT_EQ(Service().Submissions().size(), before + 3);
  overlay.Close();
  Service().RemoveStream(4);
}

// Without the channel even the empty pictures from Init are not sent, yet painting goes on in each
// stream's own buffer. The label mask gives the painter something to draw, so that nonzero pixels
// can prove it.
TEST_F(OrbitaneOverlayClient, WithoutCommandChannelDrawsButSubmitsNothing) {
  Service().SetFailing("GetCommandChannel", true);
  OrbitaneOverlay overlay;
  overlay.SetResourceFolder(Resources());
  overlay.Init();
  EXPECT_FALSE(overlay.HasCommandChannel());
  Draw(overlay, "<LiveOSD timestamp=\"1\" />", kLabelMask);
  ASSERT_EQ(overlay.GetStreamCount(), 2);
  for (OrbitaneStream* stream : overlay.ActiveStreams()) EXPECT_GT(CountNonZero(*stream), 0);
  EXPECT_TRUE(Service().Submissions().empty());
  overlay.Close();
}

// Breaks one set-up call at a time, with a new client for each. Whichever call fails, the stream
// is still adopted and painted but reports itself not usable, and TearDown still expects no
// overlay left.
TEST_F(OrbitaneOverlayClient, FailedCallsLeaveStreamsThatAreDrawnButNotSubmitted) {
  for (const char* method : {"CreateOverlay", "OverlayId", "GetBuffer"}) {
    Service().SetFailing(method, true);
    OrbitaneOverlay overlay;
    overlay.SetResourceFolder(Resources());
  overlay.SetResourceFolder(Resources());
    overlay.Init();
    Draw(overlay, "<LiveOSD timestamp=\"1\" />", kLabelMask);
    ASSERT_EQ(overlay.GetStreamCount(), 2) << method;
    for (OrbitaneStream* stream : overlay.ActiveStreams()) {
      EXPECT_FALSE(stream->Usable()) << method;
      EXPECT_GT(CountNonZero(*stream), 0) << method;
    }
    EXPECT_TRUE(Service().Submissions().empty()) << method;
    overlay.Close();
    Service().SetFailing(method, false);
    Service().ClearRecords();
  }
}

TEST_F(OrbitaneOverlayClient, SwitchedOffAndOnRemovesEverythingThenStartsAnew) {
  auto* overlay = new OrbitaneOverlay();
  overlay->SetResourceFolder(Resources());
  overlay->Init();
  Draw(*overlay);
  // One more stream found but not yet adopted: it goes too.
  ASSERT_TRUE(Service().AddStream({6, "h264", "320x240", 0, false}));
  ASSERT_TRUE(WaitFor([&] {
    overlay->DispatchSignals();
    return overlay->GetPendingCount() == 1;
  }));
  EXPECT_EQ(Service().OverlayCount(), 3);
  overlay->Close();
  delete overlay;
  EXPECT_EQ(Service().OverlayCount(), 0);
  // The service may notice the closed channel a little later, so this count is waited for, while
  // the overlay count must be 0 at once.
  EXPECT_TRUE(WaitFor([] { return Service().OpenChannelCount() == 0; }));
  // Gone before the second start, which would otherwise find three streams to serve.
  Service().RemoveStream(6);

  overlay = new OrbitaneOverlay();
  overlay->SetResourceFolder(Resources());
  overlay->Init();
  // The records run on across both clients: 2 + 1 + 2 overlays here, and 16 + 16 colours in the
  // next check.
  EXPECT_EQ(Service().CallsOf("CreateOverlay").size(), 5u);
  EXPECT_EQ(Service().CallsOf("SetColor").size(), 32u);
  overlay->Close();
  delete overlay;
}

TEST_F(OrbitaneOverlayClient, UnknownSignalIsLoggedAndTheProcessRunsOn) {
  LogCapture& capture = SettledLogCapture();
  OrbitaneOverlay overlay;
  overlay.SetResourceFolder(Resources());
  overlay.Init();
  Draw(overlay);
  Service().EmitUnknownStreamsSignal();
  ASSERT_TRUE(WaitFor([&] {
    overlay.DispatchSignals();
    for (const LogRecord& record : capture.Records()) {
      if (record.freeText.find("unknown signal StreamsReordered") != std::string::npos) return true;
    }
    return false;
  }));
  Draw(overlay, "<LiveOSD timestamp=\"2\"><Text text=\"x\" /></LiveOSD>");
  EXPECT_EQ(overlay.GetStreamCount(), 2);
  // 2 empty pictures from Init, 2 from the first draw and 2 from the second, whose new text counts
  // as a change.
  EXPECT_EQ(Service().Submissions().size(), 6u);
  overlay.Close();
}

// The services stop before the client exists, so Init finds none. The second Init must add no
// second message, and draws with a missing mask or display must pass without effect.
TEST_F(OrbitaneOverlayClient, WithoutTheServiceSaysSoOnceAndDrawsNothing) {
  LogCapture& capture = SettledLogCapture();
  kPrivateBus->Bus().StopServices();
  OrbitaneOverlay overlay;
  overlay.SetResourceFolder(Resources());
  overlay.Init();
  overlay.Init();
  EXPECT_FALSE(overlay.Available());
  Xml osd("<LiveOSD timestamp=\"20240131235959123\"><Text text=\"ParkingViolation 125\" x=\"10\" y=\"10\" /></LiveOSD>");
  overlay.DrawConfiguration(osd.node, 320, 180, nullptr, true);
  overlay.DrawConfiguration(nullptr, 320, 180, nullptr, false);
  EXPECT_EQ(overlay.GetStreamCount(), 0);
  overlay.Close();
  ASSERT_TRUE(kPrivateBus->Bus().StartServices());
  std::vector<LogRecord> records = capture.WaitFor(1, "OEM");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].freeText.find("Overlay service not available"), std::string::npos);
}

// What reaches the service: one violation and two lanes on a 320 x 240 stream drawn 1:1, decoded from the
// VUCHIP-5 tiles the service recorded: the lanes' outlines, the timer over them, the chevrons and labels.
TEST_F(OrbitaneOverlayClient, SubmittedPictureHoldsOutlinesTimerChevronsAndLabels) {
  Service().SetStreams({{1, "h264", "320x240", 0, false}});
  OrbitaneOverlay overlay;
  overlay.SetResourceFolder(Resources());
  overlay.Init();
  const std::string lane = "<Lane LaneId=\"%s\"><Settings><Name Value=\"%s\" /></Settings><FlowLines>"
                           "<Measurement DistanceDm=\"5\" SizeDm=\"5\" /></FlowLines><Segments>"
                           "<S Left=\"%d\" Right=\"%d\" Top=\"400\" Bottom=\"400\" />"
                           "<S Left=\"%d\" Right=\"%d\" Top=\"100\" Bottom=\"100\" /></Segments></Lane>";
  char first[512], second[512];
  // Mask columns are twice the analysis columns, so the lanes lie at columns 20 to 40 and 260 to
  // 280, on either side of the timer. The empty second name makes that label show the id.
  std::snprintf(first, sizeof first, lane.c_str(), "1", "North", 40, 80, 40, 80);
  std::snprintf(second, sizeof second, lane.c_str(), "2", "", 520, 560, 520, 560);
  // Position 320, 240 is halved in the same way to the picture's centre 160, 120. 125 seconds make
  // 2 whole minutes and a sector of 30 degrees, the source of the index 13 pixels counted below.
  Xml display("<LiveOSD timestamp=\"20240131235959123\"><Text text=\"ParkingViolation 125\" x=\"320\" y=\"240\" "
              "color=\"1\" laneId=\"1\" /></LiveOSD>");
  Xml mask(std::string("<Mask><Geometry Geo_E=\"100000\" Geo_A=\"0.001\" Geo_lig0=\"-1000\" /><Lanes>") + first +
           second + "</Lanes></Mask>");
  overlay.DrawConfiguration(display.node, 320, 240, mask.node, true);
  const std::vector<OverlayService::Submission> submissions = Service().Submissions();
  // Submission 0 is the empty picture from Init, submission 1 the painted one.
  ASSERT_EQ(submissions.size(), 2u);
  const IndexPicture picture = DecodeVuchip5(submissions[1].pixels, 320, 240);
  // The lanes' outlines alone, drawn 1:1 as the painter draws them.
  OrbitaneStreamVuchip5 outlines(1, 320, 240, false, 0, nullptr);
  outlines.SetScale(1, 1);
  OverlayPainter::OutlineLanes(outlines, 320, 240, mask.node);
  const IndexPicture lanes = DecodeVuchip5(outlines.Pixels(), 320, 240);
  int outlined = 0;
  // The timer's box: T(160 - s, 120 - s) with s = 10000 / 240, 112 wide and 108 high.
  const int left = 160 - 41, top = 120 - 41;
  // With 10000 / 240 = 41 the box covers columns 119 to 230 and rows 79 to 186; the upper bounds
  // are exclusive.
  auto inTimer = [&](int x, int y) { return x >= left && x < left + 112 && y >= top && y < top + 108; };
  int timer = 0, strokes = 0, outline = 0, sector = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      // Each drawn pixel must fit one class, tried in this order: the timer's box, a lane outline
      // that kept its index, then chevron and label pixels. Where a stroke covers a lane outline
      // with another index, the pixel falls through to the last class.
      const int index = picture.At(x, y);
      if (index == 0) continue;
      if (inTimer(x, y)) {
        ++timer;
        sector += index == 13;
        // 9 is the timer's background, 13 the sector and 14 the digits and "min"; another index is
        // accepted only where a lane runs through the box.
        EXPECT_TRUE(index == 9 || index == 13 || index == 14 || lanes.At(x, y) != 0)
            << x << "," << y << " " << index;
        continue;
      }
      if (lanes.At(x, y) != 0 && index == lanes.At(x, y)) {
        ++outlined;
        continue;
      }
      ASSERT_TRUE(index == 6 || index == 7) << "stray pixel " << index << " at " << x << "," << y;
      if (index == 6) {
        ++strokes;
        continue;
      }
      ++outline;
      // Every outline pixel borders a stroke or glyph pixel.
      bool borders = false;
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int nx = x + dx, ny = y + dy;
        if (nx >= 0 && ny >= 0 && nx < 320 && ny < 240 && picture.At(nx, ny) == 6) borders = true;
      }
      EXPECT_TRUE(borders) << x << "," << y;
    }
  }
  EXPECT_GT(timer, 5000);
  EXPECT_GT(sector, 100);
  EXPECT_GT(strokes, 40);
  EXPECT_GT(outline, strokes);
  // Every lane outline pixel outside the timer's box is on the picture (or under a chevron or label).
  int outlineOutsideTimer = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) outlineOutsideTimer += lanes.At(x, y) != 0 && !inTimer(x, y);
  }
  // A tenth may be missing, as chevrons and labels cover parts of the outlines.
  EXPECT_GT(outlined, outlineOutsideTimer * 9 / 10);
  EXPECT_GT(outlined, 500);
  // Both lanes are drawn: strokes left of the timer and right of it.
  auto strokesIn = [&](int from, int to) {
    int count = 0;
    for (int y = 0; y < 240; ++y) {
      for (int x = from; x < to; ++x) count += picture.At(x, y) == 6;
    }
    return count;
  };
  EXPECT_GT(strokesIn(0, left), 20);
  EXPECT_GT(strokesIn(left + 112, 320), 20);
  overlay.Close();
}

// A package folder without timer images gets the product's own written into its "Resources" and drawn.
TEST_F(OrbitaneOverlayClient, PackageWithoutImagesGetsTheDefaultOnes) {
  // The folders must be set before Init runs, because this test gives the client no resource
  // folder and so relies on the package's own.
  SetUpPackageDirs("curbwarden", "DEV");
  const std::string folder = std::string(GetPackageDir()) + "/Resources";
  Service().SetStreams({{1, "h264", "320x240", 0, false}});
  OrbitaneOverlay overlay;
  overlay.Init();
  OverlayImages images;
  // A separate object loads the images from disk, so a count of 15 proves that the files were
  // written.
  EXPECT_EQ(images.Load(folder), 15);
  Draw(overlay, "<LiveOSD timestamp=\"1\"><Text text=\"ParkingViolation 65\" x=\"320\" y=\"240\" /></LiveOSD>");
  const IndexPicture picture = DecodeVuchip5(Service().Submissions().back().pixels, 320, 240);
  EXPECT_GT(std::count(picture.index.begin(), picture.index.end(), 14), 100);  // digit and "min"
  overlay.Close();
}
