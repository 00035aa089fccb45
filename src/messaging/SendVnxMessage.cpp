#include "messaging/SendVnxMessage.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/VnxText.h"

namespace {

const char* const kConsumerKinds[] = {"Config", "Mask",     "LiveImage", "CurImage", "State",
                                      "State2", "Incident", "Tuning",    "PtzPreset"};

struct Registration {
  const char* kind;  // one of kConsumerKinds
  IVnxMessageConsumer* consumer;
  VnxIncidentImage image;
};

// Routing holds the read side for the whole message, so (un)registering waits until no message is in flight and a
// consumer that was removed is never called afterwards. Readers are preferred: a hand-off may route a message of
// its own without deadlocking against a waiting writer.
struct RouterTable {
  pthread_rwlock_t lock;
  std::vector<Registration> consumers;
  IVnxNetworkOutput* output = nullptr;

  RouterTable() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_READER_NP);
    pthread_rwlock_init(&lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
};

// Lives until the process ends: messages may be routed from threads still running at exit.
RouterTable& Table() {
  static RouterTable* table = new RouterTable();
  return *table;
}

const char* KnownKind(const char* kind) {
  if (kind == nullptr) return nullptr;
  for (const char* known : kConsumerKinds) {
    if (std::strcmp(known, kind) == 0) return known;
  }
  return nullptr;
}

// Null image: every consumer of the kind, whatever its stand on incident images.
void HandTo(const char* kind, const char* dest, IXML_Node* element, const VnxIncidentImage* image) {
  for (const Registration& registration : Table().consumers) {
    if ((image == nullptr || registration.image == *image) && std::strcmp(registration.kind, kind) == 0) {
      registration.consumer->OnVnxMessage(kind, dest, element);
    }
  }
}

struct StateText {
  std::mutex lock;
  std::string value = "Starting";
};

StateText& CurrentState() {
  static StateText* state = new StateText();
  return *state;
}

}  // namespace

std::string CurrentStateText() {
  StateText& state = CurrentState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.value;
}

void SetCurrentStateText(const char* value) {
  if (value == nullptr) return;
  StateText& state = CurrentState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.value = value;
}

void VnxMessageTap(const char* kind, bool* replaced, const char** text, IXML_Node* message) {
  if (kind == nullptr || message == nullptr) return;
  IXML_Node* element = message->GetChild(0);
  if (element == nullptr) return;
  const char* dest = message->GetAttributeStringRef("dest");
  // Taken again when called from SendVnxMessage: readers are preferred, so this never waits on a writer.
  pthread_rwlock_rdlock(&Table().lock);
  if (std::strcmp(kind, "Config") == 0 || std::strcmp(kind, "Mask") == 0) {
    // Clients expect a "Global" element in every configuration and mask, even an empty one.
    if (element->GetChildByName("Global") == nullptr) {
      IXML_Node* global = CreateXMLNode("Global", nullptr);
      if (global != nullptr) {
        global->SetAttribute("CameraName", "");
        global->SetAttribute("MaskName", "");
        element->AddChild(global);
        char* rewritten = AdoptXmlText(message->XmlToString());
        if (rewritten != nullptr) {
          *text = rewritten;
          *replaced = true;
        }
      }
    }
    HandTo(kind, dest, element, nullptr);
  } else if (std::strcmp(kind, "Incident") != 0) {
    HandTo(kind, dest, element, nullptr);
  } else {
    // Incident images are for the local viewers only; clients and the data push get the incident without it.
    const VnxIncidentImage with = VnxIncidentImage::kWith;
    const VnxIncidentImage without = VnxIncidentImage::kWithout;
    HandTo(kind, dest, element, &with);
    if (element->DeleteAttribute("Base64JPEGImage") != 0) {
      char* rewritten = AdoptXmlText(message->XmlToString());
      if (rewritten != nullptr) {
        *text = rewritten;
        *replaced = true;
      }
    }
    HandTo(kind, dest, element, &without);
  }
  pthread_rwlock_unlock(&Table().lock);
}

