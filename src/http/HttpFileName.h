// The one check of file names that come from clients, used by every handler that joins such a name to a folder.
#pragma once

// True for a plain name: not empty, at most 255 bytes, no '/', no '\', not "." or "..", no control character.
bool IsPlainClientFileName(const char* name);
