// The form of file names that come from HTTP clients, used by every handler that joins such a name to a folder;
// judged by the one checked routine (CheckedPath, Form::kPrintable).
#pragma once

// True for a plain name: not empty, at most 255 bytes, no '/', no '\', not "." or "..", no control character.
bool IsPlainClientFileName(const char* name);
