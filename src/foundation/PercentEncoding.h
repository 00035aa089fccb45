// Percent-encoding of URL parts: unreserved bytes (ASCII letters, digits, "-._~") and the caller's extra safe
// characters pass; every other byte becomes %XX in upper-case hexadecimal. Pure functions, any thread.
#pragma once

#include <string>

// `alsoSafe` lists characters kept as they are besides the unreserved ones (for example "/" in a path).
std::string PercentEncode(const std::string& text, const char* alsoSafe = "");
