/*
 * Carries out the device commands of the XML protocol: time, Modbus, backups, file lists, logs and
 * settings resets. Each of the three entry points returns on a null node and sweeps idle file
 * transfers before its work. RunSpecific matches the command name against a chain of strings,
 * packs name, node, source and sender into a Request and hands that to a handler, while
 * RunCoreCommand offers the command to the transfers and then to the administration. Answers go
 * back through Reply, addressed by the message's source. Handlers that change settings may also
 * touch the configuration's update time, send the configuration to subscribers or end the process.
 */
#include "messaging/DeviceCommandProcessor.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/CommunicationSettings.h"
#include "core/ConfigModule.h"
#include "core/TimeSettings.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "messaging/AdministrationCommands.h"
#include "messaging/FileSources.h"
#include "messaging/GenericCommand.h"
#include "messaging/GenericCommandBackUp.h"
#include "messaging/IVnxBackupManager.h"
#include "messaging/IVnxConfiguration.h"
#include "messaging/IVnxDevice.h"
#include "messaging/IVnxHub.h"
#include "messaging/ModbusPendingOutputs.h"
#include "messaging/VnxDateTime.h"
#include "messaging/VnxReply.h"

namespace {

const char* Attribute(IXML_Node* element, const char* name) { return element->GetAttributeStringRef(name); }

// Keeps a missing attribute out of std::string, whose construction from a null pointer is
// undefined, and so out of the %s log arguments built from it. The fallback itself must not be
// null.
std::string TextOr(const char* text, const char* fallback) { return text != nullptr ? text : fallback; }

// Returns null when the element could not be created, so a caller that adds more attributes must
// check first, as ReqModbusConfig does. A null attribute name gives a bare element.
IXML_Node* ElementWith(const char* name, const char* attribute, const std::string& value) {
  IXML_Node* element = NewVnxElement(name);
  if (element != nullptr && attribute != nullptr) element->SetAttribute(attribute, value.c_str());
  return element;
}

void NotAvailable(const char* what) {
  LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "%s: not available", what);
}

}  // namespace

// Handlers hand the answer over here and do not touch or delete it afterwards. Without a device
// the reply goes out under an empty device name.
void DeviceCommandProcessor::Reply(const Request& request, IXML_Node* answer) {
  const std::string name = params_.device != nullptr ? params_.device->GetDeviceName() : std::string();
  SendVnxReply(name.c_str(), request.source.c_str(), answer);
}

void DeviceCommandProcessor::TouchConfiguration() {
  if (params_.configuration != nullptr) params_.configuration->TouchLastConfigUpdateTime();
}

// Checks for the hub and the configuration first, so no XML tree is built when nobody could
// receive it. The tree from GetConfigXml belongs to this method, which deletes it once the hub
// call returns.
void DeviceCommandProcessor::PostConfiguration() {
  IVnxHub* hub = GetVnxHub();
  if (hub == nullptr || params_.configuration == nullptr) return;
  IXML_Node* config = params_.configuration->GetConfigXml();
  if (config != nullptr) hub->SendConfigToSubscribers(config);
  DeleteXMLNode(config);
}

// The transfers get the command first, and the administration is asked only when they return
// false. A name neither takes is logged as not available, and the sender gets no reply from here.
// The deferral is passed to the administration alone.
void DeviceCommandProcessor::RunCoreCommand(const char* name, IXML_Node* message, IXML_Node* command,
                                            IVnxDeferral* deferral) {
  if (name == nullptr || message == nullptr || command == nullptr) return;
  const std::string source = TextOr(message->GetAttributeStringRef("source"), "");
  transfers_.SweepIdle();
  AdministrationCommands administration(params_.device, params_.configuration, deferral);
  if (!transfers_.Run(name, source, command) && !administration.Run(name, source, command)) NotAvailable(name);
}

