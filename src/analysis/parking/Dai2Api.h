// The detection module's C-style entry points. Each takes the instance first and returns 0 at once for a
// null instance; a caught exception is recorded in the event log as the failed entry point.
#pragma once

#include "analysis/parking/InterfaceDai2.h"

class IPClass;
namespace MesuresDll {
class CMesure;
}

// A new instance for the mask (null when construction fails). width, height: the analysis image size.
InterfaceDai2* Dai2Create(const Dai2CreateParams* params, IXML_Node* mask, IXML_Node* imageInfo, int width,
                          int height);
int Dai2Destroy(InterfaceDai2* instance);
// frame: "nbColonnes", "nbLignes", "nbColors", "reduction" and the date fields; measures: the host's list.
int Dai2ProcessImage(InterfaceDai2* instance, const unsigned char* pixels, IXML_Node* frame, IXML_Node* measures);
int Dai2GetOverlayTexts(InterfaceDai2* instance, IXML_Node* osd, int unused, void* unusedPointer);
int Dai2ReInit(InterfaceDai2* instance);
// Makes sure the mask node has a "ListOfMeasures" child; 0 for a null node.
int Dai2ReadMeasureList(InterfaceDai2* instance, IXML_Node* mask);
int Dai2ExportMeasures(InterfaceDai2* instance, IXML_Node* node);
int Dai2ExportIncidents(InterfaceDai2* instance, IXML_Node* node);
int Dai2GetTuning(InterfaceDai2* instance, IXML_Node* node);
int Dai2IsValid(const void* instance);

// The lanes' measure callback: the current list's CumulMeasure result; 0 without module, measure or list.
int Dai2AddMeasure(void* module, IPClass* lane, MesuresDll::CMesure* measure);
// The same, returning 1 after the cumulation.
int Dai2AddMeasureChecked(void* module, IPClass* lane, MesuresDll::CMesure* measure);
