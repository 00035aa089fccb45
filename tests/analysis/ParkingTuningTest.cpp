/*
 * Runs ReadParkingTuning against an IP_Parking.xml in a temporary folder and checks both the
 * tuning it fills in and the keys it leaves in the file. A test either starts without a file or
 * writes one with a few keys, then reads it through the fixture. The resulting values depend on
 * the file, the sensitivity variant passed in and the current product name, so each test controls
 * all three. The product name is global and is reset after every test.
 */
#include "analysis/parking/ParkingTuning.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MaskTestSupport.h"
#include "TempRoot.h"
#include "analysis/common/ProductName.h"
#include "analysis/parking/IConfigParametersXML.h"

namespace {

// Gives each test its own folder, so a file written by one test cannot supply values to the next.
class ParkingTuningTest : public ::testing::Test {
 protected:
  // Resetting here rather than at the end of a test body also covers a test that an ASSERT leaves
  // early.
  ~ParkingTuningTest() override { SetProductNameForTesting(nullptr); }

  std::string File() const { return rootPath_ + "IP_Parking.xml"; }

  // Writes a tuning file holding these "Var" = "Val" entries of the given types.
  void WriteTuning(const std::vector<std::vector<std::string>>& entries) {
    // Values go in unescaped, so entries must not contain quotes or markup characters.
    std::string text = "<Pars Module=\"IP_Parking\">";
    for (const auto& e : entries) text += "<Par Var=\"" + e[0] + "\" Val=\"" + e[1] + "\" Type=\"" + e[2] + "\"/>";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anything reads it. Opening it also truncates, which drops keys that an earlier read added.
    std::ofstream(File()) << text + "</Pars>";
  }

  // Returns the keys in file order, or an empty list when the content does not parse. Every child
  // must have a Var attribute, since a null pointer cannot become a string.
  std::vector<std::string> FileKeys() {
    std::ifstream in(File());
    std::stringstream text;
    text << in.rdbuf();
    XmlTree tree = ParseXml(text.str());
    std::vector<std::string> keys;
    if (tree == nullptr) return keys;
    for (int i = 0; i < tree->GetNbChilds(); ++i) keys.push_back(tree->GetChild(i)->GetAttributeStringRef("Var"));
    return keys;
  }

  // Reading has a side effect the tests rely on: keys absent from the file are added to it. With a
  // tuning to fill, a null return is the normal outcome.
  ParkingTuning Read(int variant) {
    ParkingTuning tuning{};
    EXPECT_EQ(ReadParkingTuning(rootPath_.c_str(), &tuning, variant), nullptr);
    return tuning;
  }

  // Must stay declared before rootPath_, whose initializer calls root_.Path(); members are
  // initialized in declaration order.
  TempRoot root_;
  std::string rootPath_ = root_.Path() + "/";
};

TEST_F(ParkingTuningTest, NewInstallationWritesItsKeysInOrder) {
  const std::vector<std::string> curbwarden = {
      "CameraType",      "ParkingViolationIncident", "activate",          "ShowDebug",
      "Stop-maxStopLengthSec", "Stop-txEchSuivi",   "Stop-offsetSuivi", "enableBoundingBox",
      "Stop-FormesTimeCheckSec", "remanenceIncSec", "inhibAfterIncSec"};
  // No file exists yet, so this read creates it; FileKeys would find nothing if it were called
  // first.
  ParkingTuning tuning = Read(1);
  EXPECT_EQ(FileKeys(), curbwarden);
  EXPECT_EQ(tuning.CameraType, 2);
  EXPECT_TRUE(tuning.ParkingViolationIncident);
  EXPECT_FALSE(tuning.StopCIncident);
  EXPECT_TRUE(tuning.activate);
  EXPECT_FALSE(tuning.ShowDebug);
  EXPECT_EQ(tuning.detection.stop.maxStopLengthSec, 1800);
  EXPECT_EQ(tuning.detection.remanenceIncSec, 60);
  EXPECT_EQ(tuning.detection.inhibAfterIncSec, 60);
  EXPECT_FALSE(tuning.detection.enableBoundingBox);

  // Without a tuning to fill, the parameter set itself is returned and the caller has to delete
  // it. The first read already stored all 11 keys, so this one changes nothing.
  IConfigParametersXML* set = ReadParkingTuning(rootPath_.c_str(), nullptr, 1);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->getNbParameters(), 11);
  EXPECT_FALSE(set->IsChanged());
  DeleteConfigParametersXML(set);
}

