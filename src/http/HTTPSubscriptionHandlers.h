// The subscription commands: "subscription" (add or refresh), "removesubscription" and "checksubscription"
// (always about the requester's own address) and "getsubscriptionlist".
#pragma once

#include <memory>
#include <string>

#include "http/HTTPCmdHandler.h"

class HTTPSubscriber;

class HTTPSubscriptionHandler : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  HTTPSubscriptionHandler();
  ~HTTPSubscriptionHandler() override;
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;

 private:
  std::unique_ptr<HTTPSubscriber> record_;
  bool badValue_ = false;
};

// "removesubscription" and "checksubscription": the requester's address and an optional "Port".
class HTTPRemoveSubscriptionHandler : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;

 protected:
  int port_ = -1;
};

class HTTPCheckSubscriptionHandler : public HTTPRemoveSubscriptionHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPSubscriptionListHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

// "getsequencelist" and "getvideocliplist": the known recorded clips.
class HTTPSequencesListHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};
