/*
 * Translates between numeric codes and names through three tables, where a name's position plus
 * one is its code; new names therefore go at the end of a table, or existing codes change meaning.
 */
#include "core/DataPushNames.h"

#include <strings.h>

namespace {

const char* const kDataTypes[] = {"info", "status", "measure", "individualmeasure", "image", "incident"};
const char* const kProtocols[] = {"VNCloud", "DezaviRozod", "VexoHTTP"};
const char* const kKeyTypes[] = {"apikey", "pushkey"};

template <int N>
const char* NameOf(const char* const (&names)[N], int code) {
  // KeyTypeName(2) reads index 1, "pushkey"; codes 0 and 3 fall outside and give "", so the result
  // is never null.
  return code >= 1 && code <= N ? names[code - 1] : "";
}

template <int N>
int CodeOf(const char* const (&names)[N], const char* name) {
  if (!name) return 0;
  for (int k = 0; k < N; ++k) {
    if (strcasecmp(names[k], name) == 0) return k + 1;
  }
  return 0;
}

}  // namespace

const char* DataTypeName(int code) { return NameOf(kDataTypes, code); }
int DataTypeFromName(const char* name) { return CodeOf(kDataTypes, name); }
const char* ProtocolName(int code) { return NameOf(kProtocols, code); }
int ProtocolFromName(const char* name) { return CodeOf(kProtocols, name); }
const char* KeyTypeName(int code) { return NameOf(kKeyTypes, code); }
int KeyTypeFromName(const char* name) { return CodeOf(kKeyTypes, name); }
