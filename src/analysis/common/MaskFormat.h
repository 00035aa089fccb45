// Names and codes of the road-scene mask: lane type and direction texts and the attribute spellings that
// stored masks rely on. Pure lookups, no state.
#pragma once

// Mask layout (one XML tree; element and attribute names match without regard to case):
//   <Mask>
//     <Global ImgWidth ImgHeight CameraName MaskName Error="True|False" AutoAdj="True|False"/>
//     <Geometry Geo_E Geo_A Geo_lig0 CameraHeight>
//       <VuroH1|VuroH2|VuroV Left Top Right Bottom Length/>     Length in road units (stored x10)
//     </Geometry>
//     <Lanes>
//       <Lane LaneId LaneIdLeft LaneIdRigth Length LaneType LaneDirection>
//         <Segments><Segment Top Left Bottom Right/>...</Segments>  left end (Top, Left), right end (Bottom, Right)
//         <LigneDebits><LigneDebit Id DistanceDm SizeTrappe DistanceDoubleBoucle/>...</LigneDebits>
//         <Incidents><Incident IncType ActiveInc InhibitInc><Settings><Name Value/>...</Settings></Incident></Incidents>
//         <Settings/>
//       </Lane>
//       <Settings/>
//     </Lanes>
//     <PossibleFunctions/> <ListOfMeasures/>
//   </Mask>
// Coordinates are pixels of the mask frame (twice the analysis size); numbers are decimal integers.

// The right-neighbour attribute as the host writes it (stored masks and clients rely on this spelling) and
// the corrected spelling that the detection module prefers when both are present.
constexpr const char* kMaskRightNeighbourWritten = "LaneIdRigth";
constexpr const char* kMaskRightNeighbour = "LaneIdRight";
constexpr const char* kMaskLeftNeighbour = "LaneIdLeft";

// Lane id of the system lane that carries user alarms.
constexpr int kSystemLaneId = 100;

enum MaskLaneType : int {
  kLaneTypeLane = 0,
  kLaneTypeShoulder = 1,
  kLaneTypeRefuge = 2,
  kLaneTypeRamp = 3,
  kLaneTypeLighting = 4,
  kLaneTypeDisplay = 5,
  kLaneTypeSystem = 6,
  kLaneTypePedestrian = 7,
  kLaneTypeAnnounce = 8,
  kLaneTypePresence = 9,
  kLaneTypePresenceDirect = 10,
  kLaneTypeUrbanStop = 11,
  kLaneTypeSidewalk = 12,
};
constexpr int kLaneTypeCount = 13;
constexpr int kLaneDirectionCount = 8;

// Code of a "LaneType" text (exact case); with hostAliases the host's older names are accepted too
// ("STOP", "MIXED", "BOUCLE" 9, "QUEUE" 8, "LOOP" 7, "VOIE_TOLL" 10). False for a null or unknown text.
bool MaskLaneTypeCode(const char* text, bool hostAliases, int* code);
// The canonical name of a type code; null outside 0..12.
const char* MaskLaneTypeName(int code);
// Code of a "LaneDirection" text (exact case): "APPROACHING" 0 .. "INDIRECT" 7. False for null or unknown.
bool MaskLaneDirectionCode(const char* text, int* code);
// The name of a direction code; null outside 0..7.
const char* MaskLaneDirectionName(int code);
