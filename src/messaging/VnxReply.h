// Replies of the device's command processors: a new VNX envelope with "source" the device name and "dest" the
// requester's source when it has a non-empty one, holding exactly one answer element, sent through the router.
#pragma once

#include <cstdarg>

class IXML_Node;

// Takes the answer (null: nothing is sent), wraps, sends and frees it. requester may be null or empty.
void SendVnxReply(const char* deviceName, const char* requester, IXML_Node* answer);
// An empty element of that name (null when memory runs out).
IXML_Node* NewVnxElement(const char* name);

// The record of one received command: module "VexoXML", Event, event name "Receive from <requester>".
void LogVnxCommand(int level, const char* requester, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogVnxCommandV(int level, const char* requester, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
