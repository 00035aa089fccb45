// ImageProc: the mask files and the loading of the active configuration.
#include <memory>

#include "analysis/host/ImageProc.h"
#include "analysis/host/MaskFiles.h"
#include "analysis/parking/Dai2Config.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

constexpr const char* kSourceFile = "ImageProc.cpp";

void AddAxis(IXML_Node* geometry, const char* name, int left, int top, int right, int bottom, const char* length) {
  IXML_Node* axis = CreateXMLNode(name, nullptr);
  axis->SetAttribute("Left", left);
  axis->SetAttribute("Top", top);
  axis->SetAttribute("Right", right);
  axis->SetAttribute("Bottom", bottom);
  axis->SetAttribute("Length", length);
  geometry->AddChild(axis);
}

// Both sizes are in frame pixels, twice the analysis size. A tree without "Global" fits no frame.
bool FrameSizeIs(IXML_Node* tree, int frameWidth, int frameHeight) {
  IXML_Node* global = tree->GetChildByName("Global");
  return global != nullptr && global->GetAttributeInt("ImgWidth") == frameWidth &&
         global->GetAttributeInt("ImgHeight") == frameHeight;
}

}  // namespace

ImageProc::ImageProc() = default;

void ImageProc::Init(const char* sourceName, int reserved, int frameRateFactor, int width, int height) {
  // A null source name becomes empty text, so the names and paths built from it below stay valid
  // strings.
  sourceName_ = sourceName != nullptr ? sourceName : "";
  maskName_.clear();
  rejectedMaskName_.clear();
  ReplaceCurrentConfig(nullptr);
  // Without package folders the host keeps no files rather than writing at the file-system root.
  const char* folder = GetLocalDataDir();
  dataFolder_ = folder != nullptr ? folder : "";
  // For a source "cam1" the prefix is the folder followed by "/cam1_", and file names are appended
  // to it directly. The mask files carry no source name.
  if (!dataFolder_.empty()) {
    historyPrefix_ = dataFolder_ + "/" + sourceName_ + "_";
    activePath_ = dataFolder_ + "/" + MaskFiles::kActiveName;
    validatedPath_ = dataFolder_ + "/" + MaskFiles::kValidatedName;
    MakeDirs(dataFolder_.c_str());
  } else {
    historyPrefix_.clear();
    // An empty path is the sign for "no files": the load methods skip reading, and
    // SaveMaskIfChanged and ValidateMask return false.
    activePath_.clear();
    validatedPath_.clear();
  }
  reserved_ = reserved;
  frameRateFactor_ = frameRateFactor;
  width_ = width;
  height_ = height;
  GetSystemDateTime(&dateTime_);
  validationPending_ = false;
  initMode_ = 0;
  LogEvent(kSourceFile, 1, "system", -1, "Analyzer", LogTypeEvent, 10, "%s", "");
}

IXML_Node* ImageProc::BuildConfigXml() {
  const int w = width_;
  const int h = height_;
  IXML_Node* root = CreateXMLNode("Mask", nullptr);
  IXML_Node* global = CreateXMLNode("Global", nullptr);
  // width_ and height_ are analysis sizes; the tree is in frame pixels, hence the factor 2 here
  // and the fractions of the double size in the axes below.
  global->SetAttribute("ImgWidth", 2 * w);
  global->SetAttribute("ImgHeight", 2 * h);
  root->AddChild(global);
  IXML_Node* geometry = CreateXMLNode("Geometry", nullptr);
  geometry->SetAttribute("Geo_E", 1);
  geometry->SetAttribute("Geo_A", 1);
  geometry->SetAttribute("Geo_lig0", 1);
  geometry->SetAttribute("CameraHeight", "75");
  // With 320x240, VuroH1 runs from 320 to 480 at height 120 and VuroH2 from 256 to 512 at height
  // 360. The same length 7 thus covers 160 pixels higher up and 256 lower down, and this
  // difference is what gives a perspective. VuroV joins the two heights, from (400,120) to
  // (384,360). Each product is formed before its division, so rounding happens once.
  AddAxis(geometry, "VuroH1", w, 2 * h / 4, 6 * w / 4, 2 * h / 4, "7");
  AddAxis(geometry, "VuroH2", 4 * w / 5, 6 * h / 4, 8 * w / 5, 6 * h / 4, "7");
  AddAxis(geometry, "VuroV", 10 * w / 8, 2 * h / 4, 6 * w / 5, 6 * h / 4, "20");
  root->AddChild(geometry);
  IXML_Node* lanes = CreateXMLNode("Lanes", nullptr);
  // Left empty here; BuildCapabilities fills in the scene settings, so callers complete this tree
  // before using it.
  lanes->AddChild(CreateXMLNode("Settings", nullptr));
  root->AddChild(lanes);
  return root;
}

