// The four device values that every log record carries, read from the registered identity and network settings,
// and the registration that hands them to the logging front end.
#pragma once

#include <cstdint>
#include <string>

class DeviceID;
class NetworkSettings;

// Makes the accessors read these objects (not owned; they must outlive logging) and registers the accessors
// with the logging front end. Null objects leave the defaults in force.
void RegisterLogContext(DeviceID* identity, NetworkSettings* network);
// Forgets the objects and drops the registration (the logging defaults apply again).
void UnregisterLogContext();

// Current IP address text; empty when none is known.
std::string GetLogIpAddress();
// Device name; empty when unset.
std::string GetLogDeviceName();
// Product name and version ("Curbwarden 1.0.1-1" by default).
std::string GetLogProductVersion();
// Camera id of the latest analysis configuration; 0 until one is known.
int32_t GetLogCameraId();
