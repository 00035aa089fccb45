/*
 * Checks compression against the system's gzip in both directions, so a mistake shared by our own
 * packing and unpacking cannot pass unnoticed. The refusal tests cover broken input and output
 * larger than the limit.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "field/RelayCompression.h"
#include "foundation/Base64.h"
#include "foundation/ChildProcess.h"

namespace {

// Runs Debian's gzip with one option over the input; its standard output.
std::string RunGzip(const char* option, const std::string& input) {
  int in = -1, out = -1;
  // The whole input is written before any output is read, so both must fit the pipes; the texts
  // here are about 1500 bytes.
  pid_t pid = SpawnWithPipes1Arg("/bin/gzip", option, &in, &out);
  if (pid < 0) return "<no gzip>";
  (void)!write(in, input.data(), input.size());
  // gzip finishes at the end of its input; with this end left open the read loop would keep
  // waiting.
  close(in);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out, buffer, sizeof(buffer))) > 0) output.append(buffer, static_cast<size_t>(n));
  close(out);
  WaitChildExitCode(pid);
  return output;
}

std::string Decode64(const std::string& text) {
  size_t length = 0;
  std::unique_ptr<unsigned char[]> bytes(Base64::Decode(text.c_str(), text.size(), &length));
  // The length is passed on because gzip data may hold zero bytes.
  return std::string(reinterpret_cast<char*>(bytes.get()), length);
}

std::string StatusText() {
  std::string text = "<VNX source=\"CAM1\"><Status>";
  while (text.size() < 1480) text += "<Tag Name=\"T" + std::to_string(text.size()) + "\" Value=\"1\"/>";
  return text + "</Status></VNX>";
}

TEST(RelayCompression, GzipReadsWhatWeWriteAndTheOtherWayRound) {
  const std::string text = StatusText();
  std::string base64;
  ASSERT_TRUE(GzipBase64Text(text, &base64));
  // Base64 adds a third, so this holds only because the repeated tags compress well.
  EXPECT_LT(base64.size(), text.size());
  EXPECT_EQ(RunGzip("-dc", Decode64(base64)), text);

  std::string back;
  ASSERT_TRUE(GunzipBase64Text(base64, &back));
  EXPECT_EQ(back, text);
  ASSERT_TRUE(GunzipBytes(RunGzip("-c", text), &back));
  EXPECT_EQ(back, text);
}

TEST(RelayCompression, RefusesWhatIsNotGzipOrExpandsTooFar) {
  std::string text;
  EXPECT_FALSE(GunzipBytes("plain text", &text));
  EXPECT_FALSE(GunzipBytes("", &text));
  std::string packed = RunGzip("-c", StatusText());
  EXPECT_FALSE(GunzipBytes(packed.substr(0, packed.size() / 2), &text));  // truncated

  // A small bomb: 17 MiB of zeros packed into a few kilobytes.
  std::string base64;
  ASSERT_TRUE(GzipBase64Text(std::string(17u * 1024u * 1024u, '\0'), &base64));
  EXPECT_LT(base64.size(), 100000u);
  // A refused input must leave the caller's string as it was.
  text = "untouched";
  EXPECT_FALSE(GunzipBase64Text(base64, &text));
  EXPECT_EQ(text, "untouched");
  ASSERT_TRUE(GzipBase64Text(std::string(100000, 'a'), &base64));
  // The limit is inclusive: 100000 bytes are refused at 65536 and accepted at exactly 100000.
  EXPECT_FALSE(GunzipBase64Text(base64, &text, 65536));
  EXPECT_TRUE(GunzipBase64Text(base64, &text, 100000));
  EXPECT_EQ(text.size(), 100000u);
}

}  // namespace
