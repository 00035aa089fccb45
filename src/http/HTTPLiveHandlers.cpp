/*
 * Starts the live stream, serves the page for it and asks for single snapshots. Init collects the
 * query values, then Process asks the manager or its hub to take the request on. Success queues
 * only the multipart header for a stream and nothing for a snapshot, whose image follows later; a
 * refusal is answered at once.
 */
#include "http/HTTPLiveHandlers.h"

#include <strings.h>

#include <cstdio>

#include "http/HTTPCommManager.h"
#include "http/HTTPConnection.h"
#include "http/Http.h"
#include "http/HttpQueryString.h"
#include "http/HttpReplies.h"

int HTTPLiveHandler::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPLiveHandler::OnParam(const char* key, const char* value) {
  int fps = 0;
  // Only 1 is taken over. Other numbers and unreadable text leave fps_ at its initial -2.
  if (strcasecmp(key, "fps") == 0 && ParseDecimalInt(value, &fps) && fps == 1) fps_ = 1;
}

void HTTPLiveHandler::Process(HTTPConnection* connection) {
  char text[64];
  snprintf(text, sizeof(text), "%s?%s=%d", "getlive", "fps", fps_);
  LogRequestReceived(connection, text, 4);
  HTTPCommManager* manager = connection->GetManager();
  if (manager == nullptr || !manager->TryStartLive(connection, fps_)) {
    connection->QueueConst(ReplyStreamingLimit, nullptr, true);
    return;
  }
  // The last argument is false here, unlike for the complete replies, as frames still have to
  // follow this header.
  connection->QueueConst(ReplyMultipartHeader, nullptr, false);
}

void HTTPLiveChromeHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "live_chrome", 4);
  HTTPCommManager* manager = connection->GetManager();
  // This only asks about the limit and claims no stream; TryStartLive does that for the "getlive"
  // request.
  if (manager == nullptr || manager->IsStreamingLimitReached()) {
    connection->QueueConst(ReplyStreamingLimit, nullptr, true);
    return;
  }
  connection->QueueConst(ReplyLiveChromePage, nullptr, true);
}

int HTTPSnapHandler::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPSnapHandler::OnParam(const char* key, const char* value) {
  if (strcasecmp(key, "presetname") == 0) presetName_ = value;
}

void HTTPSnapHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getsnap", 4);
  Http* hub = connection->GetManager() ? connection->GetManager()->GetHub() : nullptr;
  if (hub == nullptr) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  std::string inner = "<ReqCurImage quality=\"HIGH\" />";
  if (!presetName_.empty()) {
    // Escaping comes after cleaning, so a quote or angle bracket in the name cannot end the
    // attribute and change the request.
    inner = "<ReqCurImage quality=\"HIGH\" presetname=\"" +
            EscapeXmlAttribute(CleanNameParameter(presetName_.c_str())) + "\" />";
  }
  if (!hub->RequestSnapshot(connection, hub->AnalysisRequest(inner))) {
    // Reached only when the hub did not take the request. The busy mark on the connection picks
    // the more exact of the two refusals.
    connection->QueueConst(connection->TakeAnalysisBusy() ? ReplyAnalysisBusy : ReplyNok, nullptr, true);
  }
}
