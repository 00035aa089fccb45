// API settings of the settings store: camera list (API\CONFIGURATION), supervision servers (API\CONFIGSERVEURS)
// and the API\SYSTEM and API\LIVE switches; every getter writes its default back when the entry is missing.
#pragma once

#include <string>
#include <vector>

class CCameraList {
 public:
  static constexpr int kMaxCameras = 1024;
  static constexpr int kNoSlot = 100000;  // identifiers run from 1 to 100000; this value marks an empty slot

  CCameraList();
  // nbCamera (1, 1..1024), then camera%d of each index (index + 1, 1..100000). Always true.
  bool Load();
  bool Save() const;

  int GetNbCamera() const { return nbCamera_; }
  // The identifier of an index, or kNoSlot when out of range.
  int IdentifierAt(int index) const;
  // The index of an identifier, or kNoSlot when unknown.
  int IndexOf(int identifier) const;

 private:
  int nbCamera_ = 0;
  std::vector<int> identifierToIndex_;
  std::vector<int> indexToIdentifier_;
};

class CServerList {
 public:
  static constexpr int kMaxServers = 256;
  struct Server {
    int id = 0;
    std::string name;
  };

  // superviseThisComputer (no), nbServers (0, 0..256), idServer%d (index + 1, 0..255), nameServer%d. True.
  bool Load();
  bool Save() const;

  bool GetSuperviseThisComputer() const { return superviseThisComputer_; }
  int GetNbServers() const { return nbServers_; }
  // The entry at index, null out of range.
  const Server* GetServer(int index) const { return index >= 0 && index < kMaxServers ? &servers_[index] : nullptr; }

 private:
  bool superviseThisComputer_ = false;
  int nbServers_ = 0;
  Server servers_[kMaxServers];
};

class CApiSettings {
 public:
  // Loads the server list and the SYSTEM and LIVE entries (not the camera list). Always true.
  bool Load();
  bool LoadSystem();
  bool LoadLive();

  CCameraList& Cameras() { return cameras_; }
  const CServerList& Servers() const { return servers_; }
  bool GetOptimiseMediaCpu() const { return optimiseMediaCpu_; }
  int GetStatusErrSec() const { return statusErrSec_; }
  int GetConfigReqSec() const { return configReqSec_; }
  bool GetAutoMsgRequest() const { return autoMsgRequest_; }
  bool GetLissageImageLive() const { return lissageImageLive_; }
  bool GetStrechImageLive() const { return strechImageLive_; }
  bool GetDisplayTimings() const { return displayTimings_; }

 private:
  CCameraList cameras_;
  CServerList servers_;
  bool optimiseMediaCpu_ = false;
  int statusErrSec_ = 0;
  int configReqSec_ = 0;
  bool autoMsgRequest_ = false;
  bool lissageImageLive_ = false;
  bool strechImageLive_ = false;
  bool displayTimings_ = false;
};
