/*
 * Answers the requests of a second kind of Diaser station: A reads the counters, P the faults, B
 * one setting slot, and b stores a slot. The letters are case-sensitive, so B and b differ. state_
 * does the work, and this class checks the request and maps its results to answers or error codes.
 */
#include "field/DiaserCChannel.h"

#include "field/ChannelSlot.h"
#include "field/DiaserFrame.h"
#include "foundation/IXML_Node.h"

namespace {
const DiaserStationTexts kTexts = {"DiaserC", "DIASERC", "DIAS#CCT P", "diaserC", "DiaserC Comm"};
ChannelSlot<DiaserCChannel> running;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

DiaserCChannel::DiaserCChannel(FieldChannelParams params) : DiaserStationChannel(std::move(params), kTexts) {
  // Loaded in the constructor, so the state is in place before Start can let a request in.
  state_.Load();
}

DiaserCChannel::~DiaserCChannel() { Stop(); }

void DiaserCChannel::OnConfiguration(IXML_Node* element) {
  IXML_Node* geometry = element->GetChildByName("Geometry");
  // Without a Geometry element the height stays -1; an element lacking the attribute gives 0, so
  // SetLanes can tell the two apart.
  int cameraHeight = -1;
  if (geometry != nullptr)
    cameraHeight = geometry->GetAttributeStringRef("CameraHeight") != nullptr ? geometry->GetAttributeInt("CameraHeight") : 0;
  state_.SetLanes(element->GetChildByName("Lanes"), cameraHeight);
}

std::string DiaserCChannel::StationAnswer(const std::string& body) {
  char letter = body.size() > 1 ? body[1] : '\0';
  if (letter == 'A') return "MA" + state_.GetCountersText();
  if (letter == 'P') return "MP" + state_.GetFaultText();
  if (letter == 'B') {
    // Slots are asked for by their decimal number 00 to 15.
    if (body.size() != 4 || !IsDigit(body[2]) || !IsDigit(body[3])) return Diaser::kParameterError;
    // The digits '0' and '7' give slot 7; a number from kSlots up is well formed but names no
    // slot.
    int slot = 10 * (body[2] - '0') + (body[3] - '0');
    if (slot >= DiaserCState::kSlots) return Diaser::kNoSuchItem;
    return "MB" + state_.GetSettingText(slot);
  }
  if (letter == 'b') {
    // The letter matched, so the body has at least two characters and substr(2) cannot throw; it
    // may be empty.
    switch (state_.SetCounterSlot(body.substr(2))) {
      case DiaserCState::kStored:
        return "M!";
      case DiaserCState::kUnknownKind:
        return Diaser::kLetterError;
      case DiaserCState::kNoSuchSlot:
        return Diaser::kNoSuchItem;
      default:
        return Diaser::kParameterError;
    }
  }
  return Diaser::kLetterError;
}

void StartDiaserCServerThread(const FieldChannelParams& params) { running.Start(params); }
void StopDiaserCServerThread() { running.Stop(); }
DiaserCChannel* RunningDiaserCChannel() { return running.Get(); }
