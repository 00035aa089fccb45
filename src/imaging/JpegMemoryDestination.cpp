/*
 * Collects libjpeg's output in one malloc block that is kept for reuse. Once attached, libjpeg
 * calls InitDestination at the start, EmptyOutputBuffer whenever the block is full, and
 * TermDestination at the finish, which is where length_ gets its value; a compression that is
 * aborted after its start leaves it 0.
 */
#include "imaging/JpegMemoryDestination.h"

#include <cstdlib>
#include <cstring>

#include <jerror.h>

namespace {
constexpr size_t kInitialCapacity = 1000;
}

JpegMemoryDestination::JpegMemoryDestination()
    : buffer_(static_cast<unsigned char*>(std::malloc(kInitialCapacity))),
      capacity_(buffer_ != nullptr ? kInitialCapacity : 0),
      length_(0) {
  std::memset(&manager_, 0, sizeof(manager_));
  manager_.base.init_destination = InitDestination;
  manager_.base.empty_output_buffer = EmptyOutputBuffer;
  manager_.base.term_destination = TermDestination;
  manager_.owner = this;
}

JpegMemoryDestination::~JpegMemoryDestination() { std::free(buffer_); }

void JpegMemoryDestination::Attach(j_compress_ptr cinfo) { cinfo->dest = &manager_.base; }

JpegMemoryDestination* JpegMemoryDestination::Owner(j_compress_ptr cinfo) {
  return reinterpret_cast<Manager*>(cinfo->dest)->owner;
}

void JpegMemoryDestination::InitDestination(j_compress_ptr cinfo) {
  JpegMemoryDestination* self = Owner(cinfo);
  // A failed allocation in the constructor surfaces here as a libjpeg error; ERREXIT1 does not
  // return.
  if (self->buffer_ == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  self->manager_.base.next_output_byte = self->buffer_;
  self->manager_.base.free_in_buffer = self->capacity_;
  self->length_ = 0;
}

// Called when the buffer is full: double it and go on writing after the old bytes.
boolean JpegMemoryDestination::EmptyOutputBuffer(j_compress_ptr cinfo) {
  JpegMemoryDestination* self = Owner(cinfo);
  // libjpeg calls this with the whole block used, so the full capacity is copied. A 3500-byte JPEG
  // grows a new destination from 1000 to 2000 to 4000.
  const size_t oldCapacity = self->capacity_;
  unsigned char* grown = static_cast<unsigned char*>(std::malloc(oldCapacity * 2));
  if (grown == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  std::memcpy(grown, self->buffer_, oldCapacity);
  std::free(self->buffer_);
  self->buffer_ = grown;
  self->capacity_ = oldCapacity * 2;
  self->manager_.base.next_output_byte = grown + oldCapacity;
  self->manager_.base.free_in_buffer = oldCapacity;
  return TRUE;
}

void JpegMemoryDestination::TermDestination(j_compress_ptr cinfo) {
  JpegMemoryDestination* self = Owner(cinfo);
  // Correct after growth too, since EmptyOutputBuffer moves the write position into the new block.
  self->length_ = static_cast<size_t>(self->manager_.base.next_output_byte - self->buffer_);
  self->manager_.base.next_output_byte = self->buffer_;
}
