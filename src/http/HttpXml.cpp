/*
 * Builds a named root with its "List" child, giving up both when either one could not be created.
 */
#include "http/HttpXml.h"

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

IXML_Node* NewListElement(const char* name, IXML_Node** list) {
  IXML_Node* root = CreateXMLNode(name, nullptr);
  *list = CreateXMLNode("List", nullptr);
  if (root == nullptr || *list == nullptr) {
    DeleteXMLNode(root);
    DeleteXMLNode(*list);
    *list = nullptr;
    return nullptr;
  }
  root->AddChild(*list);
  return root;
}
