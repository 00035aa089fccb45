/*
 * Takes one snapshot of two stored texts at construction and answers every predicate from it. A
 * later change in the settings store is seen only by a newly built object.
 */
#include "foundation/CProductInfo.h"

#include <strings.h>

#include "foundation/Registry.h"

namespace {

const char kRoot[] = "Software\\VANTREL";
const char kSub[] = "SYSTEM";

std::string ReadText(const char* name) {
  // Starting empty gives the caller an empty string when the read leaves the buffer untouched,
  // since the read's result is not looked at.
  char value[kRegistryValueSize] = "";
  RegistryGetString(kRoot, kSub, name, value, sizeof value);
  return value;
}

// Compares whole texts: "selvorn" matches "Selvorn", but "Selvorn2" does not.
bool Is(const std::string& text, const char* expected) { return strcasecmp(text.c_str(), expected) == 0; }

}  // namespace

CProductInfo::CProductInfo() : product_(ReadText("product")), localization_(ReadText("localization")) {}

bool CProductInfo::IsSelvorn() const { return Is(product_, "Selvorn"); }
bool CProductInfo::IsKastremoli() const { return Is(product_, "Kastremoli"); }
bool CProductInfo::IsBrondavik() const { return Is(product_, "Brondavik"); }
bool CProductInfo::IsVoderanth() const { return Is(product_, "Voderanth"); }
bool CProductInfo::IsQuillmere() const { return Is(product_, "Quillmere"); }
bool CProductInfo::IsTarnovex() const { return Is(product_, "Tarnovex"); }
bool CProductInfo::IsHalvenstrom() const { return Is(product_, "Halvenstrom"); }
bool CProductInfo::IsLocalServer() const { return Is(localization_, "LocalServer"); }
bool CProductInfo::IsWorkStation() const { return Is(localization_, "WorkStation"); }
bool CProductInfo::IsAnalyser() const { return Is(localization_, "Analyser"); }
// Cannot hold together with IsAnalyser, as neither text is accepted as a prefix of the other.
bool CProductInfo::IsAnalyserServer() const { return Is(localization_, "AnalyserServer"); }
