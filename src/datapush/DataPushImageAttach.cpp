// Image attachment of the capture objects.
#include "datapush/DataPushImageAttach.h"

#include <cstring>

#include "datapush/DataPushChannel.h"
#include "foundation/IXML_Node.h"

// Attaches the Bits text of the message's first child to the newest record; the exchange uses up
// the request even when no Bits are found, while a null message leaves it pending.
int AttachRequestedImage(DataPushChannel* channel, std::atomic<bool>* requested, IXML_Node* message) {
  if (message == nullptr || !requested->exchange(false) || !channel->GetSettings().includeImage) return 0;
  IXML_Node* image = message->GetChild(0);
  const char* bits = image != nullptr ? image->GetAttributeStringRef("Bits") : nullptr;
  if (bits == nullptr) return 0;
  channel->Buffer().AttachImageToLast(bits, std::strlen(bits));
  return 1;
}
