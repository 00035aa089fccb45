/*
 * Turns one event into a row and appends it to the CSV file of a day. The constructor settles what
 * stays fixed for the writer's life (file name, host, station kind, retention); BuildRow adds
 * time, counter and event values; Append hands the row to EventLogFile. The file date is taken
 * once, at construction, so a writer kept past midnight stays with the earlier day's file.
 */
#include "foundation/EventLogWriter.h"

#include <unistd.h>

#include <cstdio>

#include "foundation/CProductInfo.h"
#include "foundation/EventLogNames.h"
#include "foundation/Registry.h"
#include "foundation/SystemDateTime.h"

namespace {

const size_t kTextLimit = 255;

std::string Cut(const char* text) {
  std::string value = text != nullptr ? text : "";
  if (value.size() > kTextLimit) value.resize(kTextLimit);
  return value;
}

std::string Number(int value) { return std::to_string(value); }

}  // namespace

EventLogWriter::EventLogWriter(const char* logsFolder, const char* workFolder, const char* module, int functionCode,
                               const char* actor)
    : logsFolder_(Cut(logsFolder)),
      extension_("csv"),
      functionCode_(functionCode),
      stationKind_(kStationOther),
      module_(Cut(module)),
      actor_(Cut(actor)),
      retentionDays_(180) {
  // EventLogFile uses this value as an age in days, whatever the setting's name suggests.
  RegistryGetIntDefault("Software\\VANTREL", "SYSTEM", "MaxLogFilesInDay", 180, 7, 365, &retentionDays_);
  CProductInfo product;
  // Local server wins if both tests hold; if neither does, kStationOther from the initializer list
  // stays.
  if (product.IsLocalServer()) {
    stationKind_ = kStationLocalServer;
  } else if (product.IsWorkStation()) {
    stationKind_ = kStationWorkStation;
  }
  SystemDateTime now;
  GetSystemDateTime(&now);
  char date[32];
  FormatDateText(now, true, '_', date);
  baseName_ = date;
  char host[256] = {};
  // gethostname need not terminate a name it cuts; offering one byte less of a zeroed buffer keeps
  // the final null.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  hostName_ = host;
  if (workFolder != nullptr && *workFolder != '\0') counter_.Open(workFolder);
}

EventLogRow EventLogWriter::BuildRow(int cameraId, int laneId, int eventType, int eventCode, const char* text) {
  SystemDateTime now;
  // One clock reading feeds the key and the date, time and millisecond columns, so they agree
  // within a row.
  GetSystemDateTime(&now);
  int32_t count = counter_.Next();
  char key[512];
  // Count 42 at 07:08:09.012 ends the key in "_070809_012_42". The count tells apart events of the
  // same millisecond.
  snprintf(key, sizeof key, "%s_%04d%02d%02d_%02d%02d%02d_%03d_%d", hostName_.c_str(), now.year, now.month, now.day,
           now.hour, now.minute, now.second, now.millisecond, count);
  char dateTime[32];
  FormatDateTimeText(now, true, dateTime);
  char time[32];
  FormatTimeText(now, ':', time);
  char product[64];
  EventProductText(stationKind_, product, sizeof product);

  EventLogRow row;
  // The order of these calls is the column order of the file. The header is written only when the
  // day file is created, so a change here misaligns rows appended to an existing file.
  row.Add("VN_Key", key);
  row.Add("DDate", dateTime);
  row.Add("TTime", time);
  row.Add("MSec", Number(now.millisecond));
  row.Add("Product", product);
  row.Add("Function", EventFunctionName(functionCode_));
  row.Add("Actor", actor_);
  row.Add("Computer", hostName_);
  row.Add("CameraId", Number(cameraId));
  row.Add("LaneId", Number(laneId));
  row.Add("ModuleName", module_);
  row.Add("EvtType", Number(eventType));
  row.Add("EvtTypeString", EventTypeName(eventType));
  row.Add("EvtCode", Number(eventCode));
  row.Add("EvtCodeString", EventCodeText(eventCode));
  row.Add("FreeText", text != nullptr ? text : "");
  return row;
}

int EventLogWriter::Append(const EventLogRow& row) {
  // Without a folder set there is no log folder: never fall back to the file-system root.
  if (logsFolder_.empty()) return 0;
  EventLogFile file(retentionDays_);
  return file.AppendRow(logsFolder_.c_str(), baseName_.c_str(), extension_.c_str(), row);
}

int EventLogWriter::Write(int cameraId, int laneId, int eventType, int eventCode, const char* text) {
  return Append(BuildRow(cameraId, laneId, eventType, eventCode, text));
}
