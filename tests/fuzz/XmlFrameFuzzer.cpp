// The XML-over-TCP receive side on arbitrary bytes: a connection reads them from a socket, cut into reads as the
// first byte says, as frames (length, header, text charged as it arrives, the tree checked against the cap), and
// every text it queues is parsed again under a small cap and under the product cap. Checks: only whole "<VNX" texts
// without NUL are queued, nothing stays charged, the two parses agree up to the smaller cap, and the look for the
// root's "source" before the parse agrees with the parse (attribute, decoded value, whether it names).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "StreamPieces.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/Comm.h"
#include "messaging/DestinatorTable.h"
#include "messaging/VnxFrame.h"
#include "messaging/VnxInputQueues.h"

namespace {

// Elements of a tree (attributes cannot be counted from outside).
size_t Elements(IXML_Node* node) {
  size_t count = 1;
  for (int i = 0; i < node->GetNbChilds(); ++i) count += Elements(node->GetChild(i));
  return count;
}

void CheckParse(const std::string& text, size_t smallCap) {
  XmlParseReport small;
  std::unique_ptr<IXML_Node> capped(ImportXMLNode(text.c_str(), smallCap, &small));
  XmlParseReport full;
  std::unique_ptr<IXML_Node> whole(ImportXMLNode(text.c_str(), kXmlMaxParsedItems, &full));
  FuzzCheck((capped != nullptr) == (small.fault == XmlParseFault::kNone));
  FuzzCheck((whole != nullptr) == (full.fault == XmlParseFault::kNone));
  if (capped != nullptr) {
    FuzzCheck(small.items <= smallCap && small.items >= Elements(capped.get()));
    // Within the smaller cap both read the same.
    FuzzCheck(whole != nullptr && full.items == small.items);
  }
  if (small.fault == XmlParseFault::kMalformed) FuzzCheck(full.fault == XmlParseFault::kMalformed);
  if (small.fault == XmlParseFault::kTooManyItems) FuzzCheck(full.fault != XmlParseFault::kNone || full.items > smallCap);
  if (whole != nullptr) FuzzCheck(full.items <= kXmlMaxParsedItems && full.items >= Elements(whole.get()));
  // The receive thread's look for a "source" before the parse finds what the parse finds: the same attribute, the
  // same decoded value up to the look's limit (a small one and the product's), and the same verdict on the name.
  if (whole == nullptr) return;
  const char* parsed = whole->GetAttributeStringRef("source");
  static DestinatorTable names;
  for (const size_t limit : {smallCap, names.MaxNameLength()}) {
    const VnxRootSource look = FindVnxRootSource(text, limit);
    FuzzCheck(look.found == (parsed != nullptr));
    if (parsed == nullptr) continue;
    FuzzCheck(look.beyondLimit == (std::strlen(parsed) > limit));
    FuzzCheck(look.value == (look.beyondLimit ? "" : parsed));
  }
  const bool parseNames =
      parsed != nullptr && !DestinatorTable::MatchedName(parsed).empty() && names.NameFits(std::strlen(parsed));
  FuzzCheck(Comm::NamedByLook(text, &names) == parseNames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t smallCap = 1 + data[0] % 64;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  VnxInputQueues input;
  Comm::Params params;
  params.socket = pair[0];
  params.id = 1;
  params.peerAddress = "127.0.0.1";
  params.input = &input;
  params.framePace.partialFrameMs = 2000;
  std::unique_ptr<Comm> comm(new Comm(params));
  comm->Start();
  // Written as the reads go on, so that frames arrive in parts (the socket holds few small sends anyway).
  const std::vector<std::string> pieces = StreamPieces(data, size);
  std::thread writer([&pieces, &pair] {
    for (const std::string& piece : pieces) {
      if (send(pair[1], piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
    }
    shutdown(pair[1], SHUT_WR);
  });
  // The processing thread's part: take what is queued until the connection has read everything and ended.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  for (;;) {
    VnxInput from;
    std::string text;
    if (input.Pop(&from, &text, 1)) {
      FuzzCheck(text.compare(0, 4, "<VNX") == 0 && std::memchr(text.data(), '\0', text.size()) == nullptr);
      CheckParse(text, smallCap);
      continue;
    }
    if (!comm->IsAlive() && input.Size(VnxInput::kEthernet) == 0) break;
    FuzzCheck(std::chrono::steady_clock::now() < limit);  // a hang is a finding
  }
  writer.join();
  comm.reset();
  close(pair[1]);
  VnxInput from;
  std::string text;
  while (input.Pop(&from, &text, 0)) CheckParse(text, smallCap);
  FuzzCheck(input.ChargedBytes() == 0);
  return 0;
}