// Compares the name exactly, case included, and runs the first branch that matches. Every path
// returns 0, so the result does not tell whether the command was known, refused or carried out;
// refusals show in the log only.
int DeviceCommandProcessor::RunSpecific(const char* name, IXML_Node* message, IXML_Node* command,
                                        const VnxSender& sender) {
  if (name == nullptr || message == nullptr || command == nullptr) return 0;
  // Abandoned uploads also go with the other device commands, not only with the next file transfer.
  transfers_.SweepIdle();
  // The request holds its own copy of the source text, a missing one becoming empty. The source
  // pointer taken below points into that copy and is good only while request lives.
  const Request request{name, command, TextOr(message->GetAttributeStringRef("source"), ""), sender};
  const char* source = request.source.c_str();
  TimeSettings* time = params_.device != nullptr ? params_.device->GetTimeSettings() : nullptr;
  CommunicationSettings& communication = CommunicationSettings::Global();

  if (std::strcmp(name, "UpdTimeServer") == 0) {
    UpdTimeServer(request);
  } else if (std::strcmp(name, "ReqTimeServer") == 0) {
    LogVnxCommand(4, source, "ReqTimeServer");
    Reply(request, ElementWith("TimeServer", "IpAddress", time != nullptr ? time->GetNtpServer() : ""));
  } else if (std::strcmp(name, "ReqTime") == 0) {
    LogVnxCommand(4, source, "ReqTime");
    Reply(request, ElementWith("Time", "value", CurrentUtcDateTimeText()));
  } else if (std::strcmp(name, "ReqLocalTime") == 0) {
    LogVnxCommand(4, source, "ReqLocalTime");
    Reply(request, ElementWith("LocalTime", "value", CurrentLocalDateTimeText()));
  } else if (std::strcmp(name, "SetTime") == 0) {
    SetTime(request);
  } else if (std::strcmp(name, "SetLocalTime") == 0) {
    SetLocalTime(request);
  } else if (std::strcmp(name, "SetTimeZone") == 0) {
    const char* value = Attribute(command, "value");
    LogVnxCommand(2, source, "SetTimeZone - Timezone:[%s]", TextOr(value, "").c_str());
    // An empty value still counts as given and is passed on; only a missing attribute or missing
    // time settings skip the change. Subscribers are sent the configuration after the zone is set,
    // so that it can carry the new one.
    if (value != nullptr && time != nullptr) {
      time->SetTimezone(value, true);
      PostConfiguration();
    }
  } else if (std::strcmp(name, "ReqTimeZone") == 0) {
    LogVnxCommand(4, source, "ReqTimeZone");
    Reply(request, ElementWith("TimeZone", "value", time != nullptr ? time->GetTimezone() : ""));
  } else if (std::strcmp(name, "ReqLogsAvailableDays") == 0) {
    ReqLogsAvailableDays(request);
  } else if (std::strcmp(name, "Time") == 0) {
    Time(request);
  } else if (std::strcmp(name, "UpdModbusConfig") == 0) {
    UpdModbusConfig(request);
  } else if (std::strcmp(name, "ReqModbusConfig") == 0) {
    ReqModbusConfig(request);
  } else if (std::strcmp(name, "SetModbusOutputs") == 0) {
    SetModbusOutputs(request);
  } else if (std::strcmp(name, "ResetVexoSettings") == 0) {
    LogVnxCommand(2, source, "ResetVexoSettings");
    // The order matters: the update time is touched and the settings are reset before EndProcess,
    // as work placed after it might not run.
    TouchConfiguration();
    if (params_.device != nullptr) {
      params_.device->ResetSettings(1);
      params_.device->EndProcess("ResetVexoSettings");
    }
  } else if (std::strcmp(name, "Reboot") == 0) {
    // No reboot is started: the answer only reports the hardware one as unavailable.
    Reply(request, ElementWith("Reboot", "hardware", "Unavailable"));
  } else if (std::strcmp(name, "ReqCommProtocols") == 0) {
    LogVnxCommand(4, source, "ReqCommProtocols");
    Reply(request, NewVnxElement("CommProtocols"));
  } else if (std::strcmp(name, "SetCommProtocols") == 0) {
    // The four flags logged are those already held in the communication settings; nothing is read
    // from the command itself. What follows announces the configuration and asks for the protocols
    // to be refreshed.
    LogVnxCommand(2, source, "SetCommProtocols - DiaserA:[%d] DiaserB:[%d] DiaserC:[%d] Modbus:[%d]",
                  communication.IsChannelEnabled(FieldChannel::kDiaserA) ? 1 : 0,
                  communication.IsChannelEnabled(FieldChannel::kDiaserB) ? 1 : 0,
                  communication.IsChannelEnabled(FieldChannel::kDiaserC) ? 1 : 0,
                  communication.IsChannelEnabled(FieldChannel::kModbus) ? 1 : 0);
    TouchConfiguration();
    PostConfiguration();
    communication.RequestProtocolsRefresh();
  } else if (std::strcmp(name, "GetFileList") == 0) {
    GetFileList(request);
  } else if (std::strcmp(name, "CreateBackUp") == 0) {
    LogVnxCommand(2, source, "CreateBackUp");
    IVnxBackupManager* backups = params_.device != nullptr ? params_.device->GetBackupManager() : nullptr;
    if (backups == nullptr) {
      NotAvailable("CreateBackUp");
    } else {
      // The sender goes along with the source name because the backup is only requested here and
      // this method sends no answer of its own. A missing description is passed as empty text.
      backups->RequestCreateBackUp(request.source, sender, TextOr(Attribute(command, "DescriptionBase64"), ""));
    }
  } else if (std::strcmp(name, "RestoreBackUp") == 0) {
    RestoreBackUp(request);
  } else if (std::strcmp(name, "Commands") == 0) {
    LogVnxCommand(2, source, "%s - %d number of commands", "Commands", command->GetNbChilds());
    // Runs the whole list in one call, whereas RunGenericCommand runs a single child of it.
    GenericCommandManager manager(params_.device);
    manager.Execute(source, command, sender);
  } else if (std::strcmp(name, "Mask") == 0 || std::strcmp(name, "Tuning") == 0) {
    LogVnxCommand(2, source, "%s", name);
    // The device's part of these two is only to mark the configuration as changed; no mask or
    // tuning content is read here.
    TouchConfiguration();
  } else if (!params_.analysisCommand || params_.analysisCommand(name)) {
    // Reached when analysisCommand accepts the name, and also when no such callback is set, since
    // then nothing here can tell that a name is unknown. The device only logs it. The precision
    // caps the logged name at 200 bytes because it comes from the message.
    LogVnxCommand(4, source, "%.200s", name);
  } else {
    // Neither the device nor the analysis carries it out; the analysis drops it unsaid.
    LogVnxCommand(4, source, "Command Request[%.200s] not supported.", name);
  }
  return 0;
}

