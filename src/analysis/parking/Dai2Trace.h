// The detection module's name, set once before any instance exists: the first text formatted by Dai2Trace
// is kept for the life of the process ("IP_Parking").
#pragma once

// Formats the text with two ints into a static buffer and returns it; the first call keeps the result as
// the module name.
const char* Dai2Trace(const char* format, int a = 0, int b = 0);
// The module name; "IP_Parking" even before the first trace.
const char* Dai2ModuleName();
