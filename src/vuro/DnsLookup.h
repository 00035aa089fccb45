// Name lookups through the host's DNS resolver (class IN, type A), one query per call on the calling thread's
// resolver state; safe from any thread.
#pragma once

#include <string>
#include <vector>

// The dotted IPv4 addresses of the name's A records in answer order; other record types are skipped. False when
// the query failed or its answer could not be read; true with an empty list when the answer held no A record.
bool LookUpIPv4Addresses(const std::string& name, std::vector<std::string>* addresses);
