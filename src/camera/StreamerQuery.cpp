/*
 * Asks the streamer about one channel by building the tool's arguments, taking the channel's stamp
 * and passing both to Ask. Ask returns a stored output when it still holds, or has Run start a
 * child process and collect what it prints; the text then goes to a static parser, which writes
 * just the values it found. mutex_ guards the reuse settings and the stored answers. It is
 * released before the stamp function or the child runs, so neither holds up a caller working on
 * another channel.
 */
#include "camera/StreamerQuery.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "foundation/ChildProcess.h"
#include "foundation/Env.h"

namespace {

// The integer after the next "<word>" and its following space, from position at; false when absent.
bool IntegerAfter(const std::string& text, const char* word, size_t* at, int* value) {
  // On success at moves past the number, so a second call finds the next one: in "int32 1280 int32
  // 720" the first call gives 1280 and the second 720. On failure at and value stay as they were.
  size_t found = text.find(word, *at);
  if (found == std::string::npos) return false;
  size_t space = text.find(' ', found);
  if (space == std::string::npos) return false;
  char* end = nullptr;
  long number = std::strtol(text.c_str() + space + 1, &end, 10);
  if (end == text.c_str() + space + 1) return false;
  *value = static_cast<int>(number);
  *at = static_cast<size_t>(end - text.c_str());
  return true;
}

// The run of letters at position at.
std::string WordAt(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
  // The callers' at is at most the text's length, so substr does not throw; an at on the end gives
  // an empty word.
  return text.substr(at, end - at);
}

}  // namespace

bool StreamerQuery::Answers(Question question, const std::string& output) {
  // A partial answer counts as none here: properties without a rotation are still parsed by the
  // caller of Ask, but their output is not stored.
  if (question == Question::kViewSize) {
    int width = 0, height = 0;
    return ParseViewSize(output, &width, &height);
  }
  StreamerChannelProperties properties;
  return ParseChannelProperties(output, &properties);
}

void StreamerQuery::ReuseAnswers(int64_t maxAgeNs, StreamStamp stamp) {
  std::lock_guard<std::mutex> guard(mutex_);
  reuseNs_ = maxAgeNs;
  stamp_ = std::move(stamp);
  // Stored answers carry stamps of the former function, which say nothing when compared with texts
  // of the new one.
  answers_.clear();
}

std::string StreamerQuery::Stamp(int channel) const {
  StreamStamp stamp;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (reuseNs_ <= 0) return std::string();
    stamp = stamp_;
  }
  // Without a stamp function the stamps are all empty and compare equal, so age alone decides on
  // reuse.
  return stamp && channel >= 1 && channel <= kChannels ? stamp(channel) : std::string();
}

std::string StreamerQuery::Ask(Question question, int channel, const std::string& stamp,
                               const char* const* arguments) const {
  int64_t reuseNs;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    reuseNs = reuseNs_;
  }
  if (reuseNs <= 0 || channel < 1 || channel > kChannels) return Run(arguments);
  // Taken before the tool runs, so the time the child needs counts towards the answer's age.
  const int64_t askedNs = Env::Clock().MonotonicNs();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = answers_.find({question, channel});
    if (found != answers_.end()) {
      const Answer& answer = found->second;
      const int64_t age = askedNs - answer.askedNs;
      // With reuseNs at 100, an answer asked at 50 serves until 149 and is asked anew at 150. The
      // age is negative when another thread stored an answer asked after this call took its time;
      // that one is not reused.
      if (answer.stamp == stamp && age >= 0 && age < reuseNs) return answer.output;
    }
  }
  // Asked without the lock: a question of another channel does not wait for this child.
  std::string output = Run(arguments);
  // A failure is asked again next time, never served for a second.
  if (!Answers(question, output)) return output;
  std::lock_guard<std::mutex> guard(mutex_);
  // The caller read the stamp before the tool ran. If the stream changed meanwhile, the next stamp
  // differs from this one and the question is asked again.
  answers_[{question, channel}] = Answer{output, askedNs, stamp};
  return output;
}

std::string StreamerQuery::Run(const char* const* a) const {
  int output = -1;
  pid_t child = SpawnWithPipes8Args(program_.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nullptr,
                                    &output);
  if (child < 0) return "";
  std::string text;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs_);
  char buffer[4096];
  while (text.size() < kMaxOutput) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count());
    // The time left is worked out anew each round, so neither signals nor a child that prints
    // little by little can stretch the limit. Less than one millisecond left rounds to 0 and ends
    // the reading.
    if (left <= 0) break;
    struct pollfd ready = {output, POLLIN, 0};
    int polled = poll(&ready, 1, left);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    ssize_t got = read(output, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end, or a read error that would only repeat
    text.append(buffer, static_cast<size_t>(got));
  }
  close(output);
  // The kill comes before the wait: a child still running after the time or size limit would
  // otherwise hold up the wait.
  kill(child, SIGKILL);
  WaitChildExitCode(child);
  // The loop tests the size before it reads, so 65535 bytes can still grow by a full buffer to
  // 69631.
  if (text.size() > kMaxOutput) text.resize(kMaxOutput);
  return text;
}

