// A chain of tuning appliers: each "Pars" element goes down the chain until the tuner of its module applies it;
// a tuner owns the rest of the chain. Built for one "Tuning" request and deleted after it.
#pragma once

#include <memory>
#include <string>

class IXML_Node;
class ImageProc;

class Tuner {
 public:
  // next (may be null) is owned.
  explicit Tuner(const char* name, Tuner* next = nullptr);
  virtual ~Tuner();
  Tuner(const Tuner&) = delete;
  Tuner& operator=(const Tuner&) = delete;

  // Passes pars to the next tuner; 1 when some tuner of the chain applied it, 0 at the end of the chain.
  virtual int Apply(IXML_Node* pars);

  const std::string& GetName() const { return name_; }
  bool IsUpdated() const { return updated_; }
  // Parameters applied by the last "Pars" element this tuner took.
  int GetCount() const { return count_; }
  // Sum of the counts of this tuner and the rest of the chain.
  int TotalCount() const;

 protected:
  std::string name_;
  std::unique_ptr<Tuner> next_;
  bool updated_ = false;
  int count_ = 0;
};

// Applies the "Pars" elements of its own module to the analyzer host's tuning file.
class TunerIPModule : public Tuner {
 public:
  TunerIPModule(const char* name, ImageProc* host, Tuner* next = nullptr);
  int Apply(IXML_Node* pars) override;

 private:
  ImageProc* host_;
};
