/*
 * Ties the parameters of three kinds of configuration module to the live objects that hold their
 * values. The constructors register parameters with a getter and a setter, so the values stay in
 * the settings record or the data-push target, not in the module. SetFromXml passes a changed
 * value to SetParam and notes what the change calls for: a new start, a service refresh or a
 * data-push restart. The communication module holds its refresh back until ApplyChanges. Loading
 * the data-push module for the first time creates the channels and their modules.
 */
#include "core/CommunicationConfigModules.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "core/CommunicationSettings.h"
#include "core/ConfigManager.h"
#include "core/ConfigPar.h"
#include "core/ConfigTargets.h"
#include "core/DataPushNames.h"
#include "core/NetworkProtocol.h"
#include "foundation/IXML_Node.h"

namespace {

// The module's own Par for a received one, so that its name is the one the module writes.
IXML_Node* ChangedPar(IXML_Node* node, IXML_Node* received) {
  // Null when nothing was received or the module has no such Par; SetFromXml then returns without
  // a change.
  return received ? FindPar(node, received->GetAttributeStringRef("Var")) : nullptr;
}

const char* VarOf(IXML_Node* par) { return par ? par->GetAttributeStringRef("Var") : nullptr; }

bool NameIn(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (name && std::strcmp(name, n) == 0) return true;
  }
  return false;
}

}  // namespace

