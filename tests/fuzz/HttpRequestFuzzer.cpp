// Feeds arbitrary bytes to the request path of the HTTP command server short of running a handler: the head
// checks, the command factory with every handler's Init (query parser, body reader on a connection whose peer
// has closed), the query parser on its own, the pattern routines the handlers apply to values, percent-decoding,
// and the public-address reader on the same bytes taken as an echo service's answer.
// Input layout: the request bytes; after a NUL, optionally a pattern and a replacement for the text routines.
#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/HTTPCmdHandler.h"
#include "http/HTTPCommandFactory.h"
#include "http/HTTPConnection.h"
#include "http/HttpMsgToSend.h"
#include "http/HttpQueryString.h"
#include "http/HttpRequestCheck.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A connection that is never started: its peer is closed, so a body read ends at once with what came with the head.
HTTPConnection& ClosedConnection() {
  static HTTPConnection* connection = [] {
    int fds[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0);
    close(fds[1]);
    HTTPConnectionParams params;
    params.socket = fds[0];
    params.clientIp = "127.0.0.1";
    return new HTTPConnection(params);
  }();
  return *connection;
}

class CheckingCallback : public HTTPQueryParserCallback {
 public:
  CheckingCallback(const char* begin, const char* end) : begin_(begin), end_(end) {}
  void OnParam(const char* key, const char* value) override {
    // A pair "=v" gives an empty key, which no handler knows; the value is never empty.
    Check(key >= begin_ && value > key && value < end_);
    Check(*value != '\0');
    Check(value + strlen(value) < end_);
    Check(strchr(key, '&') == nullptr && strchr(value, '&') == nullptr && strchr(value, ' ') == nullptr);
  }

 private:
  const char* begin_;
  const char* end_;
};

void CheckTextRoutines(const std::string& text, const std::string& pattern, const std::string& replacement) {
  for (int outSize : {1, 8, 64}) {
    std::vector<char> out(static_cast<size_t>(outSize) + 1, '\x7f');
    RemoveAll(text.c_str(), pattern.c_str(), out.data(), outSize);
    Check(strlen(out.data()) < static_cast<size_t>(outSize) && out[outSize] == '\x7f');
    ReplaceAll(text.c_str(), pattern.c_str(), replacement.c_str(), out.data(), outSize);
    Check(strlen(out.data()) < static_cast<size_t>(outSize) && out[outSize] == '\x7f');
  }
  std::string replaced = ReplaceAll(text, pattern, replacement);
  if (!pattern.empty() && replacement.find(pattern) == std::string::npos && !replaced.empty()) {
    Check(replaced.find(pattern) == std::string::npos || pattern.size() > 1);
  }
  int number = 0;
  if (ParseDecimalInt(text.c_str(), &number)) {
    // Leading zeros are allowed; the value is what the digits say.
    const size_t digitsFrom = text[0] == '-' ? 1 : 0;
    Check(text.size() > digitsFrom && text.find_first_not_of("0123456789", digitsFrom) == std::string::npos);
    Check(strtoll(text.c_str(), nullptr, 10) == number);
  }
  (void)CleanNameParameter(text.c_str());
  for (PercentSet set : {PercentSet::kQuoting, PercentSet::kForm}) {
    for (size_t size : {size_t{0}, size_t{8}, text.size()}) {
      std::unique_ptr<char[]> decoded = PercentDecode(text.data(), text.data() + text.size(), size, set);
      // Never longer than the range or the size asked for.
      if (decoded != nullptr) Check(strlen(decoded.get()) <= std::min(size, text.size()));
    }
  }
  const std::string address = PublicAddressFromReply(text);
  struct in_addr parsed;
  Check(address.empty() || (address.size() <= 15 && inet_pton(AF_INET, address.c_str(), &parsed) == 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const size_t requestSize = strnlen(bytes, size);
  std::string request(bytes, requestSize);
  std::string rest = requestSize < size ? std::string(bytes + requestSize + 1, size - requestSize - 1) : "";
  std::string pattern = rest.substr(0, rest.find('\n'));
  std::string replacement = rest.find('\n') == std::string::npos ? "" : rest.substr(rest.find('\n') + 1);

  // As the connection receives it: at most a buffer's worth, NUL-terminated.
  std::vector<char> buffer(HTTPConnection::kRequestBufferSize + 1, '\0');
  const int length = static_cast<int>(std::min(request.size(), static_cast<size_t>(HTTPConnection::kRequestBufferSize)));
  memcpy(buffer.data(), request.data(), static_cast<size_t>(length));
  const int headEnd = FindHeadEnd(buffer.data(), length);
  Check(headEnd == -1 || (headEnd >= 4 && headEnd <= length && memcmp(buffer.data() + headEnd - 4, "\r\n\r\n", 4) == 0));
  if (headEnd > 0) {
    HttpRequestVerdict verdict = CheckRequestHead(buffer.data(), length, headEnd, 1024 * 1024);
    if (verdict == HttpRequestVerdict::kOk) {
      std::vector<char> text(buffer);
      std::unique_ptr<HTTPCmdHandler> handler(HTTPCommandFactory::GetInstance()->Create(text.data(), &ClosedConnection()));
      Check(handler != nullptr);
    }
  }

  // The query parser alone, on what follows the first '?'.
  std::vector<char> query(buffer);
  if (char* mark = strchr(query.data(), '?')) {
    CheckingCallback callback(query.data(), query.data() + query.size());
    ParseQueryString(&callback, mark + 1);
  }

  int method = 0;
  std::vector<char> word(buffer);
  if (char* command = HTTPCommandFactory::GetInstance()->ParseMethod(word.data(), &method)) {
    Check(method >= 0 && method <= 2);
    if (*command == '/') ++command;
    command[strcspn(command, " ?")] = '\0';
    int row = HTTPCommandFactory::FindRow(command, method);
    Check(row >= -1 && row < HTTPCommandFactory::RowCount());
    if (row >= 0) Check(strcasecmp(HTTPCommandFactory::RowWord(row), command) == 0);
  }

  CheckTextRoutines(request.substr(0, 256), pattern.substr(0, 16), replacement.substr(0, 16));
  return 0;
}