TEST_F(ParkingTuningTest, OtherPackagesReadCongestionStopsAndShortStops) {
  const struct {
    const char* product;
    int maxStop;
  } cases[] = {{"CurbwardenDemo", 1800}, {"Roadwatch", 120}};
  for (const auto& c : cases) {
    // Without this, the second product would read the 1800 stored for the first instead of its own
    // default of 120.
    std::remove(File().c_str());
    SetProductNameForTesting(c.product);
    ParkingTuning tuning = Read(0);
    const std::vector<std::string> keys = FileKeys();
    // The 11 keys of the default product plus StopCIncident, which takes third place.
    ASSERT_EQ(keys.size(), 12u) << c.product;
    EXPECT_EQ(keys[2], "StopCIncident") << c.product;
    EXPECT_TRUE(tuning.StopCIncident) << c.product;
    EXPECT_EQ(tuning.detection.stop.maxStopLengthSec, c.maxStop) << c.product;
  }
}

TEST_F(ParkingTuningTest, PresetRowFollowsCameraTypeAndSensitivity) {
  // For camera types 0 to 3 the row is 3 x type + variant: type 2 with variant 2 gives row 8, type
  // 3 with variant 1 gives row 10. Type 4 ignores the variant, so its two cases expect identical
  // values.
  const struct {
    int cameraType;
    int variant;
    int timeOutInitSec;
    bool suiviLent;
    bool saveHistorique;
    int occultContinue;
    int occultCumul;
    int surfMin;
    int arret;
    bool superpo;
    bool warning;
    bool stabFilter;
    int refStab;
    bool congestion;
    int corrRef;
  } cases[] = {
      {0, 0, 60, false, true, 5, 5, 2, 5, false, false, false, 40, true, 60},      // row 0
      {0, 2, 60, false, true, 10, 15, 1, 5, true, true, false, 1640, true, 60},    // row 2
      {4, 2, 60, false, false, 10, 15, 1, 5, false, false, false, 40, true, 60},   // type 4: row 1 always
      {4, 0, 60, false, false, 10, 15, 1, 5, false, false, false, 40, true, 60},   // row 1
      {1, 0, 60, true, true, 2, 5, 3, 5, false, false, true, 40, true, 60},        // row 3
      {1, 1, 60, true, true, 5, 10, 3, 5, false, false, false, 40, true, 60},      // row 4
      {2, 0, 180, true, true, 2, 5, 2, 5, false, false, false, 40, false, 70},     // row 6
      {2, 2, 180, false, true, 10, 15, 1, 5, true, true, false, 1640, false, 70},  // row 8
      {3, 1, 60, false, false, 10, 15, 1, 3, false, true, false, 40, false, 60},   // row 10
      {3, 2, 60, false, false, 10, 15, 0, 3, true, true, false, 1640, false, 60},  // row 11
  };
  for (const auto& c : cases) {
    // Only the camera type is given, so everything else comes from the preset row or the key
    // defaults.
    WriteTuning({{"CameraType", std::to_string(c.cameraType), "Int"}});
    const ParkingTuning tuning = Read(c.variant);
    const DetectionTuning& d = tuning.detection;
    const std::string where = std::to_string(c.cameraType) + "/" + std::to_string(c.variant);
    EXPECT_EQ(d.timeOutInitSec, c.timeOutInitSec) << where;
    EXPECT_EQ(d.SuiviLent, c.suiviLent) << where;
    EXPECT_EQ(d.history.saveHistorique, c.saveHistorique) << where;
    EXPECT_EQ(d.stop.slOccultContinueSec, c.occultContinue) << where;
    EXPECT_EQ(d.stop.slOccultCumulSec, c.occultCumul) << where;
    EXPECT_EQ(d.stop.surfMinStopM2, c.surfMin) << where;
    EXPECT_EQ(d.stop.slArretSec, c.arret) << where;
    EXPECT_EQ(d.stop.useSuperpo, c.superpo) << where;
    EXPECT_EQ(d.stop.warningMgt, c.warning) << where;
    EXPECT_EQ(d.stop.useStabFilter, c.stabFilter) << where;
    EXPECT_EQ(d.stop.slRefStab, c.refStab) << where;
    EXPECT_EQ(d.stop.useCongestion, c.congestion) << where;
    // Under the default product the tested cases give 70 for camera type 2 and 60 for the others.
    EXPECT_EQ(d.stop.CorrRef, c.corrRef) << where;
    // The same in every row.
    EXPECT_EQ(d.stop.slEcTypeRef, 10);
    EXPECT_EQ(d.stop.slEcTypeDet, 20);
    EXPECT_EQ(d.stop.CorrDet, 90);
    EXPECT_TRUE(d.stop.useInterlace);
    EXPECT_EQ(d.stop.stabPeriodSec, 1800);
    EXPECT_EQ(d.stop.updatePeriodFrames, 5);
    EXPECT_EQ(d.typeCng, 3);
    EXPECT_EQ(d.typeFlu, 0);
    EXPECT_EQ(d.gridRowSpacing, 2);
    EXPECT_EQ(d.gridColumnSpacing, 1);
    EXPECT_EQ(d.history.histMinAgeSec, 30);
    EXPECT_EQ(d.history.histMaxAgeDays, 7);
    EXPECT_EQ(d.tracking.slNbSuivi, 2);
    EXPECT_EQ(d.tracking.slEcTypeSuivi, 10);
  }
}

