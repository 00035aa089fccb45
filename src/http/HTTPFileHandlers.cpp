/*
 * Serves file lists, single files and incident lists. Query parameters are stored by OnParam
 * during Init and judged in Process, which queues a file or text, answers with an XML tree, or
 * refuses. The handlers hold only their own request's parameters; what requests share is the
 * bug-report cache and the mutex for incident lists with images.
 */
#include "http/HTTPFileHandlers.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"
#include "http/HTTPCommManager.h"
#include "http/HTTPConnection.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpFileName.h"
#include "http/HttpQueryString.h"
#include "http/HttpReplies.h"
#include "http/HttpXml.h"

namespace {

// In bytes. A file of exactly this size is still served.
constexpr std::streamsize kMaxLegalNotice = 1024 * 1024;

bool HubRuns(HTTPConnection* connection) {
  return connection->GetManager() != nullptr && connection->GetManager()->GetHub() != nullptr;
}

// stat follows symbolic links, so a link to a regular file counts as one; a missing path gives
// false.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The last archive handed out and when it was built; one build at a time.
struct BugReportCache {
  // Guards both fields below and is held during a build, so a second request waits and then finds
  // the new archive.
  std::mutex mutex;
  // Empty until a build has succeeded, and again after one has failed.
  std::string path;
  // Monotonic time, so setting the clock does not change an archive's age.
  int64_t builtNs = 0;
};

// Created on first use and never destroyed, so a request still running at process exit does not
// meet a dead mutex.
BugReportCache& Cache() {
  static BugReportCache* cache = new BugReportCache;
  return *cache;
}

}  // namespace

int HTTPGetFileList::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPGetFileList::OnParam(const char* key, const char* value) {
  // Clients may send the value in escaped quotes: "%22abc%22" is kept as "abc".
  if (strcasecmp(key, "filetype") == 0) filter_ = ReplaceAll(value, "%22", "");
}

void HTTPGetFileList::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getfilelist", 4);
  HttpDeviceServices* device = connection->GetDevice();
  AnswerWithXml(connection, device ? device->BuildFileListXml(filter_.c_str()) : nullptr);
}

void HTTPGetLogFileList::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getlogfilelist", 4);
  HttpDeviceServices* device = connection->GetDevice();
  IXML_Node* list = nullptr;
  IXML_Node* root = device ? NewListElement("LogFileList", &list) : nullptr;
  if (root != nullptr) {
    std::vector<LogFileInfo> files;
    device->ListLogFiles(files);
    for (const LogFileInfo& file : files) {
      IXML_Node* entry = CreateXMLNode("LogFile", nullptr);
      // An empty text is passed as null, so the element is still added to the entry.
      auto add = [&](const char* name, const std::string& text) {
        entry->AddChild(CreateXMLNode(name, text.empty() ? nullptr : text.c_str()));
      };
      char size[32];
      // Always three decimals: a size of 2 is written as "2.000".
      snprintf(size, sizeof(size), "%.3f", static_cast<double>(file.size));
      add("FileName", file.name);
      add("StartDateTimeUtc", file.start);
      add("StopDateTimeUtc", file.end);
      add("SizeMB", size);
      // The list takes the entry into its tree, so it is not released here.
      list->AddChild(entry);
    }
  }
  AnswerWithXml(connection, root);
}

int HTTPGetLogFile::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPGetLogFile::OnParam(const char* key, const char* value) {
  if (strcasecmp(key, "FileName") == 0) fileName_ = value;
}

// A name has to pass three tests: plain in form, equal to a name the logger lists, and a regular
// file on disk. The listing is read anew for each request, so a file that has since left it is
// refused.
void HTTPGetLogFile::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getlogfile", 4);
  HttpDeviceServices* device = connection->GetDevice();
  bool listed = false;
  std::string folder = device ? device->GetLogDirectory() : std::string();
  if (device != nullptr && !folder.empty() && IsPlainClientFileName(fileName_.c_str())) {
    std::vector<LogFileInfo> files;
    device->ListLogFiles(files);
    // The comparison is exact, including case, and one match is enough.
    for (const LogFileInfo& file : files) listed = listed || file.name == fileName_;
  }
  std::string path = folder + "/" + fileName_;
  // An unlisted name stops at the first test, so the disk is not asked about it.
  if (!listed || !IsRegularFile(path)) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  connection->QueueFile(path.c_str(), false);
}

