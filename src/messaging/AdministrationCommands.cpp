/*
 * Dispatches five administration commands by name. The two "Req" commands build one element and
 * send it to the requester; the two "Upd" commands write settings, note the time of the update and
 * then ask the device to end the process, in that order. "Cmd" looks its text up among the allowed
 * diagnostic commands and runs the match through the deferral or, failing that, on the calling
 * thread. The device, configuration and deferral may each be null and are tested before use.
 */
#include "messaging/AdministrationCommands.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ConfigModule.h"
#include "core/NetworkSettings.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/DiagnosticCommandRunner.h"
#include "messaging/IVnxConfiguration.h"
#include "messaging/IVnxDeferral.h"
#include "messaging/IVnxDevice.h"
#include "messaging/VnxReply.h"

namespace {

// The watchdog timer settings: nothing changes them during a run.
constexpr int kSensorTimeoutSec = 300;
constexpr int kWatchdogTimeoutSec = 20;

// Turns null into an empty string so that the result can be formatted with "%s" or stored. Where
// the result is not kept in a variable, its c_str() is valid only until the end of the full
// expression, which is enough for the log calls.
std::string TextOr(const char* text) { return text != nullptr ? text : ""; }

// The end-pointer test refuses trailing characters, so "80a" fails, and the range test refuses "0"
// and "65536". A number too large for long is clamped by strtol to LONG_MAX and fails the range
// test too.
bool IsPort(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= 1 && value <= 65535;
}

// The "RetCmd" of an output, to the requester only.
void AnswerCmd(const std::string& deviceName, const std::string& requester, const std::string& output) {
  IXML_Node* answer = NewVnxElement("RetCmd");
  if (answer == nullptr) return;
  const std::vector<std::string> lines = SplitCommandOutput(output);
  for (size_t i = 0; i < lines.size(); ++i) {
    char* encoded = Base64::Encode(lines[i].data(), lines[i].size(), nullptr);
    answer->SetAttribute(("line" + std::to_string(i)).c_str(), encoded != nullptr ? encoded : "");
    // The encoded buffer belongs to this loop. When encoding gave null, the line went out as an
    // empty value, and delete[] on null does nothing.
    delete[] encoded;
  }
  // Tells the client how many numbered attributes to read: two lines give line0, line1 and nbLines
  // 2.
  answer->SetAttribute("nbLines", static_cast<int>(lines.size()));
  SendVnxReply(deviceName.c_str(), requester.c_str(), answer);
}

}  // namespace

// Names are compared exactly, case included. True means the name was recognised, not that the
// command succeeded: a refused "Cmd" returns true as well. The command element must not be null
// for "UpdEthConfig", "UpdWatchDogConfig" and "Cmd", which read its attributes directly.
bool AdministrationCommands::Run(const char* name, const std::string& requester, IXML_Node* command) {
  if (std::strcmp(name, "ReqEthConfig") == 0) {
    ReqEthConfig(requester);
  } else if (std::strcmp(name, "UpdEthConfig") == 0) {
    UpdEthConfig(requester, command);
  } else if (std::strcmp(name, "ReqWatchDogConfig") == 0) {
    ReqWatchDogConfig(requester);
  } else if (std::strcmp(name, "UpdWatchDogConfig") == 0) {
    UpdWatchDogConfig(requester, command);
  } else if (std::strcmp(name, "Cmd") == 0) {
    Cmd(requester, command);
  } else {
    return false;
  }
  return true;
}

std::string AdministrationCommands::DeviceName() {
  return device_ != nullptr ? device_->GetDeviceName() : std::string();
}

void AdministrationCommands::Reply(const std::string& requester, IXML_Node* answer) {
  SendVnxReply(DeviceName().c_str(), requester.c_str(), answer);
}

// Still answers when objects are absent: without network settings the texts are empty and the MTU
// is 0, and without a configuration the port is 20800.
void AdministrationCommands::ReqEthConfig(const std::string& requester) {
  NetworkSettings* network = device_ != nullptr ? device_->GetNetworkSettings() : nullptr;
  IXML_Node* answer = NewVnxElement("EthConfig");
  if (answer == nullptr) return;
  answer->SetAttribute("IpAddress", network != nullptr ? network->GetIpAddress().c_str() : "");
  answer->SetAttribute("Netmask", network != nullptr ? network->GetNetmask().c_str() : "");
  answer->SetAttribute("Port", configuration_ != nullptr ? configuration_->GetXmlPort() : 20800);
  answer->SetAttribute("GateWay", network != nullptr ? network->GetGateway().c_str() : "");
  answer->SetAttribute("MTU", network != nullptr ? network->GetMtu() : 0);
  answer->SetAttribute("NameServer", network != nullptr ? network->GetNameserver().c_str() : "");
  Reply(requester, answer);
}

