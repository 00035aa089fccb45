// The analysis command handlers by request name. Each instance fills its own registry from this table when it
// is created, so no handler depends on static initialisation surviving the link of a static library.
#pragma once

#include "messaging/XMLCommandHandlerFactoryImpl.h"

// True when name is a request that the instance takes (one of the names below).
bool OemSdk_IsCommandAccepted(const char* name);

// Registers every analysis command handler with factory under its request name.
void OemSdk_RegisterCommandHandlers(XMLCommandHandlerFactory* factory);
