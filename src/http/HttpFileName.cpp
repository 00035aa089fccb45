/*
 * Bounds the length scan of a client's file name before CheckedPath judges its form.
 */
#include "http/HttpFileName.h"

#include <cstring>

#include "foundation/CheckedPath.h"

bool IsPlainClientFileName(const char* name) {
  return name != nullptr && strnlen(name, 256) <= 255 &&
         CheckedPath::IsName(name, CheckedPath::Form::kPrintable, 255);
}
