// Configuration faults of the device services as exceptions: in ONVIF terms (fault code and subcodes) and as
// numbered messages. Nothing throws them yet; they describe the faults for a future protocol front end.
#pragma once

#include <exception>
#include <string>

class OnvifException : public std::exception {
 public:
  // text: at most 256 characters are kept.
  OnvifException(int faultCode, int subcode, int subcode2, const char* text);
  // "", "SOAP-ENV:Sender", "SOAP-ENV:Receiver"; "" outside 0 to 2.
  const char* GetFaultCodeName() const;
  const char* GetSubcodeName() const { return SubcodeName(subcode_); }
  const char* GetSubcode2Name() const { return SubcodeName(subcode2_); }
  // The name of a subcode 0 to 10, "" otherwise.
  static const char* SubcodeName(int subcode);
  const char* GetText() const { return text_.c_str(); }

 private:
  int faultCode_;
  int subcode_;
  int subcode2_;
  std::string text_;
};

class VexoException : public std::exception {
 public:
  explicit VexoException(int code) : code_(code) {}
  // The message of codes 1 to 9, "Generic error" for any other.
  const char* what() const noexcept override;
  int GetCode() const { return code_; }

 private:
  int code_;
};
