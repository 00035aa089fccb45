// The analysis command handlers register themselves by name before main(); a static library keeps an object
// file only when something refers to it, so the instance refers to every handler through this call.
#pragma once

// Keeps every analysis command handler (and its registration) in the program. Cheap; call at creation.
void OemSdk_LinkCommandHandlers();
