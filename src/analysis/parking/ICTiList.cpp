/*
 * Searches the Bin folder once, during construction, and keeps the modules that load. The list
 * does not change afterwards, so an index keeps its meaning. GetModule lends pointers that the
 * list owns; they end when FreeTiList deletes it.
 */
#include "analysis/parking/ICTiList.h"

#include <string>

#include "analysis/parking/ICTi.h"
#include "foundation/CBasicPath.h"
#include "foundation/FileEnumerator.h"

ICTiList::ICTiList() {
  CBasicPath* built = nullptr;
  folders_ = std::make_unique<CBasicPath>(&built);
  const std::string folder = folders_->GetBinDir();
  const std::string searchText = folder + "/IP_*.so";
  char name[ICTi::kNameLength] = {};
  // Closes the search on each way out of the constructor, also when building a module throws.
  struct SearchCloser {
    void operator()(FileSearch* search) const { FindFileClose(search); }
  };
  std::unique_ptr<FileSearch, SearchCloser> search(FindFileFirst(searchText.c_str(), name, sizeof(name)));
  if (!search) return;
  bool found = name[0] != '\0';
  while (found) {
    auto module = std::make_unique<ICTi>(folder.c_str(), name);
    // A module that did not load, or that comes after the 32nd kept one, is destroyed at the end
    // of this pass.
    if (module->IsLoaded() && static_cast<int>(modules_.size()) < kMaxModules) modules_.push_back(std::move(module));
    found = FindFileNext(search.get(), name, sizeof(name));
  }
}

ICTiList::~ICTiList() {
  modules_.clear();
  folders_.reset();
}

int ICTiList::GetNbModules() { return static_cast<int>(modules_.size()); }

ICTi* ICTiList::GetModule(int index) {
  if (index < 0 || index >= static_cast<int>(modules_.size())) return nullptr;
  return modules_[index].get();
}

ICTiList* CreateTiList() {
  try {
    return new ICTiList();
  } catch (...) {
    return nullptr;
  }
}

int FreeTiList(ICTiList* list) {
  delete list;
  return 1;
}
