// The analyzer host: keeps the active mask files, completes configurations with the device's capabilities and
// owns the detection module instance built from the configuration in use. Runs on the capture thread only.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/SystemDateTime.h"

class IXML_Node;
class InterfaceDai2;
struct Dai2Config;
namespace MesuresDll {
class CListMesures;
class CMesure;
}  // namespace MesuresDll

class ImageProc {
 public:
  ImageProc();
  virtual ~ImageProc();
  ImageProc(const ImageProc&) = delete;
  ImageProc& operator=(const ImageProc&) = delete;

  // --- Mask files and configuration loading --------------------------------------------------------

  // Sets up the host for an analysis of width x height; creates the local data folder when missing.
  void Init(const char* sourceName, int reserved, int frameRateFactor, int width, int height);
  // The default configuration: mask frame, a calibration that gives a projection, no lanes. Caller owns it.
  IXML_Node* BuildConfigXml();
  // The active configuration, completed; sets the mask-rejected flag. Never null (the default at worst).
  IXML_Node* LoadMask();
  // A client-named mask file judged against its validated twin, completed: the default configuration when
  // it is missing or was never validated, null for a name that is not "masque" digits ".xml" or a chosen
  // text that does not parse. A null name reads the active files.
  IXML_Node* LoadValidatedMask(const char* fileName);
  // LoadMask for a null name or "masque.xml", LoadValidatedMask otherwise.
  IXML_Node* LoadMaskByName(const char* fileName);
  // "masque<N>.xml" completed, the default when it cannot be opened; null when it does not parse.
  IXML_Node* LoadPresetMask(int presetNumber);
  // Writes the tree as "masque.xml" unless the file already holds exactly that text. False when the write
  // failed.
  bool SaveMaskIfChanged(IXML_Node* tree);
  // Copies "masque.xml" to "masque.ok.xml"; false (nothing written) when there is no readable active mask.
  bool ValidateMask();
  // Loads the active configuration and builds the analyzer from it; validates the mask when it was used.
  void Start(IXML_Node* imageInfo, int presetNumber);
  // Rebuilds the analyzer from a client's mask after checking it against the analysis size. False, with
  // the reason in error (when not null) and nothing changed, for a mask that does not fit. An accepted mask
  // is pending validation and clears the rejection of the stored one.
  bool ApplyMask(IXML_Node* mask, IXML_Node* imageInfo, std::string* error);
  // Reads the calibration axes and lanes of a configuration as the host sees them. False when the tree
  // does not fit the record (the record is then empty).
  static bool ParseGeometry(IXML_Node* tree, Dai2Config* config);

  // --- Configuration completion ----------------------------------------------------------------------

  // Completes the tree in place: frame size and names, capabilities, lane and scene settings, and the
  // lanes' neighbours when "Global" "AutoAdj" is "True". Completing twice gives the same tree.
  void BuildCapabilities(IXML_Node* tree);

  // --- Analyzer services (each does nothing without an analyzer) -----------------------------------

  // Runs one frame: rotates the measure lists, takes the frame's date-time, hands the frame and the
  // pending simulated incidents to the analyzer, reads its initialisation mode, and validates a pending
  // mask once it has run for more than 9 s.
  void Analyze(const unsigned char* pixels, IXML_Node* imageInfo);
  // The analyzer's current incidents appended to element, less those that the mask disables.
  void ListAlarms(IXML_Node* element);
  // Removes the incidents whose lane disables their type in the configuration in use.
  void FilterAlarms(IXML_Node* element);
  // Lets the analyzer add or refresh its overlay items in element.
  void BuildOsd(IXML_Node* element);
  // Restarts every lane of the analyzer.
  void ReInit();
  // Destroys the analyzer once; later calls (and the host's destructor) find none.
  void DestroyAnalyzer();
  // One "ListMeasures" child of element per measure of the list.
  static void AppendMeasures(MesuresDll::CListMesures* list, IXML_Node* element);
  // Writes the "Par" children ("Var", "Val") of a "Pars" element to the module's own tuning file; the number
  // of parameters set (0 for a missing "Module" or "FileName", or a "FileName" that is not the module's own
  // tuning file).
  int ApplyModuleTuning(IXML_Node* pars);
  // A new "Tuning" element holding the analyzer's tuning parameters ("Pars"); empty without an analyzer.
  IXML_Node* BuildTuning();
  // Queues a copy of a simulated incident measure for the next frame.
  void AddSimulatedMeasure(MesuresDll::CMesure* measure);
  // True when the analyzer's incident type and the mask's "IncType" name the same incident.
  static bool IncidentTypeMap(const char* analyzerType, const char* maskType);
  // The module's tuning file: the history prefix followed by "IP_Parking.xml".
  std::string GetTuningPath() const;

