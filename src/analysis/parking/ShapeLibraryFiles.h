// ShapeLibraryFiles: the bytes of one saved cell library (its index and windows files, composed by CRef; format
// beside CRef::save) and the one routine that commits them to the cell folder. Plain data, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ShapeLibraryFiles {
  // The two files, after the folder.
  static constexpr const char* kIndexName = "/Dai2Cel.dat";
  static constexpr const char* kWindowsName = "/Dai2CelBiblio.txt";

  std::string folder;   // the cell folder, without a trailing '/'
  std::string index;    // contents of "Dai2Cel.dat"
  std::string windows;  // contents of "Dai2CelBiblio.txt"
  // The index still lacks its last line, "crcBiblio = %08x\n" with the hash of windows: Write adds it, so that
  // hashing a large library is the writer's work, not its composer's.
  bool hashLinePending = false;
  static constexpr size_t kHashLineSize = 21;  // "crcBiblio = " and eight hex digits and a newline

  // The library files' 32-bit FNV-1a hash: HashBytes(kHashStart, ...) over a whole file, continued piece by piece.
  static constexpr uint32_t kHashStart = 2166136261u;
  static uint32_t HashBytes(uint32_t hash, const unsigned char* bytes, size_t n);

  // Bytes held, for the bound of a queue of saves.
  size_t Size() const { return folder.size() + index.size() + windows.size() + (hashLinePending ? kHashLineSize : 0); }
  // Writes both files to "<name>.tmp", then renames the windows file and the index into place in that order, so
  // that an index never names more shapes than the windows file beside it. Nothing is written when both files
  // already hold these bytes. False (old files kept, temporaries removed) when a file cannot be written; the
  // index temporary is also removed when the windows commit fails.
  bool Write() const;

 private:
  // Write, with these bytes for the index.
  bool Commit(const std::string& indexBytes) const;
};
