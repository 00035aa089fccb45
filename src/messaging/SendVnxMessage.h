// The one router of outgoing VNX messages: parses each message, hands it by kind to the local consumers registered
// at start, then to the network output once one is installed. Runs on the caller's thread; the text stays its own.
#pragma once

#include <memory>
#include <string>

#include "messaging/IVnxMessageConsumer.h"
#include "messaging/IVnxNetworkOutput.h"

class IXML_Node;

// Where an "Incident" consumer stands: before its "Base64JPEGImage" attribute is dropped (it sees the image) or
// after (it sees the incident as network clients get it). Only "Incident" messages are rewritten.
enum class VnxIncidentImage { kWith, kWithout };

// The "value" of the last "State" message routed (with or without "dest"), "Starting" until the first. A copy,
// safe from any thread.
std::string CurrentStateText();
void SetCurrentStateText(const char* value);

// Routes one NUL-terminated message. A text that does not parse is logged and dropped. Safe from any thread.
void SendVnxMessage(const char* text);
// The same for a message its caller has as a tree already, text being that tree written out: saves parsing the
// text again. The hand-offs may change the tree (as they change their own parse).
void SendVnxParsedMessage(IXML_Node* message, const char* text);
// The same for a text made for this message alone, which the caller gives up: the clients' connections queue it
// rather than copies (IVnxNetworkOutput::RouteOwned), unless the hand-offs rewrite the message.
void SendVnxParsedMessage(IXML_Node* message, std::shared_ptr<const std::string> text);

// The analysis' output: routes one NUL-terminated message as SendVnxMessage does, but a "State", "Mask" or "Tuning"
// without "dest" (how the analysis stands, told to everybody whoever asked) waits once on each client's connection,
// the newer in the older's place, so that requests that wait for no client's room (HTTP's) never fill a reader's
// list with them.
void SendVnxAnalysisMessage(const char* text);

// Routes an announcement to every client (the "State" told for each accepted connection): the local consumers see
// it as any message, while a client's connection keeps at most one state waiting, the newer in the older's place,
// and is not sent one equal to the last it was sent, so others' connecting never fills a reader's list nor its
// socket. It leaves the current state text as it is.
void SendVnxAnnouncement(IXML_Node* message, const char* text);

// The local hand-offs of one parsed message of the given kind. When the hand-offs rewrite the message (an incident
// loses its image), *text is set to a new[] text that the caller deletes and *replaced to true; otherwise both stay.
void VnxMessageTap(const char* kind, bool* replaced, const char** text, IXML_Node* message);

// Consumers see the kinds "Config", "Mask", "LiveImage", "CurImage", "State", "State2", "Incident", "Tuning" and
// "PtzPreset", in registration order. False for another kind, a null consumer or one already registered for that
// kind. The consumer is not owned. These three calls wait for messages being routed, so they must not be made from
// inside a hand-off.
bool RegisterVnxMessageConsumer(const char* kind, IVnxMessageConsumer* consumer,
                                VnxIncidentImage image = VnxIncidentImage::kWith);
// Removes every registration of the consumer; once it returns, the consumer is never called again.
void UnregisterVnxMessageConsumer(IVnxMessageConsumer* consumer);
// Installs the network output (not owned); null removes it, and messages then reach the local consumers only.
void SetVnxNetworkOutput(IVnxNetworkOutput* output);