bool StreamerQuery::ParseViewSize(const std::string& output, int* width, int* height) {
  size_t at = 0;
  int w = 0, h = 0;
  // A view of no size is no answer: the streamer only ever gives a real stream's size.
  if (!IntegerAfter(output, "int32", &at, &w) || !IntegerAfter(output, "int32", &at, &h) || w == 0 || h == 0) {
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

bool StreamerQuery::ParseChannelProperties(const std::string& output, StreamerChannelProperties* properties) {
  // The flags are cleared because the record may come from an earlier answer; the values stay, as
  // the caller's fallback.
  properties->gaveMirror = properties->gaveResolution = properties->gaveRotation = false;
  size_t mirror = output.find("MirrorEnabled");
  if (mirror != std::string::npos) {
    size_t value = output.find("boolean ", mirror);
    // Only "true" or "false" is a value: an answer cut short after "boolean " gives none.
    const std::string word = value != std::string::npos ? WordAt(output, value + 8) : std::string();
    if (word == "true" || word == "false") {
      properties->mirror = word == "true";
      properties->gaveMirror = true;
    }
  }
  size_t resolution = output.find("Resolution");
  if (resolution != std::string::npos) {
    size_t value = output.find("string \"", resolution);
    if (value != std::string::npos) {
      // The text between the quotes, never beyond its own line and at most 127 characters.
      size_t start = value + 8;
      size_t end = output.find_first_of("\"\n", start);
      if (end == std::string::npos) end = output.size();
      properties->resolution = output.substr(start, std::min<size_t>(end - start, 127));
      properties->gaveResolution = true;
    }
  }
  size_t rotation = output.find("Rotation");
  if (rotation != std::string::npos) {
    int value = 0;
    if (IntegerAfter(output, "int32 ", &rotation, &value)) {
      properties->rotation = value;
      properties->gaveRotation = true;
    }
  }
  return properties->gaveMirror && properties->gaveResolution && properties->gaveRotation;
}

namespace {

// The tool's arguments for each question of a channel; the texts they point into live as long as the object.
struct ChannelQuestions {
  explicit ChannelQuestions(int channel)
      : camera("string:camera=" + std::to_string(channel)),
        path("/com/vuro/Streamer/Video/Channel/" + std::to_string(channel)) {}
  // Both strings must stay declared before the arrays: members are initialised in declaration
  // order, and the arrays take the strings' c_str(). A copied object would still point into the
  // strings of the first.
  std::string camera;
  std::string path;
  const char* viewSize[8] = {"--system",
                             "--print-reply",
                             "--dest=com.vuro.Streamer",
                             "--type=method_call",
                             "/com/vuro/Streamer/Video",
                             "com.vuro.Streamer.Video.GetWidthHeight",
                             "string:/vuro-cgi/mjpg/video.cgi",
                             camera.c_str()};
  // Run reads eight entries, so the unused last one must be there as a null.
  const char* properties[8] = {"--system",
                               "--print-reply",
                               "--dest=com.vuro.Streamer",
                               "--type=method_call",
                               path.c_str(),
                               "org.freedesktop.DBus.Properties.GetAll",
                               "string:com.vuro.Streamer.Video.Channel",
                               nullptr};
};

}  // namespace

bool StreamerQuery::ReadViewSize(int channel, int* width, int* height) const {
  const ChannelQuestions questions(channel);
  return ParseViewSize(Ask(Question::kViewSize, channel, Stamp(channel), questions.viewSize), width, height);
}

bool StreamerQuery::ReadChannelProperties(int channel, StreamerChannelProperties* properties) const {
  const ChannelQuestions questions(channel);
  return ParseChannelProperties(Ask(Question::kProperties, channel, Stamp(channel), questions.properties),
                                properties);
}

bool StreamerQuery::ReadChannel(int channel, int* width, int* height, StreamerChannelProperties* properties,
                                bool* sizeRead, bool* propertiesRead) const {
  const ChannelQuestions questions(channel);
  const std::string stamp = Stamp(channel);
  const bool size = ParseViewSize(Ask(Question::kViewSize, channel, stamp, questions.viewSize), width, height);
  // Asked even when the size failed, so that the properties still reach the caller's record.
  const bool given =
      ParseChannelProperties(Ask(Question::kProperties, channel, stamp, questions.properties), properties);
  if (sizeRead) *sizeRead = size;
  if (propertiesRead) *propertiesRead = given;
  return size && given;
}
