/*
 * Builds the device's parts once and carries the operations by which other threads end the
 * process, wipe its data or fetch a picture from the analysis. A picture request leaves as XML
 * text through a command queue; the requester then sleeps on imageCond_ until OnCurrentImageReply
 * stores the decoded bytes under imageMutex_, and the requester writes them to disk. EndFrameWaits
 * releases such sleepers for good, so it belongs to the program's stop. Frame sizes and state
 * flags are atomics outside that mutex.
 */
#include "core/VexoDevice.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/ConfigManager.h"
#include "core/DeviceID.h"
#include "core/IAlarmSource.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/NetworkSettings.h"
#include "core/TimeSettings.h"
#include "core/TwoClockDeadline.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "foundation/PackagePaths.h"

namespace {

// Adds a slash only where one is needed: "/a" and "/a/" with "b" both give "/a/b". A null or empty
// folder gives the bare name, which is a relative path.
std::string Under(const char* folder, const char* name) {
  std::string path = folder ? folder : "";
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

}  // namespace

VexoDevice* VexoDevice::GetInstance() {
  static std::once_flag once;
  static VexoDevice* device = nullptr;
  // The constructor must not reach GetInstance itself, because call_once entered again on the same
  // flag would not return.
  std::call_once(once, [] { device = new VexoDevice(); });  // never deleted: every thread may use it to the end
  return device;
}

VexoDevice::VexoDevice() {
  pthread_mutex_init(&imageMutex_, nullptr);
  // TwoClockDeadline::Wait requires a condition made by this call, so pthread_cond_init must not
  // replace it.
  Env::InitMonotonicCond(&imageCond_);
  // events_ is declared before identity_ and cameraInactive_, so the pointer they receive is valid
  // from their construction to their destruction.
  identity_ = std::make_unique<DeviceID>(&events_);
  identity_->Initialize();
  network_ = std::make_unique<NetworkSettings>();
  network_->SetProcessEnder([this](const char* reason) { EndProcess(reason); });
  time_ = std::make_unique<TimeSettings>();
  cameraInactive_ = std::make_unique<IAlarmSource>(&events_, "CameraInactiveError");
  // The alarm's value is "inactive", the opposite of what SetImageActive is given:
  // SetImageActive(false) sets true, which matches this rule.
  cameraInactive_->AddBoolRule(ALARM_ERROR, ALARM_EQUAL, true);
  raise_ = [] { raise(SIGTERM); };
}

VexoDevice::~VexoDevice() {
  pthread_cond_destroy(&imageCond_);
  pthread_mutex_destroy(&imageMutex_);
}

void VexoDevice::SetAnalysisSize(int width, int height, int format) {
  width_ = width;
  height_ = height;
  format_ = format;
}

// The record is written before the signal is raised, so the reason is logged ahead of the stop. A
// null or empty reason is logged as "Unspecified reason!".
void VexoDevice::End(const char* reason, bool print) {
  if (print) std::printf("Ending Process\n");
  LogEvent(__FILE__, 1, "system", -1, "Device", LogTypeEvent, 5527, "Due to %s",
           reason != nullptr && *reason != '\0' ? reason : "Unspecified reason!");
  if (raise_) raise_();
}

void VexoDevice::EndProcess(const char* reason) { End(reason, true); }

void VexoDevice::StopProcess(const char* reason) { End(reason, false); }

// Type 0 passes false to DeleteModuleFiles and any other value passes true; a type other than 0 or
// 1 still deletes but logs no closing record.
void VexoDevice::ResetSettings(int type) {
  std::printf("RESET VEXO SETTINGS\n");
  // Every folder is an absolute path of the package; a folder whose path is unknown is skipped.
  auto empty = [](const char* folder) {
    // Keeps the folder itself and deletes what is in it, whereas the next helper deletes the
    // folder too.
    if (folder != nullptr && *folder != '\0') RemoveDirectoryContents(folder);
  };
  auto remove = [](const char* folder) {
    if (folder != nullptr && *folder != '\0') RemoveDirectoryTree(folder);
  };
  empty(GetLocalDataDir());
  if (config_ != nullptr) config_->DeleteModuleFiles(type != 0);
  remove(Logger::GetInstance()->GetLogDirectory());
  remove(GetMeasuresDir());
  remove(GetTempDir());
  identity_->SaveInstallDate();
  remove(GetCloudDir());
  const std::string package = GetPackageDir() ? GetPackageDir() : "";
  // An unknown package folder must stay an empty string here: Under would return
  // "Workdir/Incidents", and the loop below would empty that folder relative to the current
  // directory.
  const std::string incidents = package.empty() ? std::string() : Under(package.c_str(), "Workdir/Incidents");
  const std::string backups = package.empty() ? std::string() : Under(package.c_str(), "Workdir/BackUp");
  for (const char* folder : {GetVideoClipsDir(), GetDataDir(), GetBugReportDir(), GetBacktraceDir(),
                             incidents.c_str(), backups.c_str(), GetDataPushDir()}) {
    empty(folder);
  }
  // The process ends right after: what was deleted must be gone on the flash, not only in the page cache.
  sync();
  if (type == 1) {
    // Logged only after the log folder has been removed, otherwise the record would be deleted
    // with it.
    LogEvent(__FILE__, 1, "system", -1, "Device", LogTypeEvent, 8000, "Reset Vexo Settings - Type:[default]");
  } else if (type == 0) {
    LogEvent(__FILE__, 1, "system", -1, "Device", LogTypeEvent, 8000, "Reset Vexo Settings - Type:[restore]");
  }
}

void VexoDevice::SendStartupMask() {
  const std::string path = Under(GetLocalDataDir(), "masque.restore.xml");
  std::unique_ptr<char[]> text(ReadWholeTextFile(path.c_str()));
  if (!text) return;
  std::unique_ptr<IXML_Node> mask(ImportXMLNode(text.get()));
  if (!mask) return;  // kept for the next start
  const std::string name = identity_->GetName();
  std::unique_ptr<IXML_Node> message(CreateXMLNode("VNX", nullptr));
  // The message names the device as both sender and receiver.
  message->SetAttribute("source", name.c_str());
  message->SetAttribute("dest", name.c_str());
  message->AddChild(mask.release());
  ImageProcessingCommandQueue& queue = queue_ ? *queue_ : ImageProcessingCommandQueue::Global();
  const char* wire = message->XmlToStringRef();
  // The file goes only once the queue has taken the message, so a refused mask is also sent again
  // at the next start.
  if (wire != nullptr && queue.AppendCopy(wire)) DeleteFile(path.c_str());
}

// Holds imageMutex_ from the first test to the file write, except while the wait releases it. A
// picture already held is written without a new request.
void VexoDevice::RequestCurrentImage(const char* source) {
  if (source == nullptr) return;
  pthread_mutex_lock(&imageMutex_);
  if (imageWaitsEnded_) {
    pthread_mutex_unlock(&imageMutex_);
    return;
  }
  if (!imageHeld_) {
    imageRequester_ = source;
    char request[512];
    std::snprintf(request, sizeof request, "<VNX source=\"%s\" dest=\"%s\" ><ReqCurImage quality=\"MEDIUM\" /></VNX>",
                  source, identity_->GetName().c_str());
    ImageProcessingCommandQueue& queue = queue_ ? *queue_ : ImageProcessingCommandQueue::Global();
    // The program's own request, made for the client whose backup it serves (one at a time): never refused for
    // that client's share of the queue, so the backup never waits for an answer that cannot come.
    if (!queue.AppendOwnFor(request, LogClientScope::Current())) {
      imageRequester_.clear();
      pthread_mutex_unlock(&imageMutex_);
      return;
    }
    // The count is read before the mutex is first released, so even an immediate reply is counted
    // later than this. With 4 here, the reply makes it 5 and the loop ends; a wake-up without a
    // reply leaves 4 and waits on towards the same deadline.
    const uint64_t replies = imageReplies_;
    const TwoClockDeadline deadline(imageWaitNs_.load());
    while (imageReplies_ == replies && !imageWaitsEnded_ &&
           deadline.Wait(&imageCond_, &imageMutex_) != ETIMEDOUT) {
    }
    // Reached without a picture after a timeout, a stop or a reply that had no "Bits". Clearing
    // the requester makes OnCurrentImageReply ignore an answer that comes late.
    if (!imageHeld_) {
      imageRequester_.clear();
      pthread_mutex_unlock(&imageMutex_);
      return;
    }
  }
  // "Bits" that decode to nothing leave an empty picture, and the previous thumbnail then stays in
  // place.
  if (!image_.empty()) {
    const std::string path = Under(GetBinDir(), "thumbnail.jpg");
    // One writer at a time (imageMutex_): a fixed temporary name, so a kill leaves at most one for the next.
    ReplaceFileContents(path.c_str(), image_.data(), image_.size(), ".tmp");
  }
  image_.clear();
  imageHeld_ = false;
  imageRequester_.clear();
  pthread_mutex_unlock(&imageMutex_);
}

void VexoDevice::EndFrameWaits() {
  modules_.EndWaits();
  pthread_mutex_lock(&imageMutex_);
  // Set under the mutex so that a requester cannot test the flag, miss the broadcast and then
  // sleep. Nothing clears it again.
  imageWaitsEnded_ = true;
  pthread_cond_broadcast(&imageCond_);
  pthread_mutex_unlock(&imageMutex_);
}

void VexoDevice::OnCurrentImageReply(const char* dest, IXML_Node* message) {
  pthread_mutex_lock(&imageMutex_);
  if (!imageRequester_.empty() && dest != nullptr && imageRequester_ == dest) {
    // The analysis puts the picture in the reply's "Image" element, not on "CurImage" itself.
    IXML_Node* reply = message != nullptr && message->GetNbChilds() > 0 ? message->GetChild(0) : nullptr;
    IXML_Node* image = reply != nullptr ? reply->GetChildByName("Image") : nullptr;
    const char* bits = image != nullptr ? image->GetAttributeStringRef("Bits") : nullptr;
    if (bits != nullptr) {
      size_t length = 0;
      std::unique_ptr<unsigned char[]> decoded(DecodeBase64(bits, std::strlen(bits), &length));
      // When decoding returns null, both ends of the range are null and the picture becomes empty.
      image_.assign(decoded.get(), decoded.get() + (decoded ? length : 0));
      imageHeld_ = true;
    }
    // Counted even when the reply has no picture, so the requester gives up at once instead of
    // waiting out its deadline.
    ++imageReplies_;
    pthread_cond_broadcast(&imageCond_);
  }
  pthread_mutex_unlock(&imageMutex_);
}

void VexoDevice::SetIsNight(IXML_Node* state2) {
  if (state2 != nullptr) night_ = state2->GetAttributeInt("isNight") != 0;
}

void VexoDevice::SetImageActive(bool active) {
  imageActive_ = active;
  cameraInactive_->SetBoolValue(!active);
}

void VexoDevice::CheckNandSpace() {
  struct statvfs fs {};
  const std::string path = Env::RootPath("/usr/local");
  if (statvfs(path.c_str(), &fs) != 0 || fs.f_blocks == 0) return;
  // Widened before multiplying so that a large block count times 100 does not overflow. The
  // division drops the fraction: 59 available blocks of 1000 give 5, which is still logged.
  const int freePercent = static_cast<int>(static_cast<unsigned long long>(fs.f_bavail) * 100 / fs.f_blocks);
  if (freePercent <= 5) {
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 4, "Available nand space=%d%%", freePercent);
  }
}

const char* VexoDevice::GetLegalNoticeFilePath() { return GetLegalNoticePath(); }

const char* VexoDevice::GetCABundleFilePath() { return GetCABundlePath(); }

float VexoDevice::GetLegalNoticeSizeMB() {
  const char* path = GetLegalNoticePath();
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0) return 0.0f;
  return static_cast<float>(st.st_size) / 1048576.0f;
}

// Null means the file could not be opened; an empty file gives an empty string. A read error ends
// the loop like the end of the file, so the caller gets what was read up to there.
char* VexoDevice::ReadWholeTextFile(const char* path) {
  if (path == nullptr) return nullptr;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  char* out = new char[text.size() + 1];
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}
