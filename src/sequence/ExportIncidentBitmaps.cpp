// Incident bitmap export over any recorder.
#include "sequence/ExportIncidentBitmaps.h"

#include <memory>
#include <string>

#include "foundation/CBasicPath.h"
#include "foundation/CSystemDebug.h"
#include "foundation/FileOps.h"
#include "foundation/IncidentType.h"

namespace {

// A type without a name falls back to its number in decimal, so the folder name still tells the
// types apart.
std::string TypeName(int type) {
  const char* name = IncidentTypeFrenchName(type);
  return name != nullptr ? std::string(name) : std::to_string(type);
}

// Saves the image as it is stored (8 or 24 bits per pixel); a record without size is skipped.
void SaveImage(VN_OBJET2* image, const std::string& path) {
  if (image->height > 0 && image->width > 0) {
    // The depth is derived from the data length: 1216512 bytes at 576 x 704 give 1216512 * 8 /
    // 405504 = 24 bits. The 64-bit arithmetic keeps the products from overflowing.
    const uint64_t bits = static_cast<uint64_t>(image->length) * 8 /
                          (static_cast<uint64_t>(image->height) * static_cast<uint64_t>(image->width));
    ICBitmap* bitmap = CBITMAP_CreateBitmap(image->height, image->width, static_cast<int>(bits), ObjetData(image));
    if (bitmap != nullptr) {
      bitmap->SaveBmp(path.c_str());
      FreeBitmap(bitmap);
    }
  }
  // Reached on every normal path, even when nothing was saved: this function takes over the image,
  // and the caller must not use it afterwards.
  FreeObjet(&image);
}

// Goes to the time and saves the image there; false when the move or the image failed.
bool SaveAt(CFileRec* recorder, const SystemDateTime& time, const std::string& path) {
  if (!recorder->GotoImageByTime(&time)) return false;
  VN_OBJET2* image = recorder->GetImage();
  if (image == nullptr) return false;
  SaveImage(image, path);
  return true;
}

}  // namespace

void ExportIncidentBitmaps(CFileRec* recorder) {
  // The recorder is called directly here, without taking its mutex.
  if (recorder == nullptr || !CSystemDebug().IsSystemDebug()) return;
  int count = 0;
  int reports = 0;
  if (!recorder->FileGetNbrIncidents(&count, &reports)) return;
  std::string workRoot;
  try {
    std::unique_ptr<CBasicPath> paths(new CBasicPath(nullptr));
    workRoot = paths->GetWorkRoot();
  } catch (...) {
    return;
  }
  const std::string exportFolder = workRoot + "/BmpAlarmes";
  CreateDirectoryPath(exportFolder.c_str());
  for (int i = 0; i < count; ++i) {
    int camera = 0, lane = 0, type = 0, row = 0, column = 0, height = 0, width = 0;
    uint8_t open = 0;
    SystemDateTime begin{}, event{}, end{};
    char text[kFileRecIncidentTextSize] = {};
    if (!recorder->FileGetIncidents(i, &camera, &lane, &type, &open, &begin, &event, &end, &row, &column, &height,
                                    &width, text)) {
      // An incident that cannot be read is left out and the loop goes on with the next one.
      continue;
    }
    char name[512];
    // Built from the event time, camera, lane and type, so two incidents equal in all of these
    // share a folder. snprintf cuts the name at 511 characters.
    std::snprintf(name, sizeof name, "%04d_%02d_%02d_%02d_%02d_%02d_C%d_L%d_%s", event.year, event.month, event.day,
                  event.hour, event.minute, event.second, camera, lane, TypeName(type).c_str());
    const std::string folder = exportFolder + "/" + name;
    CreateDirectoryPath(folder.c_str());
    SystemDateTime before{};
    SystemDateTime after{};
    // Both times count from the begin, not the event: a begin of 14:07:02 gives 14:06:57 and
    // 14:07:07.
    begin.SubtractSeconds(5, &before);
    begin.AddSeconds(5, &after);
    // The three results are ignored on purpose of independence: a time that cannot be reached
    // costs its own bitmap only.
    SaveAt(recorder, before, folder + "/" + name + "_TimeEvtM5.bmp");
    SaveAt(recorder, after, folder + "/" + name + "_TimeEvtP5.bmp");
    SaveAt(recorder, event, folder + "/" + name + "_TimeInc.bmp");
  }
}