ConfigModuleCommunication::ConfigModuleCommunication(CommunicationSettings& s, ConfigTargets& targets)
    : TableConfigModule("communication", "Communication"), settings_(s) {
  // The lambdas keep this pointer and the reference to targets, so both objects must outlive the
  // module.
  CommunicationSettings* c = &s;
  // The HTTP entry of the network settings once registered (it mirrors its port into the settings record).
  AddInt(
      "http_port", 80, 0, 65535, 1,
      [c, &targets] { return targets.GetHttpEntry() ? targets.GetHttpEntry()->GetPort() : c->GetHttpPort(); },
      [c, &targets](int v) {
        // The entry is looked up at each call, because it may be registered after this constructor
        // has run. Until then the port is kept in the settings record, where the getter reads it
        // too.
        if (targets.GetHttpEntry()) {
          targets.GetHttpEntry()->Update(v, true, false);
        } else {
          c->SetHttpPort(v);
        }
      });
  AddInt(
      "XMLRate_PeriodMin", 5, 1, 1440, 2, [c] { return c->GetXMLRatePeriodMin(); },
      [c](int v) { c->SetXMLRatePeriodMin(v); });
  AddInt(
      "XMLRate_MaxMsg", 3000, 1, 200000, 2, [c] { return c->GetXMLRateMaxMsg(); },
      [c](int v) { c->SetXMLRateMaxMsg(v); });
  AddInt(
      "HTTPRate_PeriodMin", 5, 1, 1440, 2, [c] { return c->GetHTTPRatePeriodMin(); },
      [c](int v) { c->SetHTTPRatePeriodMin(v); });
  AddInt(
      "HTTPRate_MaxMsg", 3000, 1, 200000, 2, [c] { return c->GetHTTPRateMaxMsg(); },
      [c](int v) { c->SetHTTPRateMaxMsg(v); });
  AddInt(
      "HTTP_nbQueueMaxMsg", 500, 100, 10000, 2, [c] { return c->GetHTTPNbQueueMaxMsg(); },
      [c](int v) { c->SetHTTPNbQueueMaxMsg(v); });
  AddInt(
      "port", CommunicationSettings::kDefaultXmlPort, 1, 65535, 2, [c] { return c->GetPort(); },
      [c](int v) { c->SetPort(v); });
  AddBool(
      "EnableVexoXML", false, 2, [c] { return c->GetEnableVexoXML(); }, [c](bool on) { c->SetEnableVexoXML(on); });

  // The Modbus settings change one field at a time.
  auto modbus = [c] { return c->GetModbus(); };
  // SetModbus replaces the whole record, so one field is changed by copying, editing and storing
  // it. The record's lock is free between the read and the store, so edits must take turns, as
  // they do under the ConfigMutex() that ApplyModuleXml holds.
  auto change = [c](const std::function<void(ModbusSettings&)>& edit) {
    ModbusSettings m = c->GetModbus();
    edit(m);
    c->SetModbus(m);
  };
  // The defaults come from the struct's own initialisers, so the table and the record start alike,
  // for example with port 502 and 4 outputs.
  const ModbusSettings defaults;
  AddString(
      "modbus_ipaddress", defaults.ipAddress.c_str(), 2, [modbus] { return modbus().ipAddress; },
      [change](const std::string& text) { change([&text](ModbusSettings& m) { m.ipAddress = text; }); },
      CommunicationSettings::kMaxModbusAddressLength);
  AddInt(
      "modbus_port", defaults.port, 1, 65535, 2, [modbus] { return modbus().port; },
      [change](int v) { change([v](ModbusSettings& m) { m.port = v; }); });
  AddBool(
      "modbus_inverseLogic", defaults.inverseLogic, 2, [modbus] { return modbus().inverseLogic; },
      [change](bool on) { change([on](ModbusSettings& m) { m.inverseLogic = on; }); });
  AddInt(
      "modbus_failsafeState", defaults.failsafeState, 0, 1, 2, [modbus] { return modbus().failsafeState; },
      [change](int v) { change([v](ModbusSettings& m) { m.failsafeState = v; }); });
  AddInt(
      "modbus_refreshTime", defaults.refreshTime, 0, 3600, 2, [modbus] { return modbus().refreshTime; },
      [change](int v) { change([v](ModbusSettings& m) { m.refreshTime = v; }); });
  AddInt(
      "modbus_slaveID", defaults.slaveId, 0, 255, 2, [modbus] { return modbus().slaveId; },
      [change](int v) { change([v](ModbusSettings& m) { m.slaveId = v; }); });
  AddInt(
      "modbus_outputsNb", defaults.outputsNb, 1, 16, 2, [modbus] { return modbus().outputsNb; },
      [change](int v) { change([v](ModbusSettings& m) { m.outputsNb = v; }); });
  AddInt(
      "modbus_startingaddress", defaults.startingAddress, 0, 65535, 2, [modbus] { return modbus().startingAddress; },
      [change](int v) { change([v](ModbusSettings& m) { m.startingAddress = v; }); });
  AddInt(
      "rs485_master", 0, 0, 9, 2, [c] { return c->GetRs485Master(); }, [c](int v) { c->SetRs485Master(v); });
  static const struct {
    const char* var;
    FieldChannel channel;
  } kChannels[] = {{"DiaserA", FieldChannel::kDiaserA},
                   {"DiaserB", FieldChannel::kDiaserB},
                   {"DiaserC", FieldChannel::kDiaserC},
                   {"Modbus", FieldChannel::kModbus}};
  // Each pair of lambdas copies its own channel value and holds no reference to the loop
  // variables, which are gone when the lambdas run.
  for (const auto& ch : kChannels) {
    FieldChannel channel = ch.channel;
    AddBool(
        ch.var, false, 2, [c, channel] { return c->IsChannelEnabled(channel); },
        [c, channel](bool on) { c->SetChannelEnabled(channel, on); });
  }
}

// The table's own check comes first and its refusal wins. The Modbus address must then also parse
// as dotted IPv4, so a host name or a part above 255 is refused. ApplyParValue asks here before it
// touches the Par, so a refused text does not get from there to the settings.
std::string ConfigModuleCommunication::CheckValue(const char* name, const char* text) {
  std::string refusal = TableConfigModule::CheckValue(name, text);
  if (refusal.empty() && name && std::strcmp(name, "modbus_ipaddress") == 0) {
    in_addr address;
    if (!text || inet_pton(AF_INET, text, &address) != 1) refusal = "not an IPv4 address";
  }
  return refusal;
}

// Runs once for each changed Par, after ApplyParValue has put the new value into node. The value
// is taken from the module's own Par, not from the received one.
void ConfigModuleCommunication::SetFromXml(IXML_Node* node, IXML_Node* received) {
  IXML_Node* par = ChangedPar(node, received);
  const char* name = VarOf(par);
  if (!name) return;
  SetParam(name, par);
  // Only noted here: when one message changes both "DiaserA" and "port", ApplyChanges still asks
  // for a single refresh.
  if (NameIn(name, {"EnableVexoXML", "DiaserA", "DiaserB", "DiaserC", "PRT"})) serviceChanged_ = true;
  if (NameIn(name, {"port"})) {
    settings_.MarkChanged(CommChange::kXmlPort);
    serviceChanged_ = true;
  }
  if (NameIn(name, {"http_port", "Modbus", "modbus_ipaddress", "modbus_port", "RS485", "bluetooth_display",
                    "Bluetooth", "rs485_master"}))
    SetRestartNeeded(true);
}