  // --- State ---------------------------------------------------------------------------------------

  bool IsMaskRejected() const { return maskRejected_; }
  // True when the last LoadMask could not use a stored mask for this analysis (other frame size, or a text
  // that does not parse) and left it in place.
  bool IsStoredMaskKept() const { return storedMaskKept_; }
  const std::string& GetMaskName() const { return maskName_; }
  const std::string& GetRejectedMaskName() const { return rejectedMaskName_; }
  int GetLaneCount() const { return laneCount_; }
  bool IsValidationPending() const { return validationPending_; }
  int GetPresetNumber() const { return presetNumber_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  const std::string& GetSourceName() const { return sourceName_; }
  const std::string& GetHistoryPrefix() const { return historyPrefix_; }
  const std::string& GetActiveMaskPath() const { return activePath_; }
  const std::string& GetValidatedMaskPath() const { return validatedPath_; }
  // The configuration the running analyzer was built from (owned by the host; null before Start).
  IXML_Node* GetCurrentConfig() const { return currentConfig_; }
  const SystemDateTime& GetDateTime() const { return dateTime_; }
  bool HasAnalyzer() const { return analyzer_ != nullptr; }
  // 1 when a lane of the last frame reported that it is initialising.
  int GetInitMode() const { return initMode_; }
  // The measures queued for the next frame (null when none).
  MesuresDll::CListMesures* GetSimulationList() const { return simulation_; }

 private:
  // Parses a stored mask text; null when it does not parse or its root has no name.
  static IXML_Node* ParseMaskText(const std::string& text);
  // Rejected mask's "Global" "MaskName", "" when the text does not parse or has none.
  static std::string MaskNameOf(const std::string& text);
  struct Judgement {
    bool rejected;             // the active text was not used
    std::string rejectedName;  // its "MaskName"
    bool unreadable;           // the text chosen does not parse
  };
  // The decision of LoadMask on the two texts at these paths; null for the default configuration.
  IXML_Node* LoadJudged(const std::string& activePath, const std::string& validatedPath, Judgement* out);
  void ReplaceCurrentConfig(IXML_Node* tree);
  // Builds the analyzer from the configuration (the running one is destroyed first).
  void CreateAnalyzer(IXML_Node* config, IXML_Node* imageInfo);
  static int64_t NowSeconds();

  bool maskRejected_ = false;
  bool storedMaskKept_ = false;
  std::string sourceName_;
  std::string historyPrefix_;
  std::string dataFolder_;
  std::string activePath_;
  std::string validatedPath_;
  int reserved_ = 0;
  int frameRateFactor_ = 0;
  int width_ = 0;
  int height_ = 0;
  int presetNumber_ = 0;
  SystemDateTime dateTime_{};
  std::string maskName_;
  std::string rejectedMaskName_;
  bool validationPending_ = false;
  int64_t validationSetSeconds_ = 0;
  int initMode_ = 0;
  int laneCount_ = 0;
  IXML_Node* currentConfig_ = nullptr;
  InterfaceDai2* analyzer_ = nullptr;
  MesuresDll::CListMesures* simulation_ = nullptr;
  MesuresDll::CListMesures* currentMeasures_ = nullptr;
  MesuresDll::CListMesures* previousMeasures_ = nullptr;
};
