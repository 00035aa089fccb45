#include "analysis/parking/CRef.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "analysis/parking/DetectorSeconds.h"
#include "analysis/parking/HistoryFolder.h"
#include "analysis/parking/ShapeLibraryFiles.h"
#include "analysis/parking/ShapeLibraryWriter.h"
#include "analysis/parking/ParkingTuning.h"
#include "foundation/Env.h"
#include "foundation/LogEvent.h"

// Library files in the cell folder, rewritten whole at every change:
//   "Dai2Cel.dat" (text, despite the name):
//     "nbFormes = %d\n" "nbLig = %d\n" "nbCol = %d\n" " pointG = (%d;%d)\n" (row; column) "formeId = %d\n"
//     then per shape, front first:
//     "  forme = %d\n" "  dtSec = %f\n"
//     "  creationTime = %04d/%02d/%02d %02d:%02d:%02d\n" "  lastAccesTime = %04d/%02d/%02d %02d:%02d:%02d\n"
//     then "crcBiblio = %08x\n": the 32-bit FNV-1a hash of the windows file written with it (libraries written
//     before it was added have no such line and are read on the size check alone).
//   "Dai2CelBiblio.txt" (binary, despite the name): per shape in the same order, nbLig x nbCol raw Fixed_t
//     values row by row, 4 bytes little-endian each; nothing else, so its size is nbFormes x nbLig x nbCol x 4.
// The pair is one commit: both are written to "<name>.tmp" and flushed, then the windows file and the index
// are renamed into place in that order. A save killed between the two renames leaves the new index as
// "Dai2Cel.dat.tmp" beside the new windows file; the next load sees its hash match and completes the
// commit. An index whose hash does not match its windows file is never used with it.

namespace {

const char* const kLogFile = "Sources/CRef";
const char* const kModule = "IP_PARKING";
constexpr const char* kIndexName = ShapeLibraryFiles::kIndexName;
constexpr const char* kWindowsName = ShapeLibraryFiles::kWindowsName;

SystemDateTime Now() {
  SystemDateTime now;
  GetSystemDateTime(&now);
  return now;
}

int64_t AbsSeconds(const SystemDateTime& a, const SystemDateTime& b) {
  const int64_t d = a.DiffSeconds(b);
  return d < 0 ? -d : d;
}

bool ReadDate(FILE* file, const char* format, SystemDateTime* t) {
  *t = SystemDateTime{};
  if (std::fscanf(file, format, &t->year, &t->month, &t->day, &t->hour, &t->minute, &t->second) != 6) return false;
  return t->month >= 1 && t->month <= 12 && t->day >= 1 && t->day <= 31 && t->hour >= 0 && t->hour < 24 &&
         t->minute >= 0 && t->minute < 60 && t->second >= 0 && t->second < 61;
}

constexpr uint32_t kHashStart = ShapeLibraryFiles::kHashStart;

// The hash of a whole file; false when it cannot be read.
bool HashFile(const std::string& path, uint32_t* hash) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char buffer[4096];
  uint32_t h = kHashStart;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) h = ShapeLibraryFiles::HashBytes(h, buffer, n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (ok) *hash = h;
  return ok;
}

// The "crcBiblio" line of an index file; false when the file or the line is missing.
bool ReadIndexHash(const std::string& path, uint32_t* hash) {
  FILE* file = std::fopen(path.c_str(), "rt");
  if (file == nullptr) return false;
  char line[128];
  bool found = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned value = 0;
    if (std::sscanf(line, "crcBiblio = %8x", &value) == 1) {
      *hash = value;
      found = true;
    }
  }
  std::fclose(file);
  return found;
}

// Appends the window's elements, row by row, 4 bytes little-endian each.
void AppendWindow(std::string* bytes, ICFenetre<Fixed_t>* window) {
  static_assert(sizeof(Fixed_t) == 4, "a Fixed_t is its 4-byte raw value");
  const int rows = window->GetNbRows();
  const int cols = window->GetNbCols();
  for (int i = 0; i < rows; ++i) {
    const Fixed_t* src = window->GetRows()[i];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The row in memory already is its file form.
    bytes->append(reinterpret_cast<const char*>(src), static_cast<size_t>(cols) * 4);
#else
    for (int j = 0; j < cols; ++j) {
      const uint32_t v = static_cast<uint32_t>(src[j].Raw());
      for (int b = 0; b < 4; ++b) bytes->push_back(static_cast<char>(static_cast<unsigned char>(v >> (8 * b))));
    }
#endif
  }
}