// Called once after the received values are set. When a new start is needed, no refresh is asked
// for and serviceChanged_ stays as it is. True lets ApplyModuleXml go on to save the file.
bool ConfigModuleCommunication::ApplyChanges(IXML_Node*) {
  if (IsRestartNeeded()) return true;
  if (serviceChanged_) {
    settings_.RequestProtocolsRefresh();
    serviceChanged_ = false;
  }
  outputsChanged_ = false;
  return true;
}

ConfigModuleDataPush::ConfigModuleDataPush(ConfigManager& manager, ConfigTargets& targets)
    : TableConfigModule("datapush", "Communication"), manager_(manager), targets_(targets) {
  auto get = [&targets] { return targets.DataPush().GetSettings(); };
  // Copy, edit and store as for Modbus: SetSettings takes the full record, so the other fields
  // have to be read first.
  auto change = [&targets](const std::function<void(DataPushSettings&)>& edit) {
    DataPushSettings s = targets.DataPush().GetSettings();
    edit(s);
    targets.DataPush().SetSettings(s);
  };
  AddBool(
      "Enable", false, 1, [get] { return get().enable; },
      [change](bool on) { change([on](DataPushSettings& s) { s.enable = on; }); });
  AddInt(
      "NbOfChannel", 4, 0, 8, 1, [get] { return get().nbOfChannel; },
      [change](int v) { change([v](DataPushSettings& s) { s.nbOfChannel = v; }); });
  AddInt(
      "MaxMemorySizeMB", 1, 1, 100, 1, [get] { return get().maxMemorySizeMB; },
      [change](int v) { change([v](DataPushSettings& s) { s.maxMemorySizeMB = v; }); });
  AddInt(
      "MaxNandOccupation", 80, 0, 100, 1, [get] { return get().maxNandOccupation; },
      [change](int v) { change([v](DataPushSettings& s) { s.maxNandOccupation = v; }); });
}

void ConfigModuleDataPush::SetFromXml(IXML_Node* node, IXML_Node* received) {
  IXML_Node* par = ChangedPar(node, received);
  const char* name = VarOf(par);
  if (!name) return;
  SetParam(name, par);
  // A new count cannot act in the running process, since OnLoaded creates channels only once.
  if (std::strcmp(name, "NbOfChannel") == 0) SetRestartNeeded(true);
  if (std::strcmp(name, "Enable") == 0) targets_.DataPush().MarkRestartPending();
}

void ConfigModuleDataPush::OnLoaded(IXML_Node*) {
  // The channel count is fixed for the life of the process: channels are made at the first load only.
  if (channelsCreated_) return;
  channelsCreated_ = true;
  // The channels must exist before their number is asked for and before their modules load,
  // because a channel module's setters drop values for a channel that does not exist.
  targets_.DataPush().CreateChannels();
  int count = targets_.DataPush().GetChannelCount();
  for (int n = 1; n <= count; ++n) {
    // Numbers start at 1, so a count of 4 gives "datapush_ch1" to "datapush_ch4". The older file
    // is imported before Load, the same order as in ReloadAll.
    auto module = std::make_unique<ConfigModuleDataPushChannel>(n, targets_);
    module->ImportCfgFile();
    module->Load();
    manager_.AddModule(std::move(module));
  }
}

namespace {

std::string ChannelName(int n) { return "datapush_ch" + std::to_string(n); }

}  // namespace