IXML_Node* ImageProc::ParseMaskText(const std::string& text) {
  IXML_Node* tree = ImportXMLNode(text.c_str());
  // A root without a name is treated like a text that does not parse. The tree is freed here, so a
  // null result leaves the caller nothing to release.
  if (tree != nullptr && (tree->GetNameRef() == nullptr || *tree->GetNameRef() == '\0')) {
    DeleteXMLNode(tree);
    return nullptr;
  }
  return tree;
}

std::string ImageProc::MaskNameOf(const std::string& text) {
  // The deleter frees the tree on each return path. The name points into the tree, and is copied
  // into the returned string before that happens.
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> tree(ParseMaskText(text), DeleteXMLNode);
  if (!tree) return std::string();
  IXML_Node* global = tree->GetChildByName("Global");
  const char* name = global ? global->GetAttributeStringRef("MaskName") : nullptr;
  return name != nullptr ? name : "";
}

IXML_Node* ImageProc::LoadJudged(const std::string& activePath, const std::string& validatedPath, Judgement* out) {
  std::string active;
  std::string validated;
  // An empty path counts as a missing file and is never opened. Decide gets null for a missing
  // text, which keeps it distinct from a file that exists but is empty.
  const bool hasActive = !activePath.empty() && MaskFiles::ReadText(activePath, &active);
  const bool hasValidated = !validatedPath.empty() && MaskFiles::ReadText(validatedPath, &validated);
  const MaskFiles::Decision decision =
      MaskFiles::Decide(hasActive ? &active : nullptr, hasValidated ? &validated : nullptr, validationPending_);
  out->rejected = decision.rejected;
  // The active text is parsed for its name only when it was rejected; otherwise the name is empty.
  out->rejectedName = decision.rejected && hasActive ? MaskNameOf(active) : std::string();
  out->unreadable = false;
  // A null tree stands for the default configuration. The method changes no host state: the
  // judgement goes to out, and the caller decides whether the host's flags follow it.
  IXML_Node* tree = nullptr;
  if (decision.choice == MaskFiles::Choice::kActive) {
    tree = ParseMaskText(active);
    out->unreadable = tree == nullptr;
  } else if (decision.choice == MaskFiles::Choice::kValidated) {
    tree = ParseMaskText(validated);
  }
  return tree;
}

IXML_Node* ImageProc::LoadMask() {
  Judgement judgement;
  IXML_Node* tree = LoadJudged(activePath_, validatedPath_, &judgement);
  // The flags are set before BuildCapabilities below, which writes maskRejected_ into the tree.
  maskRejected_ = judgement.rejected;
  rejectedMaskName_ = judgement.rejectedName;
  storedMaskKept_ = judgement.unreadable;
  // For an analysis of 320x240 only a mask drawn for 640x480 is used. The test must come before
  // completion, which overwrites the size in the tree: the axes and lanes of another frame would
  // then pass for ones that fit. storedMaskKept_ tells Start not to save the default over the
  // file.
  if (tree != nullptr && !FrameSizeIs(tree, 2 * width_, 2 * height_)) {
    DeleteXMLNode(tree);
    tree = nullptr;
    storedMaskKept_ = true;
  }
  if (tree == nullptr) tree = BuildConfigXml();
  BuildCapabilities(tree);
  return tree;
}

