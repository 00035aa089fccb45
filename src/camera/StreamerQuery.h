// Asks the camera's streamer service through the dbus-send tool and reads its answer: the view size of a
// channel and the properties of a channel (resolution, rotation, mirroring). The output is read whole (at most
// kMaxOutput bytes), a child still running after kTimeLimitMs is killed, then the text is parsed. An answer that
// lacks what was asked (no bus, no service, a child killed before it printed) changes no value and is never reused.
// Once ReuseAnswers is called, an answer is reused while it is young and the platform says the channel's stream is
// unchanged. Callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

struct StreamerChannelProperties {
  std::string resolution;
  int rotation = 0;
  bool mirror = false;
  // Which values the last answer parsed into this record gave; the others kept theirs.
  bool gaveResolution = false;
  bool gaveRotation = false;
  bool gaveMirror = false;
};

class StreamerQuery {
 public:
  // program: the dbus-send tool ("/usr/bin/dbus-send"; tests may give a stand-in); timeLimitMs: how long an
  // answer may take before the child is killed.
  explicit StreamerQuery(std::string program = "/usr/bin/dbus-send", int timeLimitMs = kTimeLimitMs)
      : program_(std::move(program)), timeLimitMs_(timeLimitMs) {}
  StreamerQuery(const StreamerQuery&) = delete;
  StreamerQuery& operator=(const StreamerQuery&) = delete;

  // What the platform says of a channel's stream (its configuration as text); a different text means it changed.
  using StreamStamp = std::function<std::string(int channel)>;
  // From now on the answer for a channel (1 to kChannels) is reused while it is younger than maxAgeNs of the
  // device's clock and stamp gives the text it gave when the answer was read; otherwise the tool runs again.
  // Call before any query.
  void ReuseAnswers(int64_t maxAgeNs, StreamStamp stamp);

  // The view size of the channel. True when the answer gave both, non-zero; otherwise width and height keep
  // their values.
  bool ReadViewSize(int channel, int* width, int* height) const;
  // The channel's properties; a value the answer lacks keeps its value and the record's flags say which came.
  // True when the answer gave all three.
  bool ReadChannelProperties(int channel, StreamerChannelProperties* properties) const;
  // Both of the above, the stream's stamp read once for the two; sizeRead and propertiesRead (may be null) say
  // which answer served whole. True when both did.
  bool ReadChannel(int channel, int* width, int* height, StreamerChannelProperties* properties,
                   bool* sizeRead = nullptr, bool* propertiesRead = nullptr) const;

  // The parsers, for answers already read; true when the answer gave the size (both values, non-zero) or every
  // property. Values the answer lacks keep theirs; the property flags say which came.
  static bool ParseViewSize(const std::string& output, int* width, int* height);
  static bool ParseChannelProperties(const std::string& output, StreamerChannelProperties* properties);

  static constexpr size_t kMaxOutput = 65536;
  static constexpr int kTimeLimitMs = 5000;
  static constexpr int kChannels = 8;

 private:
  enum class Question { kViewSize, kProperties };
  struct Answer {
    std::string output;
    int64_t askedNs = 0;
    std::string stamp;
  };

  // Whether the tool's output gives what the question asks.
  static bool Answers(Question question, const std::string& output);
  // The stream's stamp of the channel when answers are reused, else empty.
  std::string Stamp(int channel) const;
  // The tool's output for the question, reused while young and of the same stamp, or asked anew; an output that
  // gives nothing of what was asked is not kept for reuse.
  std::string Ask(Question question, int channel, const std::string& stamp, const char* const* arguments) const;
  // Runs the tool with up to eight arguments; its standard output (possibly cut or empty).
  std::string Run(const char* const* arguments) const;

  std::string program_;
  int timeLimitMs_;
  int64_t reuseNs_ = 0;  // 0: every question runs the tool
  StreamStamp stamp_;
  mutable std::mutex mutex_;
  mutable std::map<std::pair<Question, int>, Answer> answers_;  // GUARDED_BY(mutex_); at most 2 x kChannels
};
