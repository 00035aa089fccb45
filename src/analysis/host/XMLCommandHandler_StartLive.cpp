// XMLCommandHandler_StartLive: the request's words turned into a viewer's pacing.
#include "analysis/host/XMLCommandHandler_StartLive.h"

#include <cstring>

#include "analysis/host/ActiveLive.h"
#include "analysis/host/OemSdkContext.h"
#include "analysis/host/OemSdkLive.h"
#include "analysis/host/XMLCommandContext.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"

namespace {

constexpr const char* kSourceFile = "XMLCommandHandlerStartLive";
// Negative values are modes, not frame counts. Execute tests for period < 0 to find a request that
// named no fixed pace, so a new mode must stay negative too.
constexpr int kPeriodAuto = -2;
constexpr int kPeriodHalf = -1;

// One row of a lookup table: a request word and the setting it stands for. Several words may share
// a value, as "Auto" and "CIF" both give 0.
struct Word {
  const char* text;
  int value;
};

constexpr Word kResolutions[] = {{"Auto", 0}, {"CIF", 0}, {"QCIF", 1}};
constexpr Word kCompressions[] = {{"Auto", 0}, {"High", 0}, {"Medium", 1}, {"Low", 2}};
// A positive value is the N of "1/N": "1/5" gives 5 and "1" gives 1.
constexpr Word kPeriods[] = {{"Auto", kPeriodAuto}, {"/2", kPeriodHalf}, {"1", 1},     {"1/2", 2},   {"1/3", 3},
                             {"1/4", 4},            {"1/5", 5},          {"1/6", 6},   {"1/10", 10}, {"1/12", 12},
                             {"1/15", 15},          {"1/20", 20},        {"1/30", 30}, {"1/60", 60}};

// Sets *value from the word's table entry; a missing or unknown word leaves it.
template <size_t N>
void ApplyWord(const Word (&table)[N], const char* text, int* value) {
  if (text == nullptr) return;
  for (const Word& word : table) {
    // The match is exact and case-sensitive: "low" finds no row, so the setting keeps what it had
    // before.
    if (std::strcmp(word.text, text) == 0) {
      *value = word.value;
      return;
    }
  }
}

// Anything but a missing, empty or "HIGH" quality asks for the small, every-other-frame stream.
void ApplyLowQuality(ActiveLive* live) {
  live->compression = 2;
  live->period = kPeriodHalf;
  live->reduced = 1;
}

// Decides between refresh and new entry. The client and the request times are left out, so the
// same name with the same settings refreshes one entry whoever asks, while a change of pace under
// that name adds a second one.
bool SamePacing(const ActiveLive& a, const ActiveLive& b) {
  return a.name == b.name && a.compression == b.compression && a.reduced == b.reduced && a.period == b.period &&
         a.serial == b.serial;
}

}  // namespace

XMLCommandHandler* CreateXMLCommandHandler_StartLive() { return new XMLCommandHandler_StartLive(); }

int XMLCommandHandler_StartLive::Execute(XMLCommandContext* context) {
  if (context == nullptr || context->instance == nullptr || context->request == nullptr) return 0;
  OemSdkContext& instance = *context->instance;
  IXML_Node* request = context->request->GetChild(0);
  if (request == nullptr) return 0;

  ActiveLive wanted;
  // The source sits on the root element, while the settings below are read from its first child.
  const char* source = context->request->GetAttributeStringRef("source");
  wanted.name = source != nullptr ? source : "";
  wanted.lastRequest = context->frameTime;
  // The counter advances before the outcome is known, so a refused request uses up a number as
  // well.
  wanted.lastAsk = ++instance.liveAsks;
  const char* from = request->GetAttributeStringRef("from");
  wanted.serial = from != nullptr && std::strcmp(from, "rs485") == 0 ? 1 : 0;

  const char* quality = request->GetAttributeStringRef("Quality");
  const bool lowQuality = quality != nullptr && quality[0] != '\0' && std::strcmp(quality, "HIGH") != 0;
  // Applied before the single words, so that an explicit Resolution, Compression or Fps can
  // override the preset.
  if (lowQuality) ApplyLowQuality(&wanted);
  ApplyWord(kResolutions, request->GetAttributeStringRef("Resolution"), &wanted.reduced);
  ApplyWord(kCompressions, request->GetAttributeStringRef("Compression"), &wanted.compression);
  const char* fps = request->GetAttributeStringRef("Fps");
  if (fps != nullptr) {
    LogEvent(kSourceFile, 5, "system", -1, "OEM", LogTypeEvent, 0, "Fps=%s", fps);
    ApplyWord(kPeriods, fps, &wanted.period);
  }
  // Only a fixed pace keeps the explicit words of a low-quality request. With Quality "LOW",
  // Resolution "CIF" and Fps "Auto", reduced becomes 0 and period -2, and the preset then restores
  // 1 and -1. With Fps "1/5" the period is 5, so reduced stays 0.
  if (lowQuality && wanted.period < 0) ApplyLowQuality(&wanted);

  bool refreshed = false;
  for (ActiveLive& live : instance.lives) {
    if (SamePacing(live, wanted)) {
      live.lastRequest = context->frameTime;
      live.lastAsk = wanted.lastAsk;
      refreshed = true;
      break;
    }
  }
  if (!refreshed) {
    // Each viewer costs every frame's live messages: a client's names are bounded, not the names it invents.
    wanted.client = LogClientScope::Current();
    std::string refusal;
    // Asked before the list grows: a refusal returns with no entry added and no count sent.
    if (!OemSdkLive::MakeRoom(&instance, wanted.client, &refusal)) {
      LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeError, 0, "STARTLIVE Source=[%.64s] refused: %s",
               wanted.name.c_str(), refusal.c_str());
      return 0;
    }
    // The entry goes in first, so the change notice and the count sent next already include it.
    instance.lives.push_back(wanted);
    instance.LivesChanged();
    instance.SendLiveCount(instance.CountLives());
  }

  // Written for refreshed viewers too. FPS is the stored period, not a rate: "1/5" logs 5 and "/2"
  // logs -1.
  LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeEvent, 550, "STARTLIVE Source=[%s] NbLives=[%d] FPS=[%d] FPS_Auto=[%d]",
           wanted.name.c_str(), instance.CountLives(), wanted.period, kPeriodAuto);
  LogEvent(kSourceFile, 5, "system", -1, "OEM", LogTypeEvent, 0, "STARTLIVE nblives=%d fps=%d Fps_Auto=%d",
           instance.CountLives(), wanted.period, kPeriodAuto);
  return 0;
}
