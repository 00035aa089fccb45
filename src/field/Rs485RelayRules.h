// What the camera-side RS485 relay does to each text on its way: towards the bus it thins repeated "Outputs",
// sends live overlays as differences to the last one, and compresses long texts into "VNX2"; towards the service
// it lowers the quality of "StartLive" and expands "VNX2". Thread-safe: one mutex guards the overlay base and the
// thinning memory (the slave drops the base when it is given a number).
#pragma once
#include <mutex>
#include <string>

class Rs485RelayRules {
 public:
  // An unchanged "Outputs" still crosses the bus every this many times.
  static constexpr int kRepeatEvery = 20;
  // Texts longer than this cross compressed (images excepted).
  static constexpr size_t kCompressAbove = 1000;

  // Service to bus: false when the text is dropped, else *out is what goes on the bus.
  bool ToBus(const std::string& text, std::string* out);
  // Bus to service.
  std::string ToService(const std::string& text);
  void DropOverlayBase();
  bool HasOverlayBase();

 private:
  bool ThinOutputs(class IXML_Node* outputs);

  std::mutex mutex_;
  bool hasBase_ = false;
  std::string base_;
  std::string state_, error_, fspresence_;
  int repeats_ = 0;
};

// The characters between the end of the text's second tag and the start of its last-but-one tag: the content of
// the one child element of a message. Empty when the text has fewer than four tags.
std::string InnerElementText(const std::string& text);
