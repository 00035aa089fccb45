/*
 * Turns plain function calls from a host into calls on one InterfaceDai2 object, which Dai2Create
 * hands out and Dai2Destroy deletes. Calls on the instance first turn away null pointers, then
 * mostly run their body through Guarded, so that an exception ends as a logged event and a failure
 * value. The two measure callbacks take the module as an untyped pointer and call it directly.
 */
#include "analysis/parking/Dai2Api.h"

#include "analysis/parking/AlarmAndMeasureIPClass.h"
#include "analysis/parking/ModuleEventLog.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "imaging/ICListMesures.h"

namespace {

// Runs an entry point's body; a caught exception becomes one fatal event naming the entry point.
template <typename Result, typename Body>
Result Guarded(const char* entry, Result failure, Body body) {
  try {
    return body();
  } catch (...) {
    // Entry is the only detail logged; the exception's own text is dropped. The caller then gets
    // failure: null from Dai2Create, 0 from the int entry points.
    ModuleEventLog::Write("IP_DAI2", -1, -1, 1, ModuleEventLog::kFatal, entry);
    return failure;
  }
}

}  // namespace

InterfaceDai2* Dai2Create(const Dai2CreateParams* params, IXML_Node* mask, IXML_Node* imageInfo, int width,
                          int height) {
  if (params == nullptr) return nullptr;
  // Result is spelled out because deducing it from nullptr would give std::nullptr_t, which cannot
  // hold the instance.
  return Guarded<InterfaceDai2*>("Dai2Create", nullptr, [&]() -> InterfaceDai2* {
    FactoryDai2 factory;
    return factory.CreateInterface(*params, mask, imageInfo, width, height);
  });
}

int Dai2Destroy(InterfaceDai2* instance) {
  if (instance == nullptr) return 0;
  return Guarded("Dai2Destroy", 0, [&] {
    // The pointer must not be used after this, nor passed here twice.
    delete instance;
    return 1;
  });
}

int Dai2ProcessImage(InterfaceDai2* instance, const unsigned char* pixels, IXML_Node* frame, IXML_Node* measures) {
  if (instance == nullptr) return 0;
  // The frame's own result passes through unchanged, so a 0 from ProcessFrame looks the same as a
  // caught exception except for the event.
  return Guarded("Dai2ProcessImage", 0, [&] { return instance->ProcessFrame(pixels, frame, measures); });
}

int Dai2GetOverlayTexts(InterfaceDai2* instance, IXML_Node* osd, int /*unused*/, void* /*unusedPointer*/) {
  if (instance == nullptr) return 0;
  return Guarded("Dai2GetOverlayTexts", 0, [&] {
    instance->GetOverlayTexts(osd);
    return 1;
  });
}

int Dai2ReInit(InterfaceDai2* instance) {
  if (instance == nullptr) return 0;
  return Guarded("Dai2ReInit", 0, [&] {
    instance->ReInitLanes();
    return 1;
  });
}

int Dai2ReadMeasureList(InterfaceDai2* instance, IXML_Node* mask) {
  if (instance == nullptr || mask == nullptr) return 0;
  return Guarded("Dai2ReadMeasureList", 0, [&] {
    if (mask->GetChildByName("ListOfMeasures") == nullptr) {
      IXML_Node* list = CreateXMLNode("ListOfMeasures", nullptr);
      // A result of 0 means the mask did not take the node, so it is freed here; otherwise it
      // belongs to the mask.
      if (list != nullptr && mask->AddChild(list) == 0) DeleteXMLNode(list);
    }
    return 1;
  });
}

int Dai2ExportMeasures(InterfaceDai2* instance, IXML_Node* node) {
  if (instance == nullptr || node == nullptr) return 0;
  return Guarded("Dai2ExportMeasures", 0, [&] {
    instance->ExportMeasures(node);
    return 1;
  });
}

int Dai2ExportIncidents(InterfaceDai2* instance, IXML_Node* node) {
  if (instance == nullptr || node == nullptr) return 0;
  return Guarded("Dai2ExportIncidents", 0, [&] {
    instance->ExportIncidents(node);
    return 1;
  });
}

int Dai2GetTuning(InterfaceDai2* instance, IXML_Node* node) {
  if (instance == nullptr || node == nullptr) return 0;
  return Guarded("Dai2GetTuning", 0, [&] {
    instance->GetTuning(node);
    return 1;
  });
}

// Tests the pointer alone, so one kept after Dai2Destroy still gives 1.
int Dai2IsValid(const void* instance) { return instance != nullptr ? 1 : 0; }

int Dai2AddMeasure(void* module, IPClass* /*lane*/, MesuresDll::CMesure* measure) {
  if (module == nullptr || measure == nullptr) return 0;
  // The cast is unchecked: module must have started as an InterfaceDai2 pointer.
  return static_cast<InterfaceDai2*>(module)->AddMeasure(measure);
}

int Dai2AddMeasureChecked(void* module, IPClass* /*lane*/, MesuresDll::CMesure* measure) {
  if (module == nullptr || measure == nullptr) return 0;
  auto* instance = static_cast<InterfaceDai2*>(module);
  // Without a current list nothing is added. With one, the answer is 1 even if AddMeasure returns
  // 0, where Dai2AddMeasure would pass on that 0.
  if (instance->CurrentMeasures() == nullptr) return 0;
  instance->AddMeasure(measure);
  return 1;
}
