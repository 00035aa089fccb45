// The counting Diaser station over TCP: 16 counter slots read with "MA", set with "Mb" (kept in the settings
// file) and read back with "MB", the fault list with "MP", and the general requests. Lanes come from the
// analysis's configuration messages while it runs; presence states through State().UpdatePresence.
// Start and Stop belong to one controlling thread; the rest is safe from any thread.
#pragma once
#include <string>

#include "field/DiaserCState.h"
#include "field/DiaserStationChannel.h"

class DiaserCChannel : public DiaserStationChannel {
 public:
  // Loads the slot settings from the settings file.
  explicit DiaserCChannel(FieldChannelParams params);
  ~DiaserCChannel() override;
  DiaserCState& State() { return state_; }

 protected:
  std::string StationAnswer(const std::string& body) override;
  void OnConfiguration(IXML_Node* element) override;

 private:
  DiaserCState state_;
};

void StartDiaserCServerThread(const FieldChannelParams& params);
void StopDiaserCServerThread();
DiaserCChannel* RunningDiaserCChannel();
