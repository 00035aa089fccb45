// The backup archive reader as the backup service's pass and a restore take it: the input becomes an archive in
// the "Manual" folder, whose manifest copy is taken, which is read whole for pruning, then opened (extracted within
// small limits, its manifest parsed, its digests checked) and removed again. Nothing may crash, overrun, loop,
// pass its limits or leave its extraction behind.
// Input layout: the first byte chooses how the rest becomes the archive: even, the file as it is; odd, a tar
// stream that is gzipped here, so that mutations reach the tar headers through a valid compressed stream.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/BackupManager.h"
#include "foundation/FileOps.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& Root() {
  static const std::string root = [] {
    // In memory when the host has it: every removal of an extraction flushes its file system.
    char memory[] = "/dev/shm/backupfuzz-XXXXXX";
    char disk[] = "/tmp/backupfuzz-XXXXXX";
    const char* made = mkdtemp(memory);
    if (made == nullptr) made = mkdtemp(disk);
    Check(made != nullptr);
    return std::string(made);
  }();
  return root;
}

void RemoveRoot() { RemoveDirectoryTree(Root().c_str()); }

BackupManager& Manager() {
  static BackupManager* manager = [] {
    std::atexit(RemoveRoot);
    return new BackupManager(Root(), "ORBITANE", "020000000001", "KWX", "1.0");
  }();
  return *manager;
}

std::string Gzipped(const uint8_t* data, size_t size) {
  z_stream stream{};
  Check(deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(size)) + 32, '\0');
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  Check(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string folder = Root() + "/Manual";
  const std::string name = "BACKUP_f.tar.gz";
  const std::string archive = folder + "/" + name;
  BackupManager& manager = Manager();
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    if (data[0] & 1) {
      out << Gzipped(data + 1, size - 1);
    } else {
      out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
  }
  unlink((archive + ".xml").c_str());
  BackupExpansionLimits limits;
  limits.ceilingBytes = 4u << 20;
  limits.keepFreeBytes = 0;
  limits.manifestBytes = 64u << 10;
  limits.maxMembers = 512;
  // Also forgets what earlier inputs were found to be.
  manager.SetExpansionLimits(limits);
  manager.ExtractManifestCopies(kBackupManual);
  manager.ReadsBack(name, "Manual");
  {
    BackUpOperationState state;
    std::unique_ptr<BackupData> backup = manager.OpenBackUp(name, true, true, true, "Manual", &state);
    Check(backup != nullptr);
  }
  Check(!Exists(folder + "/BACKUP_f"));
  return 0;
}