// Each setting is handled on its own, so a refused port does not keep the address, gateway or name
// server from being applied, nor the process from being ended.
void AdministrationCommands::UpdEthConfig(const std::string& requester, IXML_Node* command) {
  const char* address = command->GetAttributeStringRef("IpAddress");
  const char* netmask = command->GetAttributeStringRef("Netmask");
  const char* port = command->GetAttributeStringRef("Port");
  const char* gateway = command->GetAttributeStringRef("GateWay");
  const char* mtu = command->GetAttributeStringRef("MTU");
  const char* nameserver = command->GetAttributeStringRef("NameServer");
  // Logged before anything is applied, so the request is on record even if a later step fails. The
  // precisions bound how much client text enters the line.
  LogVnxCommand(2, requester.c_str(),
                "UpdEthConfig - IPAddress:[%.64s] Netmask:[%.64s] Port:[%.16s] Gateway:[%.64s] MTU:[%.16s] DNS:[%.64s]",
                TextOr(address).c_str(), TextOr(netmask).c_str(), TextOr(port).c_str(), TextOr(gateway).c_str(),
                TextOr(mtu).c_str(), TextOr(nameserver).c_str());
  NetworkSettings* network = device_ != nullptr ? device_->GetNetworkSettings() : nullptr;
  if (network != nullptr) {
    // A missing MTU keeps the current one.
    const int newMtu = mtu != nullptr ? static_cast<int>(std::strtoul(mtu, nullptr, 10)) : network->GetMtu();
    network->ApplyIpAddress(address, netmask, newMtu, true);
  }
  // The port is only written to the configuration file; nothing here touches an open connection.
  // An absent port is passed over silently, while one that is present but invalid is logged.
  if (IsPort(port)) {
    ConfigModule::SetStringParamInFile("communication", "port", port);
    LogEvent(__FILE__, 1, "system", -1, "Network", LogTypeEvent, 8000, "Update XML/TCP port - %s", port);
  } else if (port != nullptr) {
    LogEvent(__FILE__, 1, "system", -1, "Network", LogTypeError, 0, "UpdEthConfig: port \"%.16s\" refused", port);
  }
  // Comes after the address because a gateway is normally reached through the subnet that the
  // address and netmask define.
  if (network != nullptr && gateway != nullptr) network->ApplyGateway(gateway, true);
  if (network != nullptr && nameserver != nullptr) network->ApplyNameserver(nameserver, true, true);
  if (configuration_ != nullptr) configuration_->TouchLastConfigUpdateTime();
  // Has to stay last: the settings and the update time must be stored before the process is asked
  // to end.
  if (device_ != nullptr) device_->EndProcess("UpdEthConfig");
}

void AdministrationCommands::ReqWatchDogConfig(const std::string& requester) {
  IXML_Node* answer = NewVnxElement("WatchDogConfig");
  if (answer == nullptr) return;
  // For the Ethernet and Modbus time-outs, a negative value is what UpdWatchDogConfig takes as
  // disabled.
  answer->SetAttribute("eth_timeout", -1);
  answer->SetAttribute("rs485_timeout", -1);
  answer->SetAttribute("modbus_timeout", -1);
  answer->SetAttribute("sensor_timeout", kSensorTimeoutSec);
  answer->SetAttribute("watchdog_timeout", kWatchdogTimeoutSec);
  answer->SetAttribute("reboot_period_weekly", "");
  answer->SetAttribute("reboot_period_monthly", "");
  answer->SetAttribute("reboot_time", -1);
  Reply(requester, answer);
}