// Runs one child of a "Commands" element, chosen by index, so a caller can step through the list
// and do other work in between. The manager is created anew for each call, so nothing kept in that
// object passes from one child to the next.
void DeviceCommandProcessor::RunGenericCommand(IXML_Node* message, IXML_Node* commands, int index,
                                               const VnxSender& sender) {
  if (message == nullptr || commands == nullptr) return;
  transfers_.SweepIdle();
  const std::string source = TextOr(message->GetAttributeStringRef("source"), "");
  // Only the first step logs the header: a list of 5 commands run as indexes 0 to 4 gives one line
  // with the count 5, not five lines.
  if (index == 0) {
    LogVnxCommand(2, source.c_str(), "%s - %d number of commands", "Commands", commands->GetNbChilds());
  }
  GenericCommandManager manager(params_.device);
  manager.ExecuteOne(source.c_str(), commands->GetChild(index), sender);
}

// A missing address changes nothing, while an empty one is a real request: it clears the NTP
// server and selects the source that SetTime requires. For any given address, even one
// SetNtpServer refuses, the update time is touched and the process is ended.
void DeviceCommandProcessor::UpdTimeServer(const Request& request) {
  const char* address = Attribute(request.command, "IpAddress");
  LogVnxCommand(2, request.source.c_str(), "UpdTimeServer - NTPServer:[%.256s]", TextOr(address, "").c_str());
  if (address == nullptr) return;
  TimeSettings* time = params_.device != nullptr ? params_.device->GetTimeSettings() : nullptr;
  if (time != nullptr) {
    if (*address == '\0') {
      time->SetNtpServer("", true);
      time->SetTimeSource("Vantrel", true);
    } else if (time->SetNtpServer(address, true)) {
      // The source moves to NTP only after the server was accepted, so a refused address leaves
      // the previous source in force.
      time->SetTimeSource("NTP", true);
    }
  }
  TouchConfiguration();
  if (params_.device != nullptr) params_.device->EndProcess("UpdTimeServer");
}

