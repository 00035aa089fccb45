/*
 * Maps numeric fault codes to fixed texts for two unrelated exception classes. Each lookup checks
 * the range before indexing its table, so an unknown code gives a fallback text and never a null
 * pointer. OnvifException does not override what(), so a handler must catch it by its own type to
 * reach its names and text.
 */
#include "core/DeviceExceptions.h"

// Null text is stored as an empty string.
OnvifException::OnvifException(int faultCode, int subcode, int subcode2, const char* text)
    : faultCode_(faultCode), subcode_(subcode), subcode2_(subcode2), text_(text ? text : "") {
  if (text_.size() > 256) text_.resize(256);
}

const char* OnvifException::GetFaultCodeName() const {
  static const char* const kNames[] = {"", "SOAP-ENV:Sender", "SOAP-ENV:Receiver"};
  return faultCode_ >= 0 && faultCode_ <= 2 ? kNames[faultCode_] : "";
}

// Code 0 is the empty entry, so the subcode equals the index. A new name needs the upper bound
// below raised with it.
const char* OnvifException::SubcodeName(int subcode) {
  static const char* const kNames[] = {"",
                                       "ter:Tag",
                                       "ter:InvalidArgs",
                                       "ter:InvalidArgVal",
                                       "ter:ActionNotSupported",
                                       "The configuration parameters are not possible to set",
                                       "ter:InvalidIPv4Address",
                                       "ter:InvalidGatewayAddress",
                                       "ter:InvalidTimeZone",
                                       "ter:InvalidDateTime",
                                       "ter:NtpServerUndefined"};
  return subcode >= 0 && subcode <= 10 ? kNames[subcode] : "";
}

const char* VexoException::what() const noexcept {
  static const char* const kTexts[] = {
      "The suggested IPv4 address is invalid",
      "The suggested IPv4 address netmask is invalid",
      "The suggested IPv4 gateway is invalid",
      "NTP server hostname/IPv4 address argument is not valid.",
      "An invalid time zone was specified.",
      "An invalid date or time was specified",
      "Cannot switch DateTimeType to NTP because no NTP server is defined.",
      "The suggested framerate argument is not valid. Acceptable values are 10, 15, and 30 FPS.",
      "The suggested resolution argument is not valid. Acceptable values are 768x576 and 384x288"};
  // There is no entry for 0 here, hence the shift by one: code 4 reads index 3, the NTP server
  // message. The texts are literals, so the pointer stays valid after the exception is gone.
  return code_ >= 1 && code_ <= 9 ? kTexts[code_ - 1] : "Generic error";
}
