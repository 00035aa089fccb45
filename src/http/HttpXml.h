// Small XML building helpers shared by the HTTP answers.
#pragma once

class IXML_Node;

// A new element holding one empty "List" child (*list); null (and *list null) when memory runs out.
IXML_Node* NewListElement(const char* name, IXML_Node** list);
