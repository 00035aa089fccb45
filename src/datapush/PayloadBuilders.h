// Payload builders: one buffered record (and the Base64 JPEG attached to it, or "") as the body of one request,
// JSON for the protocols VNCloud and DezaviRozod, XML for VexoHTTP. A record of the wrong size gives false and
// no body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Trigger thresholds of the status XML (the first rules of the device's alarm sources).
struct PayloadContext {
  int cpuLoadThreshold = 80;
  int ramThreshold = 90;
  int nandThreshold = 80;
  int sdThreshold = 80;
};

using PayloadBuilder = bool (*)(const uint8_t* record, size_t size, const std::string& image,
                                const PayloadContext& context, std::string* out);

bool BuildIncidentPayloadJson(const uint8_t* record, size_t size, const std::string& image,
                              const PayloadContext& context, std::string* out);
bool BuildIncidentPayloadXml(const uint8_t* record, size_t size, const std::string& image,
                             const PayloadContext& context, std::string* out);
bool BuildInfoPayloadJson(const uint8_t* record, size_t size, const std::string& image, const PayloadContext& context,
                          std::string* out);
bool BuildInfoPayloadXml(const uint8_t* record, size_t size, const std::string& image, const PayloadContext& context,
                         std::string* out);
bool BuildStatusPayloadJson(const uint8_t* record, size_t size, const std::string& image,
                            const PayloadContext& context, std::string* out);
bool BuildStatusPayloadXml(const uint8_t* record, size_t size, const std::string& image,
                           const PayloadContext& context, std::string* out);

bool BuildMeasurePayloadJson(const uint8_t* record, size_t size, const std::string& image,
                             const PayloadContext& context, std::string* out);
bool BuildMeasurePayloadXml(const uint8_t* record, size_t size, const std::string& image,
                            const PayloadContext& context, std::string* out);

// The builder of a data type (1 info, 2 status, 3 and 4 measures, 6 incident) and protocol (3 XML, else JSON); null for others.
PayloadBuilder PayloadBuilderFor(int dataType, int protocol);
