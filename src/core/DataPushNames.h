// Names of the data-push codes, shared by the configuration modules and the data push: data types, protocols and
// key types. Names are compared ignoring case; an unknown name is code 0 and an unknown code has the name "".
#pragma once

// 1 "info", 2 "status", 3 "measure", 4 "individualmeasure", 5 "image", 6 "incident".
const char* DataTypeName(int code);
int DataTypeFromName(const char* name);
// 1 "VNCloud", 2 "DezaviRozod", 3 "VexoHTTP".
const char* ProtocolName(int code);
int ProtocolFromName(const char* name);
// 1 "apikey", 2 "pushkey".
const char* KeyTypeName(int code);
int KeyTypeFromName(const char* name);
