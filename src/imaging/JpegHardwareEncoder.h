// Driver of a hardware JPEG encoder device ("/dev/jpeg_bw"): frame size and quality by ioctl, JPEG by read.
// Nothing in the system creates one; the free functions forward to a process-wide encoder that may be null.
#pragma once

class ByteBuffer;

class JpegHardwareEncoder {
 public:
  // Opens the device read-only.
  JpegHardwareEncoder();
  ~JpegHardwareEncoder();
  JpegHardwareEncoder(const JpegHardwareEncoder&) = delete;
  JpegHardwareEncoder& operator=(const JpegHardwareEncoder&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Encodes a grey (format 1) or 4:2:2 (format 422) frame; a new[] array with the JPEG, or null.
  unsigned char* Encode(const unsigned char* pixels, int width, int height, int format, int quality, int* outLength);
  // The same into the buffer (a fresh block); its first byte, or null.
  unsigned char* EncodeToByteBuffer(const unsigned char* pixels, int width, int height, int format, int quality,
                                    ByteBuffer* buffer);

 private:
  int Run(const unsigned char* pixels, int width, int height, int format, int quality);

  int fd_;
  unsigned char* output_;  // kOutputSize bytes
};

// The process-wide encoder (none unless set).
void SetJpegHardwareEncoder(JpegHardwareEncoder* encoder);
unsigned char* JpegHardwareEncode(const unsigned char* pixels, int width, int height, int format, int quality,
                                  int* outLength);
unsigned char* JpegHardwareEncodeToByteBuffer(const unsigned char* pixels, int width, int height, int format,
                                              int quality, ByteBuffer* buffer);
