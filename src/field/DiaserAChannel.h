// The loop-and-queue Diaser station over TCP: answers identification, time, lane configuration, measure and
// fault requests of one client at a time. The station learns its lanes from the analysis's configuration
// messages while it runs; measures arrive through State().AddMeasures. Start and Stop belong to one
// controlling thread; the rest is safe from any thread.
#pragma once
#include <string>

#include "field/DiaserAState.h"
#include "field/DiaserStationChannel.h"

class DiaserAChannel : public DiaserStationChannel {
 public:
  explicit DiaserAChannel(FieldChannelParams params);
  ~DiaserAChannel() override;
  DiaserAState& State() { return state_; }

 protected:
  std::string StationAnswer(const std::string& body) override;
  void OnConfiguration(IXML_Node* element) override;

 private:
  DiaserAState state_;
};

// The process's one DiaserA channel: the starter starts its loops, the stopper stops and joins them. Neither is
// called by the application; tests and tools start the channel.
void StartDiaserAServerThread(const FieldChannelParams& params);
void StopDiaserAServerThread();
// The running channel, null while stopped.
DiaserAChannel* RunningDiaserAChannel();
