// Builders of overlay (OSD) elements for the detection module: texts and lines with colours taken from a
// fixed 16-entry colour table. Each builder appends to the given parent, which owns the new element.
#pragma once

class IXML_Node;

constexpr int kOsdColourCount = 16;

// 0 "NONE", 1 "RED", 2 "GREEN", 3 "YELLOW", 4 "BLUE", 5 "VIOLET", 7 "WHITE"; "" for 6, 8..15 and any index
// outside the table.
const char* OsdColourName(int index);

// Appends <Text color backcolor="NONE" x y text/> and returns it; null for a null parent or no memory.
IXML_Node* MakeOsdText(IXML_Node* parent, const char* text, int x, int y, int colour);
// Appends <Line color><P x y/><P x y/></Line> and returns it; null for a null parent or no memory.
IXML_Node* MakeOsdLine(IXML_Node* parent, int x1, int y1, int x2, int y2, int colour);
// Appends <Text color backcolor text x y/> and returns it; null for a null parent or no memory.
IXML_Node* MakeOsdTextIndexed(IXML_Node* parent, int x, int y, int colour, int backColour, const char* text);