// printf onto the end of text; the index lines are short.
void Append(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* text, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) text->append(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

void AppendDate(std::string* text, const char* label, const SystemDateTime& t) {
  Append(text, "  %s = %04d/%02d/%02d %02d:%02d:%02d\n", label, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

bool ReadWindow(FILE* file, ICFenetre<Fixed_t>* window, uint32_t* hash) {
  const int rows = window->GetNbRows();
  const int cols = window->GetNbCols();
  std::vector<unsigned char> row(static_cast<size_t>(cols) * 4);
  for (int i = 0; i < rows; ++i) {
    if (std::fread(row.data(), 1, row.size(), file) != row.size()) return false;
    *hash = ShapeLibraryFiles::HashBytes(*hash, row.data(), row.size());
    Fixed_t* dst = window->GetRows()[i];
    for (int j = 0; j < cols; ++j) {
      uint32_t v = 0;
      for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(row[static_cast<size_t>(j) * 4 + b]) << (8 * b);
      dst[j] = Fixed_t(static_cast<int32_t>(v));
    }
  }
  return true;
}

void CloseFile(FILE** file) {
  if (*file != nullptr) std::fclose(*file);
  *file = nullptr;
}

}  // namespace

CRef::CRef(int /*cameraNumber*/, int laneId, int rows, int cols, int corrDet, int corrRef, int initPeriodSec,
           int pointRow, int pointCol, const char* folder, const HistoryTuning& history)
    : laneId_(laneId),
      rows_(rows),
      cols_(cols),
      highThreshold_(static_cast<float>(corrDet) / 100.0f),
      matchThreshold_(static_cast<float>(corrRef) / 100.0f),
      initPeriodSec_(initPeriodSec),
      minAgeSec_(history.histMinAgeSec),
      maxAgeSec_(static_cast<int64_t>(history.histMaxAgeDays) * 86400),
      folder_(folder != nullptr ? std::string(folder).substr(0, 255) : std::string()),
      pointRow_(pointRow),
      pointCol_(pointCol),
      saving_(history.saveHistorique) {
  nbFormeMax_ = kMinShapes;
  nbFormeMax_ = adjustMaxShapes(true);
  resetSec_ = DetectorSeconds();
}

CRef::~CRef() = default;

bool CRef::fits(CFenetre<Fixed_t>* window) const {
  // Every shape has the cell's size: the files are written (and checked) on that assumption.
  return window != nullptr && window->GetNbRows() == rows_ && window->GetNbCols() == cols_;
}

const CRefShape* CRef::getShape(int index) const {
  if (index < 0 || index >= getShapeCount()) return nullptr;
  return shapes_[static_cast<size_t>(index)].get();
}

bool CRef::match(CFenetre<Fixed_t>* window, float secondsToAdd) { return match(window, secondsToAdd, Now()); }

bool CRef::match(CFenetre<Fixed_t>* window, float secondsToAdd, const SystemDateTime& now) {
  if (!fits(window)) return false;
  if (shapes_.empty()) {
    learn(window, true, now);
    return true;
  }
  CRefShape* best = nullptr;
  float bestScore = -1.0f;
  bool anyHigh = false;
  // One shape (the common case) is met in one pass; more share the window's sums, taken once.
  const bool single = shapes_.size() == 1;
  if (!single) matchTarget_.Set(window);
  for (auto& shape : shapes_) {
    shape->score = single ? shape->window->Correlation(window) : matchTarget_.Correlation(shape->window.get());
    shape->matched = shape->score >= matchThreshold_;
    if (shape->score > bestScore) {
      bestScore = shape->score;
      best = shape.get();
    }
    if (shape->score >= highThreshold_) anyHigh = true;
  }
  if (best == nullptr || !best->matched) {
    learn(window, true, now);
    return true;
  }
  best->dtSec += secondsToAdd;
  best->lastAccesTime = now;
  const bool result = AbsSeconds(now, best->creationTime) <= minAgeSec_ && DetectorSeconds() - resetSec_ > initPeriodSec_;
  best->recent = result;
  // Close enough to count as known, not close enough to stand for it: it becomes a shape of its own.
  if (!anyHigh) learn(window, result, now);
  return result;
}

int CRef::learn(CFenetre<Fixed_t>* window, bool recent) { return learn(window, recent, Now()); }

int CRef::learn(CFenetre<Fixed_t>* window, bool recent, const SystemDateTime& now) {
  if (!fits(window)) return 1;
  const int rows = window->GetNbRows();
  const int cols = window->GetNbCols();
  std::unique_ptr<CRefShape> shape;
  if (getShapeCount() < nbFormeMax_) {
    shape = std::make_unique<CRefShape>();
    shape->window = std::make_unique<ICFenetre<Fixed_t>>();
  } else {
    shape = takeVictim(now);
    if (shape == nullptr) return 1;
  }
  shape->window->init(rows, cols);
  shape->window->Copy(0, 0, 0, 0, rows, cols, window);
  shape->dtSec = 0.0f;
  shape->lastAccesTime = now;
  shape->forme = formeId_;
  // A stored next id may be any int: wrap instead of overflowing.
  formeId_ = formeId_ < INT32_MAX ? formeId_ + 1 : 0;
  shape->matched = true;
  shape->score = 1.0f;
  shape->recent = recent;
  if (recent) {
    shape->creationTime = now;
  } else {
    // Back-dated so that it never counts as new.
    now.SubtractSeconds(minAgeSec_ + 1, &shape->creationTime);
  }
  shapes_.push_back(std::move(shape));
  if (saving_) save();
  return 1;
}

std::unique_ptr<CRefShape> CRef::takeVictim(const SystemDateTime& now) {
  const int n = getShapeCount();
  if (n == 0 || n < nbFormeMax_) return nullptr;
  // Bubble passes: the least recently accessed shape sinks to the back.
  for (int p = 0; p < n - 1; ++p) {
    bool exchanged = false;
    for (int j = p; j + 1 < n; ++j) {
      if (shapes_[j + 1]->lastAccesTime.DiffSeconds(shapes_[j]->lastAccesTime) > 0) {
        std::swap(shapes_[j], shapes_[j + 1]);
        exchanged = true;
      }
    }
    if (!exchanged) break;
  }
  int victim = n - 1;
  if (now.DiffSeconds(shapes_[victim]->lastAccesTime) <= maxAgeSec_) {
    // Among the least recently used, the one that has earned the least stop time; the back by default.
    float smallest = shapes_[victim]->dtSec;
    const int lowest = nbFormeMax_ - 9 > 0 ? nbFormeMax_ - 9 : 0;
    for (int pos = n - 2; pos >= lowest; --pos) {
      if (shapes_[pos]->dtSec < smallest) {
        smallest = shapes_[pos]->dtSec;
        victim = pos;
      }
    }
  }
  std::unique_ptr<CRefShape> out = std::move(shapes_[victim]);
  shapes_.erase(shapes_.begin() + victim);
  return out;
}

int CRef::purge() {
  if (++purgeCounter_ <= kPurgeCalls) return 1;
  purgeCounter_ = 0;
  const SystemDateTime now = Now();
  const size_t before = shapes_.size();
  for (size_t i = 0; i < shapes_.size();) {
    if (now.DiffSeconds(shapes_[i]->lastAccesTime) > maxAgeSec_) {
      shapes_.erase(shapes_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  if (shapes_.size() != before && saving_) save();
  return 1;
}

void CRef::restartClock(int64_t nowSec) { resetSec_ = nowSec; }

void CRef::reset() {
  resetSec_ = DetectorSeconds();
  initPeriodSec_ = 60;
}

int CRef::countRecent(int seconds) {
  if (shapes_.size() < 2) return 0;
  const SystemDateTime now = Now();
  int c = 0;
  for (const auto& shape : shapes_) {
    if (AbsSeconds(now, shape->creationTime) < seconds) ++c;
  }
  return c > 0 ? c - 1 : 0;
}

float CRef::fillPercent() const {
  if (nbFormeMax_ == 0) return 0.0f;
  return static_cast<float>(getShapeCount()) * 100.0f / static_cast<float>(nbFormeMax_);
}

bool CRef::readMemInfo() {
  // Read at every decision: free memory changes while the library lives.
  memTotal_ = -1;
  memFree_ = -1;
  FILE* file = std::fopen(Env::RootPath("/proc/meminfo").c_str(), "rt");
  if (file == nullptr) return false;
  char line[128];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // The figure follows the colon; reading after it (not at a fixed column) also copes with short lines.
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) continue;
    if (std::strncmp(line, "MemTotal:", 9) == 0) {
      memTotal_ = std::strtol(colon + 1, nullptr, 10);
    } else if (std::strncmp(line, "MemFree:", 8) == 0) {
      memFree_ = std::strtol(colon + 1, nullptr, 10);
    }
  }
  std::fclose(file);
  if (memTotal_ <= 0 || memFree_ < 0) return false;
  return memFree_ != 0;
}

int CRef::adjustMaxShapes(bool forced) {
  if (!readMemInfo()) return nbFormeMax_;
  const int old = nbFormeMax_;
  const int freeKb = static_cast<int>(memFree_);
  const int totalKb = static_cast<int>(memTotal_);
  if (memFree_ >= static_cast<long>(memTotal_ * 0.2)) {
    if (nbFormeMax_ < 96) {
      nbFormeMax_ += 5;
      if (nbFormeMax_ == kMaxShapes) {
        LogEvent(kLogFile, 1, "system", laneId_, kModule, LogTypeEvent, 0,
                 "nbFormeMax set to MAXIMUM value. Set nbFormeMax from %d to %d. freeMem[%d] totalMem[%d]", old,
                 nbFormeMax_, freeKb, totalKb);
      }
    }
  } else if (memFree_ < static_cast<long>(memTotal_ * 0.15)) {
    if (nbFormeMax_ != kMinShapes || forced) {
      LogEvent(kLogFile, 1, "system", laneId_, kModule, LogTypeEvent, 18,
               "Low free memory detected. Set nbFormeMax from %d to %d. freeMem[%d] totalMem[%d]", old, kMinShapes,
               freeKb, totalKb);
      nbFormeMax_ = kMinShapes;
    }
  } else if (nbFormeMax_ >= 15) {
    nbFormeMax_ -= 5;
  }
  return nbFormeMax_;
}

void CRef::saveIfEnabled() {
  if (saving_) save();
}

void CRef::save() {
  ShapeLibraryFiles files;
  files.folder = folder_;
  Append(&files.index, "nbFormes = %d\nnbLig = %d\nnbCol = %d\n pointG = (%d;%d)\nformeId = %d\n", getShapeCount(),
         rows_, cols_, pointRow_, pointCol_, formeId_);
  files.windows.reserve(shapes_.size() * static_cast<size_t>(rows_) * static_cast<size_t>(cols_) * 4);
  for (const auto& shape : shapes_) {
    Append(&files.index, "  forme = %d\n  dtSec = %f\n", shape->forme, static_cast<double>(shape->dtSec));
    AppendDate(&files.index, "creationTime", shape->creationTime);
    AppendDate(&files.index, "lastAccesTime", shape->lastAccesTime);
    AppendWindow(&files.windows, shape->window.get());
  }
  // The "crcBiblio" line: hashed and added where the files are written.
  files.hashLinePending = true;
  // The disk work leaves the capture thread when the analyzer has a writer.
  if (writer_ != nullptr) {
    writer_->Submit(std::move(files));
  } else {
    files.Write();
  }
}

void CRef::CompleteInterruptedSave() {
  const std::string indexPath = folder_ + kIndexName;
  const std::string windowsPath = folder_ + kWindowsName;
  const std::string indexTemp = HistoryFolder::TemporaryName(indexPath);
  uint32_t pending = 0, written = 0;
  if (ReadIndexHash(indexTemp, &pending) && HashFile(windowsPath, &written) && pending == written) {
    HistoryFolder::Commit(indexTemp, indexPath);
  }
  // Whatever else a save left behind is of no use.
  std::remove(indexTemp.c_str());
  std::remove(HistoryFolder::TemporaryName(windowsPath).c_str());
}

void CRef::Load(const int* rows, const int* cols) {
  if (!saving_ || rows == nullptr || cols == nullptr) return;
  // Read what the last save wrote, not what it replaces.
  if (writer_ != nullptr) writer_->WaitFor(folder_);
  CompleteInterruptedSave();
  const int32_t previousId = formeId_;
  std::string error;
  LoadFiles(*rows, *cols, &error);
  if (error.empty()) return;
  shapes_.clear();
  formeId_ = previousId;
  HistoryFolder::Recreate(folder_);
  LogLoadFailure(error);
}

void CRef::LoadFiles(int rows, int cols, std::string* error) {
  char text[512];
  FILE* index = std::fopen((folder_ + kIndexName).c_str(), "rt");
  FILE* windows = std::fopen((folder_ + kWindowsName).c_str(), "rb");
  if (index == nullptr || windows == nullptr) {
    CloseFile(&index);
    CloseFile(&windows);
    return;
  }
  int nbFormes = -1, nbLig = -1, nbCol = -1, gRow = -1, gCol = -1, formeId = -1;
  if (std::fscanf(index, "nbFormes = %d\n", &nbFormes) != 1) nbFormes = -1;
  if (std::fscanf(index, "nbLig = %d\n", &nbLig) != 1) nbLig = -1;
  if (std::fscanf(index, "nbCol = %d\n", &nbCol) != 1) nbCol = -1;
  if (std::fscanf(index, " pointG = (%d;%d)\n", &gRow, &gCol) != 2) gRow = gCol = -1;
  bool ok = true;
  if (gRow != pointRow_ || gCol != pointCol_) {
    std::snprintf(text, sizeof text,
                  "CRef::CRef::Load - ERROR: changment de masque (_phG.x(%d)!=%d || _phG.x(%d)!=%d)", pointRow_, gRow,
                  pointCol_, gCol);
    ok = false;
  }
  if (ok) {
    if (std::fscanf(index, "formeId = %d\n", &formeId) != 1) formeId = -1;
    if (nbFormes < 0 || nbLig != rows || nbCol != cols || formeId < 0) {
      std::snprintf(text, sizeof text,
                    "CRef::CRef::Load - ERROR: pb de lecture des caract\xe9ristique (nbFormes(%d)<0) || "
                    "nbLig(%d)!=corrSizeLig(%d) || nbCol(%d)!=corrSizeCol(%d) || formeId(%d)<0)",
                    nbFormes, nbLig, rows, nbCol, cols, formeId);
      ok = false;
    }
  }
  if (ok && (rows <= 0 || cols <= 0)) {
    std::snprintf(text, sizeof text, "CRef::CRef::Load - ERROR: cell path=%s", folder_.c_str());
    ok = false;
  }
  if (ok) {
    // The windows file must hold exactly the shapes the index names: a short file is not used.
    const int64_t expected = static_cast<int64_t>(nbFormes) * rows * cols * 4;
    const bool sized = std::fseek(windows, 0, SEEK_END) == 0 && std::ftell(windows) == expected &&
                       std::fseek(windows, 0, SEEK_SET) == 0;
    if (!sized) {
      std::snprintf(text, sizeof text, "CRef::CRef::Load - ERROR: cell path=%s", folder_.c_str());
      ok = false;
    }
  }
  if (ok) formeId_ = formeId;
  uint32_t hash = kHashStart;
  for (int k = 0; ok && k < nbFormes; ++k) {
    auto shape = std::make_unique<CRefShape>();
    if (std::fscanf(index, "  forme = %d\n", &shape->forme) != 1) {
      std::snprintf(text, sizeof text, "CRef::CRef::Load - ERROR: num\xe9ro de forme inconnue");
      ok = false;
      break;
    }
    bool fields = std::fscanf(index, "  dtSec = %f\n", &shape->dtSec) == 1 && std::isfinite(shape->dtSec) &&
                  ReadDate(index, "  creationTime = %04d/%02d/%02d %02d:%02d:%02d\n", &shape->creationTime) &&
                  ReadDate(index, "  lastAccesTime = %04d/%02d/%02d %02d:%02d:%02d\n", &shape->lastAccesTime);
    if (fields) {
      shape->window = std::make_unique<ICFenetre<Fixed_t>>();
      shape->window->init(rows, cols);
      fields = ReadWindow(windows, shape->window.get(), &hash);
    }
    if (!fields) {
      std::snprintf(text, sizeof text, "CRef::CRef::Load - ERROR: cell path=%s", folder_.c_str());
      ok = false;
      break;
    }
    shape->matched = false;
    shape->score = 0.0f;
    shape->recent = false;
    if (getShapeCount() >= nbFormeMax_) takeVictim(Now());
    shapes_.push_back(std::move(shape));
  }
  unsigned stored = 0;
  if (ok && std::fscanf(index, "crcBiblio = %8x\n", &stored) == 1 && stored != hash) {
    // The windows file is not the one this index was written with.
    std::snprintf(text, sizeof text, "CRef::CRef::Load - ERROR: cell path=%s", folder_.c_str());
    ok = false;
  }
  CloseFile(&index);
  CloseFile(&windows);
  if (!ok) {
    *error = text;
    return;
  }
  saveIfEnabled();
}

void CRef::LogLoadFailure(const std::string& error) {
  LogEvent(kLogFile, 1, "system", laneId_, kModule, LogTypeError, 0, "%s; library of %s starts empty",
           error.c_str(), folder_.c_str());
}
