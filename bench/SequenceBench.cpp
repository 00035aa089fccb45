// Sequence files on disk: writing 704 x 576 grey frames as raw kind-0 records and as JPEG (flushed to storage at
// close), reading them back in order, GotoImage to random images, and replaying a recorded traffic scene through
// SequenceCamera into the analysis. MB/s and frames/s. The folder is SEQUENCE_BENCH_DIR, by default under build/.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "analysis/host/OEM_SDK.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "scenegen/SceneDescription.h"
#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneMask.h"
#include "sequence/FileRecApi.h"
#include "sequence/SequenceCamera.h"

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFrames = 200;

// An empty SEQUENCE_BENCH_DIR counts as unset. mkdir makes only the last part of the path, so its
// parents must exist; its result is not looked at, since a folder left by an earlier run is the
// usual case.
std::string BenchDir() {
  const char* dir = std::getenv("SEQUENCE_BENCH_DIR");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : SEQUENCE_BENCH_DEFAULT_DIR;
  mkdir(folder.c_str(), 0755);
  return folder;
}

// One fixed name per kind, so the write, sequential and random benchmarks of a kind replace and
// read the same file and must not run at the same time.
std::string FilePath(bool jpeg) { return BenchDir() + (jpeg ? "/bench-jpeg.seq" : "/bench-raw.seq"); }

// A textured grey frame that moves a little from one frame to the next, so that JPEG has work to do.
VN_OBJET2* Frame(int index) {
  VN_OBJET2* image = AllocateImage(kHeight, kWidth, 1, 0);
  unsigned char* p = ObjetData(image);
  uint32_t noise = 12345u + static_cast<uint32_t>(index);
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      // Unsigned arithmetic wraps by definition. The seed depends on the index alone, so a given
      // index yields the same picture in every run.
      noise = noise * 1103515245u + 12345u;
      // Tiles of 16 columns by 8 rows alternate between 60 and 140, and the top four noise bits
      // add 0 to 15, so values stay within 60 to 155 and fit a byte. The index shifts the rows: at
      // column 0 the first edge lies at row 8 for index 0 and at row 7 for index 1.
      p[r * kWidth + c] = static_cast<unsigned char>(((r + index) / 8 + c / 16) % 2 * 80 + 60 + (noise >> 28));
    }
  }
  return image;
}

// Writes kFrames frames; true on success. bytes gets the file size.
bool WriteFile(bool jpeg, const std::vector<VN_OBJET2*>& frames, int64_t* bytes) {
  const std::string path = FilePath(jpeg);
  std::remove(path.c_str());
  SystemDateTime t{2024, 3, 1, 10, 0, 0, 0};
  CFileRec* rec = FILEREC_API_Create(path.c_str(), &t);
  if (rec == nullptr) return false;
  if (jpeg) FILEREC_API_SetFileInfo(rec, 0, 3, "bench");
  bool ok = true;
  for (int i = 0; i < kFrames && ok; ++i) {
    SystemDateTime at{};
    // Stamps are counted from the start time, 200 ms apart: image 5 is at 10:00:01.000 and image
    // 199 at 10:00:39.800.
    t.AddMilliseconds(static_cast<uint32_t>(200 * i), &at);
    // Open, write and close belong together for each image, and the first step that fails ends the
    // loop. The modulo repeats the prepared pictures: with ten of them, image 23 is picture 3.
    ok = FILEREC_API_OpenImageOffset(rec, i, &at) &&
         FILEREC_API_WriteAndCompressImage(rec, frames[static_cast<size_t>(i) % frames.size()], jpeg ? 2 : 1) &&
         FILEREC_API_CloseImageOffset(rec);
  }
  // The close stands left of && so that it runs even after a failed image; the other way round the
  // file would stay open.
  ok = FILEREC_API_Close(rec) == 1 && ok;
  struct stat status;
  *bytes = stat(path.c_str(), &status) == 0 ? status.st_size : 0;
  return ok;
}

