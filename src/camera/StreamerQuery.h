// Asks the camera's streamer service through the dbus-send tool and reads its answer: the view size of a
// channel and the properties of a channel (resolution, rotation, mirroring). The output is read whole (at most
// kMaxOutput bytes), a child still running after kTimeLimitMs is killed, then the text is parsed.
// Stateless; callable from any thread.
#pragma once

#include <string>

struct StreamerChannelProperties {
  std::string resolution;
  int rotation = 0;
  bool mirror = false;
};

class StreamerQuery {
 public:
  // program: the dbus-send tool ("/usr/bin/dbus-send"; tests may give a stand-in); timeLimitMs: how long an
  // answer may take before the child is killed.
  explicit StreamerQuery(std::string program = "/usr/bin/dbus-send", int timeLimitMs = kTimeLimitMs)
      : program_(std::move(program)), timeLimitMs_(timeLimitMs) {}

  // The view size of the channel; width and height keep their values when the answer lacks them. True when
  // both are non-zero afterwards.
  bool ReadViewSize(int channel, int* width, int* height) const;
  // The channel's properties; a value the answer lacks keeps its value.
  void ReadChannelProperties(int channel, StreamerChannelProperties* properties) const;

  // The parsers, for answers already read.
  static void ParseViewSize(const std::string& output, int* width, int* height);
  static void ParseChannelProperties(const std::string& output, StreamerChannelProperties* properties);

  static constexpr size_t kMaxOutput = 65536;
  static constexpr int kTimeLimitMs = 5000;

 private:
  // Runs the tool with up to eight arguments; its standard output (possibly cut or empty).
  std::string Run(const char* const* arguments) const;

  std::string program_;
  int timeLimitMs_;
};
