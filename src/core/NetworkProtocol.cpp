/*
 * Keeps a service's port and enabled state in atomics and carries them to the places that need
 * them. Update takes a changed pair, mirrors the HTTP port into CommunicationSettings and can save
 * and log it, while ToXml and FromXml move the same two values through the XML protocol list,
 * where the name identifies the entry.
 */
#include "core/NetworkProtocol.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "core/CommunicationSettings.h"
#include "core/ConfigModule.h"
#include "core/ConfigOnvif.h"
#include "foundation/LogEvent.h"

NetworkProtocol::NetworkProtocol(const char* name, int port, bool enabled)
    : name_(name ? name : ""), port_(port), enabled_(enabled) {}

void NetworkProtocol::Update(int port, bool enabled, bool save) {
  // An unchanged pair ends here, before the mirroring, the save and the log record.
  if (port == port_.load() && enabled == enabled_.load()) return;
  enabled_.store(enabled);
  port_.store(port);
  if (key_ && std::strcmp(key_, "http_port") == 0) CommunicationSettings::Global().SetHttpPort(port);
  if (!save || !key_) return;
  // The module file receives the port alone; the enabled state appears just in the log record.
  ConfigModule::SetIntParamInFile("communication", key_, port);
  LogEvent(__FILE__, 1, "system", -1, "Network", LogTypeEvent, 8000, "%s network protocol update: Enabled=%s Port=%d",
           name_.c_str(), enabled ? "True" : "False", port);
}

int NetworkProtocol::ToXml(ConfigOnvifWriter* writer) {
  if (!writer) return 1;
  writer->WriteLine("<protocol>\n", "\t\t");
  writer->WriteString("name", name_.c_str(), "\t\t\t");
  writer->WriteInt("port", port_.load(), "\t\t\t");
  writer->WriteInt("enabled", enabled_.load() ? 1 : 0, "\t\t\t");
  writer->WriteLine("</protocol>\n", "\t\t");
  return 1;
}

int NetworkProtocol::FromXml(ConfigOnvifReader* reader, IXML_Node* parent) {
  if (!reader) return 1;
  for (IXML_Node* entry = reader->FindFirst(parent, "protocol"); entry; entry = reader->FindNext(entry, "protocol")) {
    const char* name = reader->ChildText(entry, "name");
    if (!name || strcasecmp(name, name_.c_str()) != 0) continue;
    // A missing child keeps the current value; text that does not start with a number becomes 0.
    if (const char* port = reader->ChildText(entry, "port")) port_.store(std::atoi(port));
    if (const char* enabled = reader->ChildText(entry, "enabled")) enabled_.store(std::atoi(enabled) != 0);
    break;
  }
  return 1;
}
