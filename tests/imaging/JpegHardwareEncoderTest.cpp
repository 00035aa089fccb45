/*
 * Runs the JPEG encoder against a temporary root, where the device is either a plain file with
 * known bytes or absent. One test encodes a frame, expects those bytes back and then tries refused
 * input, and the other expects a closed encoder that gives no image. The root and the device file
 * have to exist before the encoder is constructed, as IsOpen is asked right after.
 */
#include "imaging/JpegHardwareEncoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "TempRoot.h"
#include "foundation/ByteBuffer.h"

namespace {

// The device stands in as a plain file under the root: the requests fail, the read gives its bytes.
TEST(JpegHardwareEncoder, ReadsTheEncodedImageFromTheDevice) {
  TempRoot root;
  ASSERT_EQ(0, mkdir(root("/dev").c_str(), 0755));
  FILE* device = std::fopen(root("/dev/jpeg_bw").c_str(), "wb");
  ASSERT_NE(nullptr, device);
  std::fputs("\xFF\xD8jpeg\xFF\xD9", device);
  std::fclose(device);

  JpegHardwareEncoder encoder;
  ASSERT_TRUE(encoder.IsOpen());
  const std::vector<unsigned char> frame(20 * 10 * 2, 0x40);  // 10 rows: padded to 16 before sending
  int length = 0;
  std::unique_ptr<unsigned char[]> jpeg(encoder.Encode(frame.data(), 20, 10, 422, 70, &length));
  ASSERT_TRUE(jpeg);
  ASSERT_EQ(8, length);
  EXPECT_EQ(0, std::memcmp("\xFF\xD8jpeg\xFF\xD9", jpeg.get(), 8));

  EXPECT_EQ(nullptr, encoder.Encode(frame.data(), 20, 10, 3, 70, &length)) << "only grey and 4:2:2";
  // The length still held 8 from the successful call, so a refusal has to reset it.
  EXPECT_EQ(0, length);
  EXPECT_EQ(nullptr, JpegHardwareEncode(frame.data(), 20, 10, 422, 70, &length)) << "no process-wide encoder";
}

TEST(JpegHardwareEncoder, MissingDeviceGivesNoImage) {
  TempRoot root;
  JpegHardwareEncoder encoder;
  EXPECT_FALSE(encoder.IsOpen());
  const std::vector<unsigned char> frame(16 * 16, 0);
  ByteBuffer buffer;
  EXPECT_EQ(nullptr, encoder.EncodeToByteBuffer(frame.data(), 16, 16, 1, 70, &buffer));
}

}  // namespace
