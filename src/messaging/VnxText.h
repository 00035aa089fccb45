// Message texts in the form the router's callers and the command queue own: new[] arrays, freed with delete[].
// Texts handed out by the XML tree (DeleteXMLBuffer) are turned into that form here.
#pragma once

// Takes a text from the XML tree (null accepted), frees it and returns a new[] copy, or null.
char* AdoptXmlText(char* xmlText);
