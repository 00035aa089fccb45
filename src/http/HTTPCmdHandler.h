// The handler of one HTTP command word: created by the command factory for one request, initialised with the
// request's method and query, run on the connection's thread, then deleted. Handlers with query parameters also
// derive from HTTPQueryParserCallback.
#pragma once

#include <mutex>

class HTTPConnection;

class HTTPCmdHandler {
 public:
  virtual ~HTTPCmdHandler() = default;
  // Carries out the command and queues its answer on the connection.
  virtual void Process(HTTPConnection* connection) = 0;
  // method: 1 GET, 2 POST, 0 other; query: the text after the command word (writable, may be cut);
  // the base takes nothing and returns 1.
  virtual int Init(int method, char* query, const char* commandWord, HTTPConnection* connection);
};

class HTTPQueryParserCallback {
 public:
  virtual ~HTTPQueryParserCallback() = default;
  // Once per parameter with a non-empty value, as received (no percent-decoding).
  virtual void OnParam(const char* key, const char* value) = 0;
};

// Every word not in the command table: "UNKNOWN".
class HTTPUnknownHandler : public HTTPCmdHandler {
 public:
  ~HTTPUnknownHandler() override;
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void Process(HTTPConnection* connection) override;

 private:
  char* commandWord_ = nullptr;
};

class IXML_Node;

// Answers with the serialised element as a text body (the element is taken over and destroyed); "NOK" for a
// null element or one that cannot be serialised. Closes after the reply.
void AnswerWithXml(HTTPConnection* connection, IXML_Node* element);

// Held while a list that carries images or masks is built and answered: one such list at a time, since one may
// hold megabytes (up to a thousand incident images).
std::mutex& ImageListMutex();

// The request log record of a handler: written when the log verbosity reaches verbosity (4 for commands that
// only read, 2 for those that change state).
void LogRequestReceived(HTTPConnection* connection, const char* commandText, int verbosity);