IXML_Node* ImageProc::LoadValidatedMask(const char* fileName) {
  Judgement judgement;
  IXML_Node* tree = nullptr;
  if (fileName == nullptr) {
    tree = LoadJudged(activePath_, validatedPath_, &judgement);
  } else {
    // Client text never names anything but a mask file of the data folder.
    if (dataFolder_.empty() || !MaskFiles::IsMaskFileName(fileName)) {
      LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeError, 631, "Invalid mask filename parameter - %s",
               fileName);
      return nullptr;
    }
    tree = LoadJudged(dataFolder_ + "/" + fileName, MaskFiles::ValidatedTwinPath(dataFolder_, fileName), &judgement);
  }
  if (tree == nullptr) {
    // An unreadable text is reported as null and not replaced by the default, so the caller can
    // tell it from a file that is missing or was never validated.
    if (judgement.unreadable) return nullptr;
    tree = BuildConfigXml();
  }
  BuildCapabilities(tree);
  return tree;
}

IXML_Node* ImageProc::LoadMaskByName(const char* fileName) {
  // These names go through LoadMask, which also updates the host's rejection flags; other names
  // are judged without touching them.
  if (fileName == nullptr || std::string(fileName) == MaskFiles::kActiveName) return LoadMask();
  return LoadValidatedMask(fileName);
}

IXML_Node* ImageProc::LoadPresetMask(int presetNumber) {
  std::string text;
  IXML_Node* tree = nullptr;
  // Preset 3 reads "masque3.xml". The file is taken as it is: no validated twin is consulted and
  // no rejection is judged.
  if (!dataFolder_.empty() &&
      MaskFiles::ReadText(dataFolder_ + "/masque" + std::to_string(presetNumber) + ".xml", &text)) {
    tree = ParseMaskText(text);
    if (tree == nullptr) return nullptr;
  } else {
    tree = BuildConfigXml();
  }
  BuildCapabilities(tree);
  return tree;
}

bool ImageProc::SaveMaskIfChanged(IXML_Node* tree) {
  if (tree == nullptr || activePath_.empty()) return false;
  char* serialised = tree->XmlToString();
  if (serialised == nullptr) return false;
  // The text is copied so that the serialiser's buffer can be released at once, before the returns
  // that follow.
  const std::string text(serialised);
  DeleteXMLBuffer(serialised);
  std::string stored;
  // The comparison is on the exact text, so a mere difference in formatting causes a write. An
  // unchanged mask costs a read and counts as success.
  if (MaskFiles::ReadText(activePath_, &stored) && stored == text) return true;
  return MaskFiles::WriteTextReplacing(activePath_, text);
}

bool ImageProc::ValidateMask() {
  std::string text;
  // The text is copied as stored, without parsing, so that the two files hold the same text
  // afterwards.
  if (activePath_.empty() || !MaskFiles::ReadText(activePath_, &text)) return false;
  return MaskFiles::WriteTextReplacing(validatedPath_, text);
}

bool ImageProc::ParseGeometry(IXML_Node* tree, Dai2Config* config) {
  return ReadDai2Config(tree, Dai2ReadMode::kHostGeometry, config, nullptr);
}

void ImageProc::ReplaceCurrentConfig(IXML_Node* tree) {
  // The host owns the tree it holds. The comparison keeps a call with the tree already held from
  // deleting it; null just drops the current one.
  if (currentConfig_ != tree) DeleteXMLNode(currentConfig_);
  currentConfig_ = tree;
}

// Nanoseconds are cut to whole seconds, so 9,999,999,999 ns gives 9. Analyze compares two such
// values for the validation delay.
int64_t ImageProc::NowSeconds() { return Env::Clock().RealtimeNs() / 1000000000LL; }