void AdministrationCommands::UpdWatchDogConfig(const std::string& requester, IXML_Node* command) {
  const int eth = command->GetAttributeInt("eth_timeout");
  const int rs485 = command->GetAttributeInt("rs485_timeout");
  const int modbus = command->GetAttributeInt("modbus_timeout");
  // These settings are kept as text and not checked as numbers. An absent attribute becomes an
  // empty string, which is still passed to the write below.
  const std::string sensor = TextOr(command->GetAttributeStringRef("sensor_timeout"));
  const std::string watchdog = TextOr(command->GetAttributeStringRef("watchdog_timeout"));
  const std::string weekly = TextOr(command->GetAttributeStringRef("reboot_period_weekly"));
  const std::string monthly = TextOr(command->GetAttributeStringRef("reboot_period_monthly"));
  const std::string rebootTime = TextOr(command->GetAttributeStringRef("reboot_time"));
  // Zero or more enables the time-out and stores its seconds; a negative value only turns the flag
  // off. With 30 the flag is true and 30 is written; with -1 the flag is false and the seconds in
  // the file are not rewritten.
  ConfigModule::SetBoolParamInFile("watchdog", "EnableEthernetTimeout", eth >= 0);
  if (eth >= 0) ConfigModule::SetIntParamInFile("watchdog", "eth_timeout_sec", eth);
  ConfigModule::SetBoolParamInFile("watchdog", "EnableModBusTimeout", modbus >= 0);
  if (modbus >= 0) ConfigModule::SetIntParamInFile("watchdog", "modbus_timeout_sec", modbus);
  ConfigModule::SetStringParamInFile("watchdog", "sensor_timeout_sec", sensor.c_str());
  ConfigModule::SetStringParamInFile("watchdog", "watchdog_timeout_sec", watchdog.c_str());
  ConfigModule::SetStringParamInFile("watchdog", "reboot_period_weekly", weekly.c_str());
  ConfigModule::SetStringParamInFile("watchdog", "reboot_period_monthly", monthly.c_str());
  ConfigModule::SetStringParamInFile("watchdog", "reboot_time", rebootTime.c_str());
  LogVnxCommand(2, requester.c_str(),
                "\"UpdWatchDogConfig - eth_timeout='%d' rs485_timeout='%d' sensor_timeout='%.32s' "
                "watchdog_timeout='%.32s' reboot_period_weekly='%.64s' reboot_period_monthly='%.64s' "
                "reboot_time='%.32s'\"",
                eth, rs485, sensor.c_str(), watchdog.c_str(), weekly.c_str(), monthly.c_str(), rebootTime.c_str());
  if (configuration_ != nullptr) configuration_->TouchLastConfigUpdateTime();
  if (device_ != nullptr) device_->EndProcess("UpdWatchDogConfig");
}

void AdministrationCommands::Cmd(const std::string& requester, IXML_Node* command) {
  const char* text = command->GetAttributeStringRef("command");
  LogVnxCommand(2, requester.c_str(), "Cmd - %.200s", TextOr(text).c_str());
  // The client's text serves only as a lookup key; what runs is the argument list of the entry
  // found.
  const DiagnosticCommand* allowed = FindDiagnosticCommand(text);
  if (allowed == nullptr) {
    // Nothing runs; the empty answer keeps the client from waiting. The line names what was refused: the text, or
    // the element as sent when it holds no text to run (no "command", or an empty one).
    const char* refused = text != nullptr && *text != '\0' ? text : command->XmlToStringRef();
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "Cmd refused - %.200s", TextOr(refused).c_str());
    AnswerCmd(DeviceName(), requester, std::string());
    return;
  }
  // The program may take seconds: off the processing thread when it can, so no other client waits for it.
  const IVnxDeferral::Work work = [arguments = allowed->arguments, name = DeviceName(),
                                   requester](const std::atomic<bool>& stopping) {
    std::string output;
    // No answer goes out when the run fails or a stop was requested meanwhile.
    if (DiagnosticRunner().Run(arguments, stopping, &output) && !stopping.load()) AnswerCmd(name, requester, output);
  };
  // The work may run after this method has returned, which is why it captures copies of the
  // arguments, device name and requester, and neither this object nor the command element. When
  // Defer returns false, the work is run below instead.
  if (deferral_ != nullptr && deferral_->Defer(requester, work)) return;
  // Nothing sets this flag, so the direct run is never told to stop and the calling thread waits
  // until the runner returns.
  const std::atomic<bool> running{false};
  work(running);
}
