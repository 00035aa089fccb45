/*
 * Cuts the address of eth0 out of the text by searching backwards: the scope mark first, then the
 * nearest "inet" before it, then the "/" behind the address.
 */
#include "app/EthernetAddress.h"

size_t FindLastOccurrence(const std::string& text, const std::string& pattern) {
  if (pattern.empty() || pattern.size() > text.size()) return std::string::npos;
  for (size_t start = text.size() - pattern.size(); start >= 1; --start) {
    if (text.compare(start, pattern.size(), pattern) == 0) return start;
  }
  return std::string::npos;
}

bool IsAllDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string ParseEthernetAddress(const std::string& ipAddrText) {
  size_t cut = FindLastOccurrence(ipAddrText, "scope global eth0");
  if (cut == std::string::npos) cut = FindLastOccurrence(ipAddrText, "scope nowhere eth0");
  if (cut == std::string::npos) return std::string();
  size_t inet = FindLastOccurrence(ipAddrText.substr(0, cut), "inet");
  if (inet == std::string::npos || inet + 5 >= cut) return std::string();
  std::string address = ipAddrText.substr(inet + 5, cut - inet - 5);
  size_t slash = address.find('/');
  if (slash != std::string::npos) address.resize(slash);
  return address;
}