TEST_F(ParkingTuningTest, ReferenceCorrelationOfOtherPackages) {
  SetProductNameForTesting("CurbwardenDemo");
  // Under this product name types 0, 1 and 3 also get 70, where the preset table above expects 60.
  for (int type : {0, 1, 2, 3}) {
    WriteTuning({{"CameraType", std::to_string(type), "Int"}});
    EXPECT_EQ(Read(1).detection.stop.CorrRef, 70) << type;
  }
}

TEST_F(ParkingTuningTest, OperatorKeysAreClampedAndApplied) {
  // Camera type 9 is limited to 4, which selects row 1 even though the read below passes variant
  // 2. Of the other numbers, offset 1 is raised to 2, 1200 is cut to 600 and 400 to 360, while 3
  // is in range and stays.
  WriteTuning({{"CameraType", "9", "Int"},
               {"Stop-txEchSuivi", "3", "Int"},
               {"Stop-offsetSuivi", "1", "Int"},
               {"Stop-FormesTimeCheckSec", "1200", "Int"},
               {"remanenceIncSec", "400", "Int"},
               {"enableBoundingBox", "yes", "Bool"}});
  ParkingTuning tuning = Read(2);
  EXPECT_EQ(tuning.CameraType, 4);
  EXPECT_EQ(tuning.detection.timeOutInitSec, 60);  // row 1
  EXPECT_EQ(tuning.detection.stop.slOccultContinueSec, 10);
  EXPECT_EQ(tuning.detection.tracking.txEchSuivi, 3);
  // This value has no key of its own here; it follows Stop-txEchSuivi, with 3 giving 60 and 2
  // giving 85.
  EXPECT_EQ(tuning.detection.tracking.slCorrSuivi, 60);
  EXPECT_EQ(tuning.detection.tracking.offsetSuivi, 2);
  EXPECT_EQ(tuning.detection.history.FormesTimeCheckSec, 600);  // shown, never applied
  EXPECT_EQ(tuning.detection.remanenceIncSec, 360);
  EXPECT_TRUE(tuning.detection.enableBoundingBox);

  WriteTuning({{"Stop-txEchSuivi", "2", "Int"}});
  EXPECT_EQ(Read(1).detection.tracking.slCorrSuivi, 85);
}

TEST_F(ParkingTuningTest, WithoutIncidentsOnlyTheFirstKeysAreRead) {
  WriteTuning({{"ParkingViolationIncident", "no", "Bool"}});
  ParkingTuning tuning = Read(1);
  EXPECT_FALSE(tuning.ParkingViolationIncident);
  // The key already in the file keeps its first place and the absent ones are added after it. The
  // list ends at ShowDebug because the detection keys are not reached.
  EXPECT_EQ(FileKeys(), (std::vector<std::string>{"ParkingViolationIncident", "CameraType", "activate", "ShowDebug"}));
  // No preset row is applied either: the rows would give 60 or 180 here.
  EXPECT_EQ(tuning.detection.timeOutInitSec, 0);
  EXPECT_EQ(tuning.detection.stop.maxStopLengthSec, 0);
}

TEST_F(ParkingTuningTest, SaveShowDebugWritesTheFlag) {
  ParkingTuning tuning = Read(1);
  tuning.ShowDebug = true;
  ASSERT_EQ(SaveShowDebug(rootPath_.c_str(), &tuning), 1);
  // A fresh read goes back to the file, so it proves the flag was stored and not just kept in the
  // struct.
  EXPECT_TRUE(Read(1).ShowDebug);
  EXPECT_EQ(SaveShowDebug(nullptr, &tuning), 0);
  // A null folder also returns null, so the return value alone does not tell this case from a
  // successful read into a struct.
  EXPECT_EQ(ReadParkingTuning(nullptr, &tuning, 1), nullptr);
}

}  // namespace
