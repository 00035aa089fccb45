// Fixed per-lane counting records filled from a list buffer: every known measure name has its own int32 field.
// -2 means "no value"; zone, file and counting-line records are keyed by the item's sub-lane id.
#pragma once

#include <cstdint>

constexpr int kVnMesuresMaxLanes = 32;
constexpr int kVnMesuresZones = 6;
constexpr int kVnMesuresFiles = 4;
constexpr int kVnMesuresLines = 3;
constexpr int32_t kVnMesuresNoValue = -2;

// 125 int32 fields per lane, in this order.
struct VnMesuresVoie {
  int32_t laneID;
  int32_t speedM, tp, dx, dt, file, iv, pres, cng, vitMn;
  int32_t nbZones;
  int32_t zoneId[kVnMesuresZones];
  int32_t zone[kVnMesuresZones][6];  // occM, stopM, nStopM, occPC, stopPC, nStopPC
  int32_t nbFiles;
  int32_t fileId[kVnMesuresFiles];
  int32_t fileRec[kVnMesuresFiles][6];  // debFile, finFile, File, Abscence, wait, pres
  int32_t nbLignes;
  int32_t ligneId[kVnMesuresLines];
  int32_t ligne[kVnMesuresLines][13];  // q, qacc, (unnamed), to, qc1, qc2, qc3, qc4, qc5, L, h, tiv, vit
};
static_assert(sizeof(VnMesuresVoie) == 125 * 4, "a lane record is 125 int32 fields");

// The lane count, then room for kVnMesuresMaxLanes lane records.
struct VnMesures {
  int32_t nbVoies;
  VnMesuresVoie voies[kVnMesuresMaxLanes];
};

// Fills records from a list buffer; 1 on success, 0 for a null, unmarked or corrupt buffer or null records.
// Items of lanes beyond kVnMesuresMaxLanes, and ids beyond the zone, file and line records, are left out.
int VN_ListeMesuresToVnMesures(const void* buffer, VnMesures* records);
