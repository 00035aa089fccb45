// ImagingError: the one error the image toolkit throws (windows, grids, masks, label and measure lists).
// Operations that report to the event log catch it at their own entry; the headers say which calls let it out.
#pragma once

#include <stdexcept>

class ImagingError : public std::runtime_error {
 public:
  enum class Kind {
    kAccess,          // an element outside the window
    kAlloc,           // a size that cannot be allocated or is not positive
    kRange,           // arguments outside what the operation takes
    kDivByZero,       // level midpoints in the lane walk
    kBadInput,        // a mask, buffer or text that cannot be read
    kNotImplemented,  // an operation this element type does not have
  };

  ImagingError(Kind kind, const char* text) : std::runtime_error(text), kind_(kind) {}

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};
