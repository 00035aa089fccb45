// Turns the process into a background daemon unless "DEBUGMODE" is set in the environment.
// The parent returns to its shell with status 0; the child detaches from its terminal and works from "/".
#pragma once

void Daemonize();
