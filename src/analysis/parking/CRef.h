// CRef: one lane cell's bounded library of known appearances (shapes), matched by correlation.
// An unknown appearance, or one learnt moments ago, counts as a stop; the library can live on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SystemDateTime.h"
#include "imaging/FixedCorrelationTarget.h"
#include "imaging/ICFenetre.h"

struct HistoryTuning;
class ShapeLibraryWriter;

// One learnt appearance.
struct CRefShape {
  int32_t forme = 0;  // id given when learnt
  float dtSec = 0.0f;  // stop seconds accumulated by its matches
  SystemDateTime creationTime{};
  SystemDateTime lastAccesTime{};
  std::unique_ptr<ICFenetre<Fixed_t>> window;
  bool matched = false;
  float score = 0.0f;
  bool recent = false;  // the last decision about it counted as a stop
};

class CRef {
 public:
  static constexpr int kMinShapes = 10;
  static constexpr int kMaxShapes = 100;
  // Calls of purge between two purges (about 12 hours at one update per second).
  static constexpr int kPurgeCalls = 43200;

  CRef(int cameraNumber, int laneId, int rows, int cols, int corrDet, int corrRef, int initPeriodSec, int pointRow,
       int pointCol, const char* folder, const HistoryTuning& history);
  ~CRef();
  CRef(const CRef&) = delete;
  CRef& operator=(const CRef&) = delete;

  // Compares the appearance with every shape; true when it counts as a stop (unknown, or known but new).
  // A window of another size than the library's is ignored (false).
  bool match(CFenetre<Fixed_t>* window, float secondsToAdd);
  // match as if called at now (a match worked out later than it was asked for).
  bool match(CFenetre<Fixed_t>* window, float secondsToAdd, const SystemDateTime& now);
  // Stores the appearance as a shape (reusing a victim when full); saves when saving is on. 1.
  int learn(CFenetre<Fixed_t>* window, bool recent);
  int learn(CFenetre<Fixed_t>* window, bool recent, const SystemDateTime& now);
  // Drops shapes unused for longer than the maximum age, every kPurgeCalls + 1 calls. 1.
  int purge();
  // Restarts the 60 s init period; the shapes stay.
  void reset();
  // Takes nowSec (DetectorSeconds read by the caller: a lane restarts all its cells at one instant) as the start
  // of the init period it already has (the construction time otherwise).
  void restartClock(int64_t nowSec);
  // Shapes created less than seconds ago, minus one; 0 for fewer than two shapes.
  int countRecent(int seconds);
  // Moves the shape limit with the free memory; returns the new limit.
  int adjustMaxShapes(bool forced);
  int getMaxShapes() const { return nbFormeMax_; }
  float fillPercent() const;
  // Rewrites both library files (through the writer when one is set, else at once).
  void save();
  void saveIfEnabled();
  // Hands every later save to writer (null: saves write at once); the writer must outlive the library.
  void setWriter(ShapeLibraryWriter* writer) { writer_ = writer; }
  // Reads the library back from its folder (saving on only), first completing a save that was killed between
  // its two renames. A bad or short file, or a pair that does not belong together, leaves it empty and the
  // folder wiped.
  void Load(const int* rows, const int* cols);

  int getShapeCount() const { return static_cast<int>(shapes_.size()); }
  // Shape at a list position (0 = front), null when out of range.
  const CRefShape* getShape(int index) const;
  int getNextId() const { return formeId_; }

 private:
  // True for a window of the library's rows and columns.
  bool fits(CFenetre<Fixed_t>* window) const;
  // Reads MemTotal and MemFree; false when the figures are missing or MemFree is 0.
  bool readMemInfo();
  // Reorders the list and unlinks the shape to replace; only when the list is full.
  std::unique_ptr<CRefShape> takeVictim(const SystemDateTime& now);
  // Renames a pending index over the old one when it was written with the windows file in place; removes
  // every other leftover temporary.
  void CompleteInterruptedSave();
  // The load proper; sets error to a text naming what was wrong.
  void LoadFiles(int rows, int cols, std::string* error);
  void LogLoadFailure(const std::string& error);

  int32_t laneId_;
  int rows_;
  int cols_;
  float highThreshold_;
  float matchThreshold_;
  int initPeriodSec_;
  int minAgeSec_;
  int64_t maxAgeSec_;
  // Start of the init period in DetectorSeconds: the period counts the seconds that pass, so a date-time set back
  // does not start it again. Shape ages are differences of the date-times the library keeps in its files.
  int64_t resetSec_ = 0;
  int purgeCounter_ = 0;
  int nbFormeMax_ = kMinShapes;
  long memTotal_ = -1;
  long memFree_ = -1;
  std::string folder_;
  int pointRow_;
  int pointCol_;
  bool saving_;
  std::vector<std::unique_ptr<CRefShape>> shapes_;  // front first
  int32_t formeId_ = 0;
  ShapeLibraryWriter* writer_ = nullptr;
  FixedCorrelationTarget matchTarget_;  // the window being matched, its sums taken once for every shape
};
