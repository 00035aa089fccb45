// ICTiList collects the loadable image-processing modules ("IP_*.so") of the installation's Bin folder,
// at most 32. On this platform no library loads, so a list is always empty.
#pragma once

#include <memory>
#include <vector>

class CBasicPath;
class ICTi;

class CTiList {
 public:
  virtual ~CTiList() = default;
  virtual int GetNbModules() = 0;
  virtual ICTi* GetModule(int index) = 0;
};

class ICTiList : public CTiList {
 public:
  static constexpr int kMaxModules = 32;

  // Throws what the folder set throws.
  ICTiList();
  ~ICTiList() override;
  ICTiList(const ICTiList&) = delete;
  ICTiList& operator=(const ICTiList&) = delete;

  int GetNbModules() override;
  // Null for an index outside the list.
  ICTi* GetModule(int index) override;

 private:
  std::unique_ptr<CBasicPath> folders_;
  std::vector<std::unique_ptr<ICTi>> modules_;
};

// A new list, or null when building it fails.
ICTiList* CreateTiList();
// Deletes the list (null accepted); 1.
int FreeTiList(ICTiList* list);