// Sets the clock only while the time source is the one that allows manual setting; otherwise the
// command is logged as discarded and gets no reply. When the source allows it, the current UTC
// time is sent back even if the value was missing or refused, so the client sees what the clock
// really holds.
void DeviceCommandProcessor::SetTime(const Request& request) {
  const char* value = Attribute(request.command, "value");
  TimeSettings* time = params_.device != nullptr ? params_.device->GetTimeSettings() : nullptr;
  // Missing time settings give an empty source, which fails the test below. That is why time is
  // used further down without another null check.
  const std::string timeSource = time != nullptr ? time->GetTimeSource() : "";
  if (timeSource != "Vantrel") {
    LogVnxCommand(2, request.source.c_str(), "SetTime Discarded - Time:[%.64s] Timesource:[%s]",
                  TextOr(value, "").c_str(), timeSource.c_str());
    return;
  }
  LogVnxCommand(2, request.source.c_str(), "SetTime - Time:[%.64s]", TextOr(value, "").c_str());
  if (value != nullptr) {
    SystemDateTime when;
    if (ParseVnxDateTime(value, &when)) {
      time->SetDateTime(when);
    } else {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "SetTime refused - Time:[%.64s]", value);
    }
  }
  Reply(request, ElementWith("Time", "value", CurrentUtcDateTimeText()));
}

// Takes local time and converts it before setting the clock. The reply is sent in every case,
// refusal included, and carries the local time after the attempt.
void DeviceCommandProcessor::SetLocalTime(const Request& request) {
  const char* value = Attribute(request.command, "value");
  LogVnxCommand(2, request.source.c_str(), "SetLocalTime - Time:[%.64s]", TextOr(value, "").c_str());
  TimeSettings* time = params_.device != nullptr ? params_.device->GetTimeSettings() : nullptr;
  if (value != nullptr) {
    SystemDateTime local;
    // A text that does not parse becomes -1, so one test below refuses it together with any date
    // whose conversion comes out before the 1970 epoch.
    const int64_t ms = ParseVnxDateTime(value, &local) ? VnxDateTimeToEpochMs(local, true) : -1;
    if (ms < 0 || time == nullptr) {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "SetLocalTime refused - Time:[%.64s]", value);
    } else {
      // The local fields become UTC through the zone the settings hold (its rule decides daylight saving).
      SystemDateTime utc;
      SecondsToDateTime(ms / 1000, &utc);
      // Dividing by 1000 dropped the fraction, so it is put back from the input. In a zone two
      // hours ahead of UTC, 12:00:00.250 gives 10:00:00 from the seconds, then 250 ms again.
      utc.millisecond = local.millisecond;
      time->SetDateTime(utc);
    }
  }
  Reply(request, ElementWith("LocalTime", "value", CurrentLocalDateTimeText()));
}

// Corrects the clock only when it is clearly off, and sends no reply. Unlike SetTime it does not
// look at the time source.
void DeviceCommandProcessor::Time(const Request& request) {
  const char* value = Attribute(request.command, "value");
  LogVnxCommand(2, request.source.c_str(), "Time - value:[%.64s]", TextOr(value, "").c_str());
  if (value == nullptr) return;
  SystemDateTime when;
  if (!ParseVnxDateTime(value, &when)) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "Time refused - value:[%.64s]", value);
    return;
  }
  // The fields are read as UTC here, to be comparable with the realtime clock, which counts from
  // the epoch.
  const int64_t askedMs = VnxDateTimeToEpochMs(when, false);
  const int64_t nowMs = Env::Clock().RealtimeNs() / 1000000LL;
  const int64_t difference = askedMs > nowMs ? askedMs - nowMs : nowMs - askedMs;
  TimeSettings* time = params_.device != nullptr ? params_.device->GetTimeSettings() : nullptr;
  // A difference of exactly 1000 ms is left alone and 1001 ms sets the clock, in either direction.
  // This keeps small differences, such as delivery delay, from making the clock jump.
  if (difference > 1000 && time != nullptr) time->SetDateTime(when);
}

