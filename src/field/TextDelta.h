// The live-overlay difference of the RS485 relay: a new text described as changes to the previous one, read
// from the start of both. Tokens: "<k>S" keeps k characters; "<d>D<i>D" and i characters skips d characters of
// the base and inserts the i characters. Pure function.
#pragma once
#include <string>

// True with *delta set when every difference resynchronises on three equal characters; false when one does not,
// and the caller then sends the whole text.
bool TextDelta(const std::string& base, const std::string& text, std::string* delta);
