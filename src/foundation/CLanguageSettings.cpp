/*
 * Translates the interface language between its stored name and a code, which is the name's
 * position in one table used in both directions.
 */
#include "foundation/CLanguageSettings.h"

#include <cstring>

#include "foundation/Registry.h"

namespace {

const char kRoot[] = "Software\\VANTREL";
const char kSub[] = "SYSTEM";
// Load returns an index into this table and Save takes one, so inserting or reordering names
// changes what codes held by callers mean.
const char* const kNames[] = {"FRENCH", "ENGLISH",    "SPANISH", "ITALIAN", "PORTUGUESE",
                              "GERMAN", "ENGLISH_US", "CHINESE", "KOREAN",  "CHINESE_TAIWAN"};
constexpr int kCount = static_cast<int>(sizeof kNames / sizeof kNames[0]);

}  // namespace

int CLanguageSettings::Load(int* code) {
  char name[kRegistryValueSize];
  RegistryGetStringDefault(kRoot, kSub, "language", "ENGLISH", name, sizeof name);
  char comments[kRegistryValueSize];
  RegistryGetStringDefault(kRoot, kSub, "Comments",
                           "language:FRENCH,ENGLISH,SPANISH,ITALIAN,PORTUGUESE,GERMAN,ENGLISH_US,CHINESE,KOREAN,"
                           "CHINESE_TAIWAN",
                           comments, sizeof comments);
  // An unknown name keeps this preset. The match is case-sensitive: "FRENCH" gives 0, while
  // "french" gives 1.
  int result = 1;
  for (int i = 0; i < kCount; ++i) {
    if (std::strcmp(name, kNames[i]) == 0) result = i;
  }
  if (code != nullptr) *code = result;
  return result;
}

bool CLanguageSettings::Save(int code) {
  if (code < 0 || code >= kCount) return false;
  return RegistrySetString(kRoot, kSub, "language", kNames[code]);
}