// Pictures are made ahead of the timed loop, so their synthesis is not measured. The caller owns
// them and hands them to FreeFrames.
std::vector<VN_OBJET2*> Frames() {
  std::vector<VN_OBJET2*> frames;
  for (int i = 0; i < 10; ++i) frames.push_back(Frame(i));
  return frames;
}

void FreeFrames(std::vector<VN_OBJET2*>* frames) {
  for (VN_OBJET2*& f : *frames) FreeObjet(&f);
}

void BM_SequenceWrite(benchmark::State& state) {
  const bool jpeg = state.range(0) != 0;
  TempRoot root;  // the event log of failures stays out of the host
  std::vector<VN_OBJET2*> frames = Frames();
  int64_t bytes = 0;
  for (auto _ : state) {
    if (!WriteFile(jpeg, frames, &bytes)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  // Reached after a failed write too, because the loop is left by break and not by return.
  FreeFrames(&frames);
  // bytes is the size of the finished file, so the JPEG rate counts compressed bytes. Compare the
  // two kinds by items per second, where one iteration stands for 200 images.
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetLabel(jpeg ? "jpeg" : "raw kind 0");
}
// Real time, because waiting for storage uses no CPU time and would otherwise be missing from the
// figures.
BENCHMARK(BM_SequenceWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes the benchmark's file of the kind before a reading benchmark; false when that failed.
bool PrepareFile(bool jpeg, int64_t* bytes) {
  std::vector<VN_OBJET2*> frames = Frames();
  const bool written = WriteFile(jpeg, frames, bytes);
  FreeFrames(&frames);
  return written;
}

void BM_SequenceReadSequential(benchmark::State& state) {
  const bool jpeg = state.range(0) != 0;
  TempRoot root;
  int64_t bytes = 0;
  if (!PrepareFile(jpeg, &bytes)) {
    state.SkipWithError("write failed");
    return;
  }
  for (auto _ : state) {
    // Opened and closed in every iteration, so both are part of the measured time, spread over 200
    // images.
    CFileRec* rec = FILEREC_API_Open(FilePath(jpeg).c_str());
    for (int i = 0; rec != nullptr && i < kFrames; ++i) {
      FILEREC_API_GotoImage(rec, i);
      VN_OBJET2* image = FILEREC_API_GetImage(rec);
      benchmark::DoNotOptimize(image);
      FreeObjet(&image);
    }
    FILEREC_API_Close(rec);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetLabel(jpeg ? "jpeg" : "raw kind 0");
}
BENCHMARK(BM_SequenceReadSequential)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SequenceGotoRandom(benchmark::State& state) {
  const bool jpeg = state.range(0) != 0;
  TempRoot root;
  int64_t bytes = 0;
  // The file is opened once, before timing starts, so an iteration costs one jump and one image.
  CFileRec* rec = PrepareFile(jpeg, &bytes) ? FILEREC_API_Open(FilePath(jpeg).c_str()) : nullptr;
  if (rec == nullptr) {
    state.SkipWithError("no file");
    return;
  }
  // The fixed seed gives raw and JPEG runs the same order of images.
  std::mt19937 random(5);
  for (auto _ : state) {
    FILEREC_API_GotoImage(rec, std::uniform_int_distribution<int>(0, kFrames - 1)(random));
    VN_OBJET2* image = FILEREC_API_GetImage(rec);
    benchmark::DoNotOptimize(image);
    FreeObjet(&image);
  }
  FILEREC_API_Close(rec);
  // An iteration reads a single image, so the file size is divided by 200; for JPEG this is an
  // average, as image sizes differ.
  state.SetBytesProcessed(state.iterations() * (bytes / kFrames));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(jpeg ? "jpeg" : "raw kind 0");
}
BENCHMARK(BM_SequenceGotoRandom)->Arg(0)->Arg(1)->UseRealTime();

// The fps of 5 matches the rate given to SequenceCamera below. The first vehicle's stop_for of 40
// exceeds its lane's threshold of 20; the second has no stop.
const char* kScene =
    "scene seed=11 fps=5 duration=100 start=20260312080000000\n"
    "camera horizon=60 distance_scale=6000 lateral_scale=0.1\n"
    "road near=16 far=120 segments=12\n"
    "surface brightness=105 texture=3 noise=2\n"
    "lighting drift=0 period=600\n"
    "system_lane on\n"
    "lane id=1 width=3.5 direction=APPROACHING incident=ParkingViolation threshold=20\n"
    "lane id=2 width=3.5 direction=APPROACHING incident=ParkingViolation threshold=20\n"
    "vehicle lane=1 enter=20 speed=12 stop_at=30 stop_for=40 decel=3 accel=2 look=dark\n"
    "vehicle lane=2 enter=30 speed=15 look=textured\n";

void Discard(const char*) {}

// Frames per second of a recorded scene played through SequenceCamera into the analysis (UYVY, 320 x 240).
void BM_SequenceReplayThroughAnalysis(benchmark::State& state) {
  SceneDescription scene;
  std::string error;
  if (!ParseScene(kScene, &scene, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  SceneGenerator generator(scene);
  TempRoot root;
  ManualTimeSource clock(generator.FrameEpochNs(0));
  // Declared after the clock it points to, so it is destroyed first.
  ScopedClock scoped(&clock);
  SetUpPackageDirs("curbwarden", "BENCH");
  const std::string folder = GetLocalDataDir();
  MakeDirs(folder.c_str());
  const std::string mask = SceneMask(scene).Text();
  for (const char* name : {"/masque.xml", "/masque.ok.xml"}) {
    FILE* f = std::fopen((folder + name).c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(mask.data(), 1, mask.size(), f);
      std::fclose(f);
    }
  }
  const std::string path = BenchDir() + "/bench-scene.seq";
  std::remove(path.c_str());
  SystemDateTime t0 = generator.FrameDateTime(0);
  CFileRec* rec = FILEREC_API_Create(path.c_str(), &t0);
  std::vector<uint8_t> uyvy;
  for (int frame = 0; rec != nullptr && frame < generator.FrameCount(); ++frame) {
    generator.RenderUyvy(frame, &uyvy);
    VN_OBJET2* image = AllocateImage(kSceneFrameHeight, kSceneFrameWidth, 2, 0);
    // Copies as many bytes as the image holds, so the rendered frame must be at least that long:
    // 320 x 240 at two bytes a pixel is 153600.
    std::memcpy(ObjetData(image), uyvy.data(), image->length);
    SystemDateTime t = generator.FrameDateTime(frame);
    FILEREC_API_OpenImageOffset(rec, frame, &t);
    FILEREC_API_WriteImage(rec, image);
    FILEREC_API_CloseImageOffset(rec);
    FreeObjet(&image);
  }
  // The recording is closed before SequenceCamera is given the same path.
  FILEREC_API_Close(rec);
  SequenceCamera camera(5.0f, path.c_str());
  OemSdkContext* instance = nullptr;
  if (OemSdk_Init("BENCH", camera.GetWidth(), camera.GetHeight(), 422, 10, Discard, &instance) != 0) {
    state.SkipWithError("no analysis instance");
    return;
  }
  OemSdk_SetImageInfo(instance, generator.Stamp(0).c_str());
  // The manual clock is moved on by one period at a time until a frame is due, so no real waiting
  // enters the timing and the result is processing speed, not playback speed.
  for (auto _ : state) {
    while (camera.HasNewFrame() != 1) clock.AdvanceMs(camera.PeriodMs());
    // The stamp follows the image the camera is at, not a count of iterations, so picture and time
    // stay paired.
    OemSdk_ProcessFrame(instance, camera.GetFrame(), generator.Stamp(camera.CurrentImage()).c_str(), 0.5f, 0.5f,
                        -1.0f, -1.0f, -1.0f, -1.0f, 0, 0, 0, 0);
  }
  OemSdk_Free(instance);
  camera.Release();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SequenceReplayThroughAnalysis)->Iterations(400)->UseRealTime();

}  // namespace
