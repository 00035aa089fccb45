// In-memory gzip for the RS485 relay: long texts cross the bus as Base64 of their gzip form ("VNX2"), which any
// gzip decoder reads. Stateless; callable from any thread. No temporary files, no shell.
#pragma once
#include <cstddef>
#include <string>

// Largest text a decompression may yield: the XML-over-TCP service's frame cap.
constexpr size_t kRelayMaxTextBytes = 16u * 1024u * 1024u;

// Base64 of the gzip form of text; false when compression failed.
bool GzipBase64Text(const std::string& text, std::string* base64);
// The gunzipped bytes of data; false (with one log line) for data that is not gzip or that would yield more than
// maxBytes.
bool GunzipBytes(const std::string& data, std::string* text, size_t maxBytes = kRelayMaxTextBytes);
// Base64 decoding of a "VNX2" text followed by GunzipBytes.
bool GunzipBase64Text(const std::string& base64, std::string* text, size_t maxBytes = kRelayMaxTextBytes);
