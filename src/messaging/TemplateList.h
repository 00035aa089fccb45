// The template list of a cloud configuration tool: one "Template" per data-push channel (or cloud entry) with a
// sample JSON payload, under a "TemplateList" root that the holder owns. One request, one thread.
#pragma once

class IXML_Node;

struct TemplateList {
  IXML_Node* root = nullptr;
};

// Replaces what the holder held by a new, empty "TemplateList" and returns it.
IXML_Node* CreateTemplateList(TemplateList* holder);
// Deletes the element and clears the holder; nothing when it is empty.
void DeleteTemplateList(TemplateList* holder);
IXML_Node* GetTemplateList(TemplateList* holder);
// "Template" with "Format" "JSON", "Source" "Datapush", "ChannelId" ("%d") and "Value" (the payload unchanged).
// False when the holder is empty or memory runs out.
bool AddDatapushTemplate(TemplateList* holder, int channel, const char* payload);
// The same with "Source" "VNCloud" and no "ChannelId".
bool AddCloudTemplate(TemplateList* holder, const char* payload);
