/*
 * Answers the HTTP commands that add, remove, check and list notification subscriptions, and the
 * one that lists recorded clips. Where a command takes parameters, Init feeds the query to
 * OnParam, which fills the subscription record or the port, and Process then acts on the hub
 * reached through the connection. Values that do not fit are only noted in badValue_ while
 * parsing; the refusal itself comes from Process.
 */
#include "http/HTTPSubscriptionHandlers.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "http/HTTPCommManager.h"
#include "http/HTTPConnection.h"
#include "http/HTTPSubscriber.h"
#include "http/HttpClipTracker.h"
#include "http/Http.h"
#include "http/HttpQueryString.h"
#include "http/HttpReplies.h"

namespace {

Http* HubOf(HTTPConnection* connection) {
  return connection->GetManager() ? connection->GetManager()->GetHub() : nullptr;
}

// Client texts are kept within the record's bounds.
// The value when it fits the record's field; otherwise *bad is set (the subscription is refused, nothing cut).
std::string Bounded(const std::string& value, size_t limit, bool* bad) {
  // An overlong value still comes back whole, so the flag has to be looked at before the value is
  // used. The flag is set here and never reset: one bad parameter spoils the whole request.
  if (value.size() > limit) *bad = true;
  return value;
}

// Base-10 value as the receivers' tools send it; anything else reads as 0.
int Number(const char* value) {
  int number = 0;
  return ParseDecimalInt(value, &number) ? number : 0;
}

void LogSubscriptionRequest(HTTPConnection* connection, const char* word, const HTTPSubscriber& record) {
  char text[160];
  // snprintf cuts the line at 159 characters, which matters because an address that failed Bounded
  // still has its full length here.
  snprintf(text, sizeof(text), "%s?%s=%s&%s=%d", word, "IPAddress", record.ipAddress.c_str(), "Port", record.port);
  LogRequestReceived(connection, text, 2);
}

}  // namespace

HTTPSubscriptionHandler::HTTPSubscriptionHandler() = default;
HTTPSubscriptionHandler::~HTTPSubscriptionHandler() = default;

int HTTPSubscriptionHandler::Init(int, char* query, const char*, HTTPConnection* connection) {
  record_.reset(new HTTPSubscriber);
  if (connection != nullptr) {
    // The requester is the default receiver. An IPAddress parameter replaces ipAddress but not
    // subscribedBy, so the subscription still counts as held by the client that asked.
    record_->ipAddress = connection->GetClientIp();
    record_->subscribedBy = connection->GetClientIp();
  }
  ParseQueryString(this, query);
  return 1;
}

void HTTPSubscriptionHandler::OnParam(const char* key, const char* value) {
  HTTPSubscriber& r = *record_;
  if (strcasecmp(key, "IPAddress") == 0) {
    r.ipAddress = Bounded(value, HTTPSubscriber::kMaxText, &badValue_);
    struct in_addr address;
    badValue_ = badValue_ || inet_pton(AF_INET, r.ipAddress.c_str(), &address) != 1;
  } else if (strcasecmp(key, "Port") == 0) {
    r.port = Number(value);
    // Text that is not a number has become 0 and is refused here with the other values outside 1
    // to 65535.
    badValue_ = badValue_ || r.port < 1 || r.port > 65535;
  } else if (strcasecmp(key, "user") == 0) {
    r.user = Bounded(value, HTTPSubscriber::kMaxText, &badValue_);
  } else if (strcasecmp(key, "pass") == 0) {
    r.pass = Bounded(value, HTTPSubscriber::kMaxText, &badValue_);
  } else if (strcasecmp(key, "mode") == 0) {
    // An earlier parameter may already have set every bit; without this reset the last line of the
    // method would find bits present and not parse the new text.
    r.ClearMode();
    r.modeText = Bounded(ReplaceAll(value, "%22", ""), HTTPSubscriber::kMaxModeText, &badValue_);
  } else if (strcasecmp(key, "timeout") == 0) {
    r.timeout = Number(value);
    ConsolePrint(__FILE__, "str2=<%s>\n", value);
  } else if (strcasecmp(key, "FtpPort") == 0) {
    r.ftpPort = Number(value);
  } else if (strcasecmp(key, "FtpUser") == 0) {
    r.ftpUser = Bounded(value, HTTPSubscriber::kMaxText, &badValue_);
  } else if (strcasecmp(key, "FTPPass") == 0) {
    r.ftpPass = Bounded(value, HTTPSubscriber::kMaxText, &badValue_);
  }
  // For Port followed by mode, the Port call finds an empty mode text and sets every bit; the mode
  // call then clears them and parses its own text.
  if (!r.HasAnyMode()) r.ParseMode();
}

void HTTPSubscriptionHandler::Process(HTTPConnection* connection) {
  LogSubscriptionRequest(connection, "subscription", *record_);
  Http* hub = HubOf(connection);
  if (hub == nullptr || record_->timeout < 0 || badValue_) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  // The record leaves record_ only when the result is 1, so record_ may be null after this line
  // and the log line has to come before it.
  bool taken = hub->AddSubscriber(record_) >= 0;
  connection->QueueConst(taken ? ReplyOk : ReplyNok, nullptr, true);
}

int HTTPRemoveSubscriptionHandler::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPRemoveSubscriptionHandler::OnParam(const char* key, const char* value) {
  if (strcasecmp(key, "Port") == 0) port_ = Number(value);
}

void HTTPRemoveSubscriptionHandler::Process(HTTPConnection* connection) {
  HTTPSubscriber record;
  record.ipAddress = connection->GetClientIp();
  record.port = port_;
  LogSubscriptionRequest(connection, "removesubscription", record);
  Http* hub = HubOf(connection);
  if (hub == nullptr) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  bool removed = hub->RemoveSubscriber(record.ipAddress, port_);
  connection->QueueConst(removed ? ReplyOk : ReplyNotFound, nullptr, true);
}

void HTTPCheckSubscriptionHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "checksubscription", 4);
  Http* hub = HubOf(connection);
  // port_ was filled by the Init and OnParam inherited from the removal handler.
  bool found = hub != nullptr && hub->HasSubscriber(connection->GetClientIp(), port_);
  connection->QueueConst(found ? ReplyOk : ReplyNok, nullptr, true);
}

void HTTPSubscriptionListHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getsubscriptionlist", 4);
  Http* hub = HubOf(connection);
  if (hub == nullptr) {
    connection->QueueConst(ReplySubscriptionListError, nullptr, true);
    return;
  }
  AnswerWithXml(connection, hub->ListSubscribersXml());
}

void HTTPSequencesListHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getvideocliplist", 4);
  Http* hub = HubOf(connection);
  AnswerWithXml(connection, hub ? hub->Clips().ListClipsXml() : nullptr);
}
