// The POST body readers of the handlers: the bytes that came with the request head, completed from the
// connection's socket up to "Content-Length". Run on the connection thread.
#pragma once

class HTTPConnection;
class VexoString;

// Without a request text, "Content-Length:" or the blank line ending the head: *body null, result 0. Otherwise
// *body is a new[] NUL-terminated buffer of the announced length (the caller's) and the result that length. The
// buffer grows as the bytes arrive; the complete body is charged to the manager's budget of bodies being handled
// (given back once the handler has finished). The read ends on peer close, error, connection stop or the
// connection's body deadline, also while the body waits for the budget: a short body gives *body null and result 0,
// so the handler sees no body.
int ReadRequestBody(HTTPConnection* connection, const char* requestText, char** body);
// The same into a string; it is left as it was when there is no complete body.
int ReadRequestBodyToString(HTTPConnection* connection, const char* requestText, VexoString* body);
// Receives from the connection's socket until length bytes are in buffer; false when the peer closed or failed,
// the connection stopped or its body deadline passed first (what came is in buffer).
bool ReceiveExact(HTTPConnection* connection, void* buffer, int length);
