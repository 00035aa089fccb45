#include "imaging/JpegMemorySource.h"

#include <cstring>

#include <jerror.h>

namespace {
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
}

JpegMemorySource::JpegMemorySource() : data_(nullptr), length_(0), truncated_(false) {
  std::memset(&manager_, 0, sizeof(manager_));
  manager_.base.init_source = InitSource;
  manager_.base.fill_input_buffer = FillInputBuffer;
  manager_.base.skip_input_data = SkipInputData;
  manager_.base.resync_to_restart = jpeg_resync_to_restart;
  manager_.base.term_source = TermSource;
  manager_.owner = this;
}

void JpegMemorySource::Attach(j_decompress_ptr cinfo) { cinfo->src = &manager_.base; }

void JpegMemorySource::SetData(const unsigned char* data, size_t length) {
  data_ = data;
  length_ = data != nullptr ? length : 0;
  truncated_ = false;
  manager_.base.next_input_byte = data_;
  manager_.base.bytes_in_buffer = length_;
}

JpegMemorySource* JpegMemorySource::Owner(j_decompress_ptr cinfo) {
  return reinterpret_cast<Manager*>(cinfo->src)->owner;
}

void JpegMemorySource::InitSource(j_decompress_ptr cinfo) {
  JpegMemorySource* self = Owner(cinfo);
  self->manager_.base.next_input_byte = self->data_;
  self->manager_.base.bytes_in_buffer = self->length_;
}

// All data was handed over at the start, so asking for more means the stream is cut short:
// end it with an EOI marker rather than feeding the same bytes again.
boolean JpegMemorySource::FillInputBuffer(j_decompress_ptr cinfo) {
  JpegMemorySource* self = Owner(cinfo);
  WARNMS(cinfo, JWRN_JPEG_EOF);
  self->truncated_ = true;
  self->manager_.base.next_input_byte = kEndOfImage;
  self->manager_.base.bytes_in_buffer = sizeof(kEndOfImage);
  return TRUE;
}

// A skip never runs past the bytes that remain.
void JpegMemorySource::SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  JpegMemorySource* self = Owner(cinfo);
  jpeg_source_mgr& base = self->manager_.base;
  size_t remaining = static_cast<size_t>(count);
  while (remaining > base.bytes_in_buffer) {
    remaining -= base.bytes_in_buffer;
    FillInputBuffer(cinfo);
    if (self->truncated_) return;  // the inserted EOI must stay readable
  }
  base.next_input_byte += remaining;
  base.bytes_in_buffer -= remaining;
}

void JpegMemorySource::TermSource(j_decompress_ptr) {}
