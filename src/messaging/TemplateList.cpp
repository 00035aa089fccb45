/*
 * Builds an XML tree of sample payloads that the holder owns: both public adders go through
 * AddTemplate, which appends one entry under the holder's root, so CreateTemplateList has to run
 * first or they return false.
 */
#include "messaging/TemplateList.h"

#include <string>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

bool AddTemplate(TemplateList* holder, const char* source, const int* channel, const char* payload) {
  if (holder == nullptr || holder->root == nullptr) return false;
  IXML_Node* entry = CreateXMLNode("Template", nullptr);
  if (entry == nullptr) return false;
  entry->AddChild(CreateXMLNode("Format", "JSON"));
  entry->AddChild(CreateXMLNode("Source", source));
  // A pointer rather than a number tells "no channel" from channel 0: null leaves the element out,
  // 0 is written as "0".
  if (channel != nullptr) entry->AddChild(CreateXMLNode("ChannelId", std::to_string(*channel).c_str()));
  entry->AddChild(CreateXMLNode("Value", payload != nullptr ? payload : ""));
  return holder->root->AddChild(entry) != 0;
}

}  // namespace

IXML_Node* CreateTemplateList(TemplateList* holder) {
  if (holder == nullptr) return nullptr;
  // Frees the earlier tree, so element pointers taken from it are dead after this call.
  DeleteTemplateList(holder);
  holder->root = CreateXMLNode("TemplateList", nullptr);
  return holder->root;
}

void DeleteTemplateList(TemplateList* holder) {
  if (holder == nullptr || holder->root == nullptr) return;
  DeleteXMLNode(holder->root);
  holder->root = nullptr;
}

IXML_Node* GetTemplateList(TemplateList* holder) { return holder != nullptr ? holder->root : nullptr; }

bool AddDatapushTemplate(TemplateList* holder, int channel, const char* payload) {
  return AddTemplate(holder, "Datapush", &channel, payload);
}

bool AddCloudTemplate(TemplateList* holder, const char* payload) {
  return AddTemplate(holder, "VNCloud", nullptr, payload);
}
