/*
 * Lists the measure files, hands single ones out and converts individual measures to CSV. Both
 * lists share one scan of the measures folder and differ in the routine that describes a file. The
 * download handlers inherit their parameters from a common base, whose Init must run first, and
 * check them before building a path. A CSV export goes through a temporary file that loses its
 * name before Process returns.
 */
#include "http/HTTPMeasureHandlers.h"

#include <strings.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"
#include "http/HTTPCommManager.h"
#include "http/HTTPConnection.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpFileName.h"
#include "http/HttpMeasureFiles.h"
#include "http/HttpQueryString.h"
#include "http/HttpReplies.h"

namespace {

// routine decides which files enter the list and how they are written. Without a running hub the
// folder is not scanned.
void AnswerList(HTTPConnection* connection, MeasureFileRoutine routine) {
  if (connection->GetManager() == nullptr || connection->GetManager()->GetHub() == nullptr) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  AnswerWithXml(connection, ScanMeasureFiles(GetMeasuresDir(), routine));
}

}  // namespace

void HTTPGetMeasurements::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getmeasure", 4);
  // Refused whatever the request holds; the measures are served through the file commands.
  connection->QueueConst(ReplyNok, nullptr, true);
}

void HTTPGetMeasureFileList::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getmeasurefilelist", 4);
  AnswerList(connection, MeasureFileToXml);
}

void HTTPGetIndividualMeasureFileList::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getindividualmeasurefilelist", 4);
  AnswerList(connection, IndividualMeasureFileToXml);
}

int HTTPMeasureFileParams::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

// The values are kept as received, so a handler derived from this class has to check both before
// using them in a path.
void HTTPMeasureFileParams::OnParam(const char* key, const char* value) {
  if (strcasecmp(key, "FileName") == 0) fileName_ = value;
  if (strcasecmp(key, "Date") == 0) date_ = value;
}

void HTTPGetMeasureFile::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getmeasurefile", 4);
  const char* measures = GetMeasuresDir();
  // Any file of the day folder, named plainly so that the path stays inside it; the download takes regular files
  // only.
  if (measures == nullptr || !IsMeasureDay(date_.c_str()) || !IsPlainClientFileName(fileName_.c_str())) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  // Day "20240331" and file "a.xml" lead to "20240331/a.xml" below the measures folder.
  connection->QueueFile((std::string(measures) + "/" + date_ + "/" + fileName_).c_str(), false);
}

void HTTPGetIndividualMeasureFile::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getindividualmeasurefile", 4);
  const char* measures = GetMeasuresDir();
  const char* temp = GetTempDir();
  HttpDeviceServices* device = connection->GetDevice();
  // Besides the checks of a plain download, the name must be of the individual-measure kind. All
  // this comes before the temporary file is created, so a refusal here has nothing to remove.
  if (measures == nullptr || temp == nullptr || device == nullptr || !IsMeasureDay(date_.c_str()) ||
      !IsPlainClientFileName(fileName_.c_str()) || !IsIndividualMeasureName(fileName_.c_str())) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  std::string dayFolder = std::string(measures) + "/" + date_;
  // The temporary name comes from mkstemp, never from the client's text.
  std::string csvPath = std::string(temp) + "/individualmeasure-XXXXXX";
  // mkostemp replaces the six X in the string itself, so csvPath holds the real name afterwards.
  // O_CLOEXEC keeps the descriptor from passing to programs the process starts.
  int fd = mkostemp(&csvPath[0], O_CLOEXEC);
  // No file was created in this case, so the unlink below is not needed.
  if (fd < 0) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  bool exported = ExportIndividualMeasureCsv(dayFolder + "/" + fileName_, fd, dayFolder, device->GetDeviceName());
  // The descriptor stays this function's to close, whether or not the export worked. QueueFile
  // then opens the finished file by name.
  close(fd);
  if (exported) {
    // The queued download holds the file open, so the name can go at once; the bytes stream from the descriptor.
    connection->QueueFile(csvPath.c_str(), false);
  } else {
    connection->QueueConst(ReplyNok, nullptr, true);
  }
  // Runs after a failed export too, so no partial CSV stays in the temporary folder. It must stay
  // behind QueueFile, which needs the name.
  unlink(csvPath.c_str());
}