void DeviceCommandProcessor::ReqLogsAvailableDays(const Request& request) {
  LogVnxCommand(4, request.source.c_str(), "ReqLogsAvailableDays");
  Logger* logger = Logger::GetInstance();
  IXML_Node* answer = NewVnxElement("LogsAvailableDays");
  // Returns before the listing, so no log entries have been allocated that would need deleting.
  if (answer == nullptr) return;
  answer->SetAttribute("Folder", TextOr(logger->GetLogDirectory(), "").c_str());
  std::vector<LogFileInfo*> logs;
  logger->ListLogFiles(logs);
  for (LogFileInfo* log : logs) {
    IXML_Node* entry = NewVnxElement("LogFile");
    if (entry != nullptr) {
      entry->AddChild(CreateXMLNode("FileName", log->name.empty() ? nullptr : log->name.c_str()));
      entry->AddChild(CreateXMLNode("SizekB", std::to_string(static_cast<int>(log->size * 1024)).c_str()));
      answer->AddChild(entry);
    }
    // ListLogFiles fills the vector with raw pointers that this loop must release. The delete
    // stands outside the check above so that an entry whose element could not be created is freed
    // too.
    delete log;
  }
  Reply(request, answer);
}

// Writes the new values to the configuration file and, except for port and address, to the
// settings in memory. A changed port or address ends the process; any other change is announced to
// subscribers at once.
void DeviceCommandProcessor::UpdModbusConfig(const Request& request) {
  IXML_Node* command = request.command;
  CommunicationSettings& communication = CommunicationSettings::Global();
  ModbusSettings current = communication.GetModbus();
  // Starts from the running values, so whatever is not assigned below stays as it is: the outputs
  // count or the logic settings when the command leaves them out, and port and address in every
  // case.
  ModbusSettings updated = current;
  const std::string address = TextOr(Attribute(command, "IpAddress"), "");
  const int port = command->GetAttributeInt("Port");
  const char* inverse = Attribute(command, "InverseLogic");
  const char* failsafe = Attribute(command, "FailsafeState");
  if (inverse != nullptr) {
    // FailsafeState is taken only along with InverseLogic; sent alone it is logged but not stored.
    // Any nonzero number turns the flag on, and the file receives the number itself.
    updated.inverseLogic = std::atoi(inverse) != 0;
    ConfigModule::SetIntParamInFile("communication", "modbus_inverseLogic", std::atoi(inverse));
    updated.failsafeState = command->GetAttributeInt("FailsafeState");
    ConfigModule::SetIntParamInFile("communication", "modbus_failsafeState", updated.failsafeState);
  }
  const int refresh = command->GetAttributeInt("RefreshTime");
  const int slave = command->GetAttributeInt("SlaveID");
  const int starting = command->GetAttributeInt("StartingAddress");
  LogVnxCommand(2, request.source.c_str(),
                "UpdModbusConfig - IpAddress:[%.64s] Port:[%d] InverseLogic:[%.16s] FailsafeState:[%.16s] "
                "RefreshTime:[%d] SlaveID:[%d] StartingAddress:[%d]",
                address.c_str(), port, TextOr(inverse, "").c_str(), TextOr(failsafe, "").c_str(), refresh, slave,
                starting);
  // Compared with the values in memory, not with the file. A missing IpAddress counts as empty
  // text, so it asks for a restart unless the current address is empty too.
  const bool restart = port != current.port || address != current.ipAddress;
  ConfigModule::SetIntParamInFile("communication", "modbus_port", port);
  ConfigModule::SetStringParamInFile("communication", "modbus_ipaddress", address.c_str());
  ConfigModule::SetIntParamInFile("communication", "modbus_refreshTime", refresh);
  ConfigModule::SetIntParamInFile("communication", "modbus_slaveID", slave);
  ConfigModule::SetIntParamInFile("communication", "modbus_startingaddress", starting);
  if (Attribute(command, "OutputsNb") != nullptr) {
    updated.outputsNb = command->GetAttributeInt("OutputsNb");
    ConfigModule::SetIntParamInFile("communication", "modbus_outputsNb", updated.outputsNb);
  }
  LogEvent(__FILE__, 1, "system", -1, "Modbus", LogTypeEvent, 8000,
           "Update Modbus config - IPAddress=%.64s Port=%d InverseLogic=%.16s FailsafeState=%.16s RefreshTime=%d "
           "SlaveID=%d StartingAddress=%d",
           address.c_str(), port, TextOr(inverse, "").c_str(), TextOr(failsafe, "").c_str(), refresh, slave,
           starting);
  // Port and address change only through the restart.
  updated.refreshTime = refresh;
  updated.slaveId = slave;
  updated.startingAddress = starting;
  // Comes before the configuration is posted or the process ends, so both happen with the new
  // values already in place.
  communication.SetModbus(updated);
  TouchConfiguration();
  if (restart) {
    if (params_.device != nullptr) params_.device->EndProcess("UpdModbusConfig");
  } else {
    PostConfiguration();
  }
}

