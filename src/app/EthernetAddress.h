// Reading the device's address out of "ip addr show eth0" text: the "inet" before the last "scope global eth0"
// (else "scope nowhere eth0"), cut at "/". Pure text functions, any thread.
#pragma once

#include <string>

// The last place where pattern starts in text, scanning backwards down to the second character; npos if none.
size_t FindLastOccurrence(const std::string& text, const std::string& pattern);
// True when every character is a decimal digit (also for an empty text).
bool IsAllDigits(const std::string& text);
// The IPv4 address of the text, empty when none is found.
std::string ParseEthernetAddress(const std::string& ipAddrText);
