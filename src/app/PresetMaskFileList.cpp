/*
 * Copies the preset manager's mask file entries into the message type; a null manager or a failed
 * listing gives an empty list.
 */
#include "app/PresetMaskFileList.h"

#include "camera/PTZPresetManager.h"

std::vector<VnxMaskFile> PresetMaskFileList::ListMaskFiles() {
  std::vector<VnxMaskFile> files;
  std::vector<MaskFileInfo> found;
  if (presets_ == nullptr || !presets_->ListMaskFiles(found)) return files;
  for (const MaskFileInfo& info : found) {
    VnxMaskFile file;
    file.name = info.name;
    file.sizeMB = static_cast<float>(info.sizeMB);
    files.push_back(file);
  }
  return files;
}
