/*
 * Answers the requests of a Diaser station by their second character: C gives the lane
 * configuration, P the faults and D the measures of one lane kind. Configuration messages fill
 * state_, and the answers are read from it.
 */
#include "field/DiaserAChannel.h"

#include "field/ChannelSlot.h"
#include "field/DiaserFrame.h"
#include "foundation/IXML_Node.h"

namespace {
const DiaserStationTexts kTexts = {"DiaserA", "DIASER", "DIAS#ACTNG", "diaser", "Diaser Comm"};
ChannelSlot<DiaserAChannel> running;
}  // namespace

DiaserAChannel::DiaserAChannel(FieldChannelParams params) : DiaserStationChannel(std::move(params), kTexts) {}

// Stops the station while state_ and the overrides of this class still exist, since the base
// class's destructor runs after they are gone.
DiaserAChannel::~DiaserAChannel() { Stop(); }

void DiaserAChannel::OnConfiguration(IXML_Node* element) { state_.SetLanes(element->GetChildByName("Lanes")); }

std::string DiaserAChannel::StationAnswer(const std::string& body) {
  // A body too short for a letter yields '\0', which matches no request and ends in the letter
  // error.
  char letter = body.size() > 1 ? body[1] : '\0';
  if (letter == 'C') return "MC" + state_.GetLanesText();
  if (letter == 'P') return "MP" + state_.GetFaultText();
  if (letter == 'D') {
    char kind = body.size() > 2 ? body[2] : '\0';
    if (kind != 'A' && kind != 'B') return Diaser::kParameterError;
    return std::string("MD") + kind + state_.GetMeasureText(kind);
  }
  return Diaser::kLetterError;
}

void StartDiaserAServerThread(const FieldChannelParams& params) { running.Start(params); }
void StopDiaserAServerThread() { running.Stop(); }
DiaserAChannel* RunningDiaserAChannel() { return running.Get(); }
