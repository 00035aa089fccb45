// The mask files of the file lists, as the PTZ preset manager lists them from the mask folder. Any thread.
#pragma once

#include <vector>

#include "messaging/FileSources.h"

class PTZPresetManager;

class PresetMaskFileList : public IVnxMaskFileList {
 public:
  explicit PresetMaskFileList(PTZPresetManager* presets) : presets_(presets) {}
  std::vector<VnxMaskFile> ListMaskFiles() override;

 private:
  PTZPresetManager* presets_;
};
