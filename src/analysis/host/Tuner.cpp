/*
 * Hands a "Pars" element down an owned chain until a tuner whose name equals its "Module" takes
 * it, even if the host applies nothing.
 */
#include "analysis/host/Tuner.h"

#include <cstring>

#include "analysis/host/ImageProc.h"
#include "foundation/IXML_Node.h"

Tuner::Tuner(const char* name, Tuner* next) : name_(name != nullptr ? name : ""), next_(next) {}

Tuner::~Tuner() = default;

int Tuner::Apply(IXML_Node* pars) { return next_ ? next_->Apply(pars) : 0; }

int Tuner::TotalCount() const { return count_ + (next_ ? next_->TotalCount() : 0); }

TunerIPModule::TunerIPModule(const char* name, ImageProc* host, Tuner* next) : Tuner(name, next), host_(host) {}

int TunerIPModule::Apply(IXML_Node* pars) {
  const char* module = pars != nullptr ? pars->GetAttributeStringRef("Module") : nullptr;
  if (module == nullptr || name_ != module || host_ == nullptr) return Tuner::Apply(pars);
  // Replaces the previous count, so TotalCount adds up only the latest element each tuner took.
  count_ = host_->ApplyModuleTuning(pars);
  if (count_ > 0) updated_ = true;
  return 1;
}
