/*
 * Decides for each XML text crossing the relay whether it is dropped, rewritten or passed on as it
 * came. ToBus goes by the name of the root's first child: that name selects the thinning, the
 * overlay difference or neither, and a text that did not become a difference may then be
 * compressed. ToService works in the other direction without the shared memory, so it takes no
 * lock.
 */
#include "field/Rs485RelayRules.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "field/RelayCompression.h"
#include "field/TextDelta.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {
struct NodeDeleter {
  void operator()(IXML_Node* node) const { DeleteXMLNode(node); }
};
using NodePtr = std::unique_ptr<IXML_Node, NodeDeleter>;

// Null for a text that does not parse.
NodePtr Parse(const std::string& text) {
  NodePtr root(ImportXMLNode(text.c_str()));
  // A root without a name counts as unparsed, which is what lets ToService compare the root's name
  // without a null check.
  if (root && (root->GetNameRef() == nullptr || root->GetNameRef()[0] == '\0')) root.reset();
  return root;
}

std::string Attribute(IXML_Node* node, const char* name) {
  const char* value = node != nullptr ? node->GetAttributeStringRef(name) : nullptr;
  return value != nullptr ? value : "";
}

std::string Serialised(IXML_Node& node) { return node.XmlToStringRef(); }
}  // namespace

// For "<VNX><LiveOSD><a/></LiveOSD></VNX>" the '<' positions are 0, 5, 14, 18 and 28; the second
// tag ends at 13 and the last but one starts at 18, so the result is the 4 characters "<a/>".
std::string InnerElementText(const std::string& text) {
  std::vector<size_t> tags;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) tags.push_back(at);
  if (tags.size() < 4) return std::string();
  size_t start = text.find('>', tags[1]);
  size_t end = tags[tags.size() - 2];
  if (start == std::string::npos || start + 1 > end) return std::string();
  return text.substr(start + 1, end - start - 1);
}

void Rs485RelayRules::DropOverlayBase() {
  std::lock_guard<std::mutex> lock(mutex_);
  hasBase_ = false;
  base_.clear();
}

bool Rs485RelayRules::HasOverlayBase() {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasBase_;
}

// Called with mutex_ held; true means the text goes on. After a change, 19 unchanged texts are
// dropped and the 20th passes, which restarts the count.
bool Rs485RelayRules::ThinOutputs(IXML_Node* outputs) {
  IXML_Node* zones = outputs->GetChildByName("Zones");
  if (zones != nullptr) {
    const std::string state = Attribute(zones, "state"), error = Attribute(zones, "error");
    const std::string fspresence = Attribute(zones, "fspresence");
    if (fspresence != fspresence_) {
      fspresence_ = fspresence;
      repeats_ = 0;
      return true;
    }
    if (state != state_ || error != error_) {
      state_ = state;
      error_ = error;
      repeats_ = 0;
      return true;
    }
  } else if (!state_.empty() || !error_.empty() || !fspresence_.empty()) {
    // Losing the "Zones" element is itself a change: it passes once, and with the memory now empty
    // the next text without it counts as a repeat.
    state_.clear();
    error_.clear();
    fspresence_.clear();
    repeats_ = 0;
    return true;
  }
  if (++repeats_ < kRepeatEvery) return false;
  repeats_ = 0;
  return true;
}

bool Rs485RelayRules::ToBus(const std::string& text, std::string* out) {
  NodePtr root = Parse(text);
  IXML_Node* first = root ? root->GetChild(0) : nullptr;
  if (first == nullptr || first->GetNameRef() == nullptr) return false;
  const std::string kind = first->GetNameRef();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind == "Outputs" && !ThinOutputs(first)) return false;
    if (kind == "Mask") {
      // Without a base, the next "LiveOSD" with content cannot become a difference and crosses
      // whole or compressed.
      hasBase_ = false;
      base_.clear();
    }
    if (kind == "LiveOSD") {
      const bool hasContent = first->GetNbChilds() > 0;
      if (hasBase_ && !hasContent) {
        hasBase_ = false;
        base_.clear();
      } else if (hasContent) {
        const std::string content = InnerElementText(text);
        std::string delta;
        // The difference must be taken before base_ is replaced. The new content becomes the base
        // even when no difference was found, because the text then crosses in full.
        const bool described = hasBase_ && TextDelta(base_, content, &delta);
        base_ = content;
        hasBase_ = true;
        if (described) {
          IXML_Node message("VNX");
          if (root->GetAttributeStringRef("source") != nullptr) message.SetAttribute("source", root->GetAttributeStringRef("source"));
          if (root->GetAttributeStringRef("dest") != nullptr) message.SetAttribute("dest", root->GetAttributeStringRef("dest"));
          IXML_Node* osd = new IXML_Node("LiveOSD");
          if (first->GetAttributeStringRef("timestamp") != nullptr)
            osd->SetAttribute("timestamp", first->GetAttributeStringRef("timestamp"));
          osd->SetAttribute("diff", delta.c_str());
          message.AddChild(osd);
          *out = Serialised(message);
          return true;
        }
      }
    }
  }
  std::string packed;
  // Exactly 1000 characters still cross plain, 1001 are packed; when packing fails the plain text
  // is sent.
  if (kind != "LiveImage" && kind != "CurImage" && text.size() > kCompressAbove && GzipBase64Text(text, &packed)) {
    IXML_Node compressed("VNX2", packed.c_str());
    *out = Serialised(compressed);
    return true;
  }
  *out = text;
  return true;
}

std::string Rs485RelayRules::ToService(const std::string& text) {
  NodePtr root = Parse(text);
  if (!root) return text;
  IXML_Node* first = root->GetChild(0);
  if (first != nullptr && first->GetNameRef() != nullptr && std::strcmp(first->GetNameRef(), "StartLive") == 0) {
    first->SetAttribute("Quality", "LOW");
    first->SetAttribute("from", "rs485");
    printf("StartLive : Low\n");
    return Serialised(*root);
  }
  if (std::strcmp(root->GetNameRef(), "VNX2") == 0) {
    char* packed = root->GetText();
    std::string expanded;
    bool ok = packed != nullptr && GunzipBase64Text(packed, &expanded);
    // The text is an array handed to this caller, so it is released here once expanded; if
    // expansion failed, the packed text is passed on unchanged.
    delete[] packed;
    return ok ? expanded : text;
  }
  return text;
}