void HTTPGetLegalNotice::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getlegalnotice", 4);
  const char* path = GetLegalNoticePath();
  std::ifstream in(path ? path : "", std::ios::binary);
  std::string text;
  if (in) {
    // One byte beyond the limit is asked for, so that a file that is too long shows: it yields
    // 1048577 bytes, while one at the limit yields 1048576.
    text.resize(kMaxLegalNotice + 1);
    in.read(&text[0], kMaxLegalNotice + 1);
    // A shorter file ends the read early and sets the stream's fail state. The count is still
    // right, and the test below therefore asks is_open instead of the stream state.
    text.resize(static_cast<size_t>(in.gcount()));
  }
  // StrDup copies up to the first zero byte, so a text containing one would go out cut short; it
  // is refused instead.
  if (!in.is_open() || text.size() > static_cast<size_t>(kMaxLegalNotice) || text.find('\0') != std::string::npos) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  connection->QueueBody(StrDup(text.c_str()), nullptr, true);
}

void HTTPDbgGetBugReport::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "dbggetbugreport", 4);
  HttpDeviceServices* device = connection->GetDevice();
  if (device == nullptr) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  BugReportCache& cache = Cache();
  std::string path;
  {
    // Building pauses the analysis: one build at a time, and a recent archive serves again.
    std::lock_guard<std::mutex> lock(cache.mutex);
    int64_t now = Env::Clock().MonotonicNs();
    // Reuse needs an archive younger than kReuseNs that still exists: at 299 seconds it is served
    // again, at 300 a new one is built.
    bool fresh = !cache.path.empty() && now - cache.builtNs < kReuseNs && IsRegularFile(cache.path);
    if (!fresh) {
      // Forgotten before the build, so a failed one leaves no old path behind and the next request
      // tries again.
      cache.path.clear();
      std::string built;
      if (device->CreateBugReport(&built)) {
        cache.path = built;
        // now was read before the build, so the time spent building counts towards the archive's
        // age.
        cache.builtNs = now;
      }
    }
    // Copied while locked, since another request may replace the cached path as soon as the lock
    // is released.
    path = cache.path;
  }
  if (path.empty()) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  connection->QueueFile(path.c_str(), true);
}

void HTTPIncidentsListHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getstartedincidentlist", 4);
  HttpDeviceServices* device = connection->GetDevice();
  IXML_Node* list = nullptr;
  IXML_Node* root = HubRuns(connection) && device ? NewListElement("StartedIncidentList", &list) : nullptr;
  if (root != nullptr) device->AppendStartedIncidents(list);
  AnswerWithXml(connection, root);
}

int HTTPPastIncidentsListHandler::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPPastIncidentsListHandler::OnParam(const char* key, const char* value) {
  int number = 0;
  if (strcasecmp(key, "includeimage") == 0) {
    // "true" in any case or a non-zero decimal switches images on; "0" or other text switches them
    // off, also after an earlier "true".
    includeImage_ = strcasecmp(value, "true") == 0 || (ParseDecimalInt(value, &number) && number != 0);
  }
}

void HTTPPastIncidentsListHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getincidentlist", 4);
  HttpDeviceServices* device = connection->GetDevice();
  // Only lists with images take the mutex, and they keep it until the answer has been handed over.
  // Plain lists do not wait for them.
  std::unique_lock<std::mutex> building(ImageListMutex(), std::defer_lock);
  if (includeImage_) building.lock();
  IXML_Node* list = nullptr;
  IXML_Node* root = HubRuns(connection) && device ? NewListElement("IncidentList", &list) : nullptr;
  if (root != nullptr) device->AppendIncidentFiles(list, includeImage_);
  AnswerWithXml(connection, root);
}
