// Reading the text of a child element as a string: "" when the node, the child or its text is missing.
#pragma once

#include <string>

class IXML_Node;

std::string XmlChildText(IXML_Node* node, const char* child);
