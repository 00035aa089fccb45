// The shape shared by the Diaser stations over TCP: start and stop with their log lines, the configuration
// request to the analysis, a router consumer for "Config" and "Mask" while running, and the framing, class and
// general requests before the station's own 'M' requests. Start and Stop belong to one controlling thread.
#pragma once
#include <string>

#include "field/DiaserGeneralRequests.h"
#include "field/FieldChannelParams.h"
#include "field/FieldServerChannel.h"
#include "messaging/IVnxMessageConsumer.h"

// Words of one station: "DiaserA", "DIASER", "DIAS#ACTNG", "diaser" and the like.
struct DiaserStationTexts {
  const char* module;          // log module and service name
  const char* requestSource;   // "source" of the configuration request
  const char* stationText;     // identification text
  const char* loopName;        // console name of the service loop ("diaser", "diaserC")
  const char* commName;        // console name of a connection ("Diaser Comm", "DiaserC Comm")
};

class DiaserStationChannel : public IVnxMessageConsumer {
 public:
  DiaserStationChannel(FieldChannelParams params, const DiaserStationTexts& texts);
  ~DiaserStationChannel() override;
  DiaserStationChannel(const DiaserStationChannel&) = delete;
  DiaserStationChannel& operator=(const DiaserStationChannel&) = delete;

  void Start();
  // Also called by the derived destructor, so that no thread runs into a destroyed station.
  void Stop();
  int BoundPort() const { return server_.BoundPort(); }
  FieldServerChannel& Server() { return server_; }
  bool ClockSet() const { return general_.ClockSet(); }

  // One request block to its one answer frame.
  std::string ProcessFrame(const std::string& block);
  void OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) override;

 protected:
  // Answer body of a station request (body[0] 'M').
  virtual std::string StationAnswer(const std::string& body) = 0;
  // A configuration element that holds "Lanes".
  virtual void OnConfiguration(IXML_Node* element) = 0;

 private:
  FieldChannelParams params_;
  DiaserStationTexts texts_;
  DiaserGeneralRequests general_;
  FieldServerChannel server_;
  bool running_ = false;
};