// The module keeps only the channel number; reads and changes go to the data-push target. The
// lambdas capture this, so the object must stay where it was built, as it does behind the
// unique_ptr from OnLoaded.
ConfigModuleDataPushChannel::ConfigModuleDataPushChannel(int channel, ConfigTargets& targets)
    : TableConfigModule(ChannelName(channel).c_str(), "Communication"), channel_(channel), targets_(targets) {
  using S = DataPushChannelSettings;
  // Reads and changes of this channel's settings; nothing when the channel does not exist.
  auto get = [this] {
    S s;
    targets_.DataPush().GetChannelSettings(channel_, &s);
    return s;
  };
  auto change = [this](const std::function<void(S&)>& edit) {
    S s;
    if (!targets_.DataPush().GetChannelSettings(channel_, &s)) return;
    edit(s);
    targets_.DataPush().SetChannelSettings(channel_, s);
  };
  // field is a pointer to member, so one pair of lambdas serves each int setting: get().*field
  // reads it and s.*field writes it.
  auto addInt = [&](const char* var, int def, int min, int max, int S::*field) {
    AddInt(
        var, def, min, max, 1, [get, field] { return get().*field; },
        [change, field](int v) { change([v, field](S& s) { s.*field = v; }); });
  };
  auto addBool = [&](const char* var, bool def, bool S::*field) {
    AddBool(
        var, def, 1, [get, field] { return get().*field; },
        [change, field](bool on) { change([on, field](S& s) { s.*field = on; }); });
  };
  // The inner lambda may hold t by reference because change runs the edit before it returns.
  auto addText = [&](const char* var, const char* def, std::string S::*field) {
    AddString(
        var, def, 1, [get, field] { return get().*field; },
        [change, field](const std::string& t) { change([&t, field](S& s) { s.*field = t; }); });
  };
  // For settings stored as an int but written as text: name turns the stored code into text for
  // the getter, and code turns the text back for the setter. name must not return null, since a
  // std::string is built from its result.
  auto addCode = [&](const char* var, const char* def, int S::*field, const char* (*name)(int),
                     int (*code)(const char*), std::vector<std::string> choices) {
    AddString(
        var, def, 1, [get, field, name] { return std::string(name(get().*field)); },
        [change, field, code](const std::string& t) { change([&t, field, code](S& s) { s.*field = code(t.c_str()); }); },
        0, Fixed(std::move(choices)));
  };
  addInt("EmissionPeriodSec", 300, 60, 86400, &S::emissionPeriodSec);
  addInt("NbOfRetry", 3, 1, 10, &S::nbOfRetry);
  addInt("RetryDelaySec", 1, 1, 300, &S::retryDelaySec);
  addInt("Port", 80, 0, 65535, &S::port);
  addBool("EnableHTTPS", false, &S::enableHttps);
  addInt("BufferLengthSec", 3600, 0, 65535, &S::bufferLengthSec);
  addBool("Lock", false, &S::lock);
  addCode("Type", "", &S::dataType, DataTypeName, DataTypeFromName,
          {"info", "status", "measure", "individualmeasure", "incident"});
  addInt("PeriodSec", 300, 60, 86400, &S::periodSec);
  addBool("IncludeImage", true, &S::includeImage);
  addCode("Protocol", "", &S::protocol, ProtocolName, ProtocolFromName, {"VNCloud", "DezaviRozod", "VexoHTTP"});
  addText("Hostname", "", &S::hostname);
  addText("Dataset", "", &S::dataset);
  addCode("KEYTYPE", "apikey", &S::keyType, KeyTypeName, KeyTypeFromName, {"apikey", "pushkey"});
  addText("KEY", "", &S::key);
  addBool("UseProxy", false, &S::useProxy);
  addText("ProxyServer", "", &S::proxyServer);
  addInt("ProxyPort", 808, 0, 65535, &S::proxyPort);
}

// The settings are read only to learn whether the channel exists; s is not used further.
// GetConfigXml and SaveAll skip a null node, and ApplyModuleXml reports no change for it.
IXML_Node* ConfigModuleDataPushChannel::ToXml(bool all) {
  DataPushChannelSettings s;
  if (!targets_.DataPush().GetChannelSettings(channel_, &s)) return nullptr;
  return TableConfigModule::ToXml(all);
}

void ConfigModuleDataPushChannel::SetFromXml(IXML_Node* node, IXML_Node* received) {
  IXML_Node* par = ChangedPar(node, received);
  const char* name = VarOf(par);
  if (!name) return;
  SetParam(name, par);
  if (NameIn(name, {"EmissionPeriodSec", "Type", "PeriodSec", "Protocol", "Hostname"}))
    targets_.DataPush().MarkRestartPending();
}
