// Product type and deployment role from the settings store (Software\VANTREL\SYSTEM: product, localization).
// Both start empty and stay empty when missing; nothing is written. Predicates ignore case.
#pragma once

#include <string>

class CProductInfo {
 public:
  CProductInfo();
  ~CProductInfo() = default;

  const char* GetProduct() const { return product_.c_str(); }
  const char* GetLocalization() const { return localization_.c_str(); }

  bool IsSelvorn() const;
  bool IsKastremoli() const;
  bool IsBrondavik() const;
  bool IsVoderanth() const;
  bool IsQuillmere() const;
  bool IsTarnovex() const;
  bool IsHalvenstrom() const;
  bool IsLocalServer() const;
  bool IsWorkStation() const;
  bool IsAnalyser() const;
  bool IsAnalyserServer() const;

 private:
  std::string product_;
  std::string localization_;
};