// Answers from the settings in memory. After UpdModbusConfig has moved the port from 502 to 503,
// this still reports 502 until the restart has taken place.
void DeviceCommandProcessor::ReqModbusConfig(const Request& request) {
  LogVnxCommand(4, request.source.c_str(), "ReqModbusConfig");
  const ModbusSettings modbus = CommunicationSettings::Global().GetModbus();
  IXML_Node* answer = ElementWith("ModbusConfig", "IpAddress", modbus.ipAddress);
  if (answer == nullptr) return;
  answer->SetAttribute("Port", modbus.port);
  answer->SetAttribute("InverseLogic", modbus.inverseLogic ? 1 : 0);
  answer->SetAttribute("FailsafeState", modbus.failsafeState);
  answer->SetAttribute("RefreshTime", modbus.refreshTime);
  answer->SetAttribute("SlaveID", modbus.slaveId);
  answer->SetAttribute("OutputsNb", modbus.outputsNb);
  answer->SetAttribute("StartingAddress", modbus.startingAddress);
  Reply(request, answer);
}

// Leaves the outputs in the shared pending slot instead of writing to Modbus here. A missing
// Outputs is passed as empty text, and text over the length limit is refused with a log entry but
// no reply.
void DeviceCommandProcessor::SetModbusOutputs(const Request& request) {
  const char* outputs = Attribute(request.command, "Outputs");
  const int duration = request.command->GetAttributeInt("Duration");
  LogVnxCommand(2, request.source.c_str(), "SetModbusOutputs - Outputs:[%.256s] duration:[%d]",
                TextOr(outputs, "").c_str(), duration);
  if (!ModbusPendingOutputs::Global().Set(TextOr(outputs, "").c_str(), duration)) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "SetModbusOutputs refused: outputs over %zu characters",
             ModbusPendingOutputs::kMaxOutputsLength);
  }
}

// A missing filetype is passed on as null, leaving its meaning to the list builder.
void DeviceCommandProcessor::GetFileList(const Request& request) {
  LogVnxCommand(4, request.source.c_str(), "GetFileList");
  Reply(request, BuildDeviceFileListXml(params_.device, Attribute(request.command, "filetype"),
                                        FileListOrder::kBackupsBeforeMasks));
}

// Only forwards the request: the restore itself is the backup manager's work. The event is logged
// before the manager is looked up, so a request is on record even when no manager is there to take
// it.
void DeviceCommandProcessor::RestoreBackUp(const Request& request) {
  IXML_Node* command = request.command;
  VnxRestoreRequest restore = ReadRestoreRequest(request.source.c_str(), command, false);
  restore.sender = request.sender;
  // Read again only for the log line, where a missing list shows as ALL; the manager works from
  // the request filled above.
  const char* restoreList = Attribute(command, "FileToRestoreList");
  LogEvent(__FILE__, 1, "system", -1, "BackUp", LogTypeEvent, 13005,
           "BackupFile=%.128s ForceHardware=%s ForceProduct=%s ForceVersion=%s FileList='%.256s' "
           "FileToExcludeList='%.256s'",
           restore.fileName.c_str(), restore.forceHardware ? "Yes" : "No", restore.forceProduct ? "Yes" : "No",
           restore.forceVersion ? "Yes" : "No", restoreList != nullptr ? restoreList : "ALL",
           restore.excludeList.c_str());
  // The manager checks every name before it forms a path and reports a refusal to the clients as an ERROR.
  IVnxBackupManager* backups = params_.device != nullptr ? params_.device->GetBackupManager() : nullptr;
  if (backups == nullptr) {
    NotAvailable("RestoreBackUp");
    return;
  }
  backups->RequestRestoreBackUp(restore);
}
