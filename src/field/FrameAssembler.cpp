#include "field/FrameAssembler.h"

namespace {
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
}  // namespace

void FrameAssembler::Feed(const char* data, size_t length, const Emit& emit) {
  while (length > 0) {
    size_t room = kCapacity - buffer_.size();
    size_t take = length < room ? length : room;
    buffer_.append(data, take);
    data += take;
    length -= take;
    Drain(emit);
    if (buffer_.size() >= kCapacity) {
      // A frame longer than the buffer can never be answered: drop it and say so once.
      emit(std::move(buffer_));
      buffer_.clear();
      discarding_ = true;
    }
  }
}

void FrameAssembler::Drain(const Emit& emit) {
  while (!buffer_.empty()) {
    if (buffer_[0] != kStx) {
      size_t stx = buffer_.find(kStx);
      // The rest of an overrun frame was already answered once.
      if (!discarding_) emit(buffer_.substr(0, stx));
      if (stx == std::string::npos) {
        buffer_.clear();
        return;
      }
      buffer_.erase(0, stx);
    }
    discarding_ = false;
    size_t etx = buffer_.find(kEtx, 1);
    if (etx == std::string::npos || etx + 1 >= buffer_.size()) return;  // wait for the rest
    emit(buffer_.substr(0, etx + 2));
    buffer_.erase(0, etx + 2);
  }
}