namespace {

// How the network output gets a message: by its "dest", as an announcement, or as how the analysis stands.
enum class Way { kAddressed, kAnnouncement, kStanding };

bool IsStanding(const char* kind) {
  return kind != nullptr &&
         (std::strcmp(kind, "State") == 0 || std::strcmp(kind, "Mask") == 0 || std::strcmp(kind, "Tuning") == 0);
}

// owned, when given, holds text: routed as it is unless the hand-offs rewrite the message.
void RouteParsed(IXML_Node* message, const char* text, Way way, std::shared_ptr<const std::string> owned = nullptr) {
  if (message == nullptr || text == nullptr) return;
  IXML_Node* first = message->GetChild(0);
  const char* kind = first != nullptr ? first->GetNameRef() : nullptr;
  if (way != Way::kAnnouncement && kind != nullptr && std::strcmp(kind, "State") == 0) {
    const char* value = first->GetAttributeStringRef("value");
    if (value != nullptr) SetCurrentStateText(value);
  }

  RouterTable& table = Table();
  pthread_rwlock_rdlock(&table.lock);
  bool replaced = false;
  const char* routed = text;
  VnxMessageTap(kind, &replaced, &routed, message);
  const char* dest = message->GetAttributeStringRef("dest");
  if (table.output != nullptr) {
    if (way == Way::kAnnouncement) {
      table.output->RouteAnnouncement(kind, routed, first);
    } else if (way == Way::kStanding && dest == nullptr && IsStanding(kind)) {
      table.output->RouteStanding(kind, routed, first);
    } else if (owned != nullptr && !replaced) {
      table.output->RouteOwned(kind, dest, std::move(owned), first);
    } else {
      table.output->RouteToDestinators(kind, dest, routed, first);
    }
  }
  pthread_rwlock_unlock(&table.lock);

  if (replaced) delete[] routed;
}

void RouteText(const char* text, Way way) {
  if (text == nullptr) return;
  IXML_Node* message = ImportXMLNode(text);
  if (message == nullptr) {
    LogEvent(__FILE__, 1, "system", -1, "Comm", LogTypeError, 0, "Unreadable VNX message dropped: %.80s", text);
    return;
  }
  RouteParsed(message, text, way);
  DeleteXMLNode(message);
}

}  // namespace

void SendVnxMessage(const char* text) { RouteText(text, Way::kAddressed); }

void SendVnxAnalysisMessage(const char* text) { RouteText(text, Way::kStanding); }

void SendVnxParsedMessage(IXML_Node* message, const char* text) { RouteParsed(message, text, Way::kAddressed); }

void SendVnxParsedMessage(IXML_Node* message, std::shared_ptr<const std::string> text) {
  if (text == nullptr) return;
  const char* written = text->c_str();  // taken before the text is handed on
  RouteParsed(message, written, Way::kAddressed, std::move(text));
}

void SendVnxAnnouncement(IXML_Node* message, const char* text) { RouteParsed(message, text, Way::kAnnouncement); }

bool RegisterVnxMessageConsumer(const char* kind, IVnxMessageConsumer* consumer, VnxIncidentImage image) {
  const char* known = KnownKind(kind);
  if (known == nullptr || consumer == nullptr) return false;
  RouterTable& table = Table();
  pthread_rwlock_wrlock(&table.lock);
  bool present = false;
  for (const Registration& registration : table.consumers) {
    if (registration.consumer == consumer && registration.kind == known) present = true;
  }
  if (!present) table.consumers.push_back(Registration{known, consumer, image});
  pthread_rwlock_unlock(&table.lock);
  return !present;
}

void UnregisterVnxMessageConsumer(IVnxMessageConsumer* consumer) {
  RouterTable& table = Table();
  pthread_rwlock_wrlock(&table.lock);
  std::vector<Registration> kept;
  for (const Registration& registration : table.consumers) {
    if (registration.consumer != consumer) kept.push_back(registration);
  }
  table.consumers.swap(kept);
  pthread_rwlock_unlock(&table.lock);
}

void SetVnxNetworkOutput(IVnxNetworkOutput* output) {
  RouterTable& table = Table();
  pthread_rwlock_wrlock(&table.lock);
  table.output = output;
  pthread_rwlock_unlock(&table.lock);
}
