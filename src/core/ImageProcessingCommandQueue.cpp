/*
 * Holds request texts until Drain hands them to a consumer, and rations the room among clients by
 * three measures: number of texts, bytes and estimated answer bytes. OfferAs estimates the
 * answers, drops lapsed waiters, tests FitsLocked and charges the client's account; Admits runs
 * the same test ahead of time and books a waiting place when there is no room. Drain gives back
 * the text and byte charge as it takes each text, while the answer charge stays until
 * AnswersHanded or the next Drain. When room comes back while clients wait, the onRoom callback
 * runs outside the mutex. Methods ending in Locked, and SharedPart, expect the mutex held.
 */
#include "core/ImageProcessingCommandQueue.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "foundation/Env.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "foundation/Mutex.h"

namespace {

// A copy made with array new, as the queue takes its texts.
char* CopyOf(const char* text) {
  const size_t length = strlen(text);
  char* copy = new char[length + 1];
  memcpy(copy, text, length + 1);
  return copy;
}

// Base64 of n bytes, and the reply around the image.
size_t ImageAnswerBytes(size_t bytes) { return (bytes + 2) / 3 * 4 + 512; }

// Stops at 0 because an unsigned difference would wrap: Beyond(5, 3) is 2, Beyond(2, 3) is 0.
size_t Beyond(size_t value, size_t allowance) { return value > allowance ? value - allowance : 0; }

}  // namespace

ImageProcessingCommandQueue& ImageProcessingCommandQueue::Global() {
  // Never deleted, so a thread still running while the program exits does not find it destroyed.
  static ImageProcessingCommandQueue* queue = new ImageProcessingCommandQueue();
  return *queue;
}

// capacity replaces just the number of shared texts; the allowances and byte limits keep their
// defaults, so one client's allowance comes on top of it.
ImageProcessingCommandQueue::ImageProcessingCommandQueue(size_t capacity)
    : ImageProcessingCommandQueue([capacity] {
        AnalysisQueueLimits limits;
        limits.sharedTexts = capacity;
        return limits;
      }()) {}

ImageProcessingCommandQueue::ImageProcessingCommandQueue(const AnalysisQueueLimits& limits, TimeSource* clock)
    : limits_(limits), clock_(clock != nullptr ? clock : &Env::KernelClock()) {
  MutexInit(&mutex_);
  // Must follow MutexInit, since it locks. These sizes give 76800 pixels: a raw answer counts
  // (153600 + 2) / 3 * 4 + 512 = 205312 bytes, a JPEG one 102912.
  SetFrameSize(320, 240, 2);
}

ImageProcessingCommandQueue::~ImageProcessingCommandQueue() {
  // Texts not yet drained still belong to the queue. Entries in answering_ have had theirs freed
  // by Drain.
  for (const Entry& entry : texts_) delete[] entry.text;
  MutexDestroy(&mutex_);
}

void ImageProcessingCommandQueue::SetFrameSize(int width, int height, size_t bytesPerPixel) {
  // Widened before multiplying so that large sizes do not overflow int. A width or height of zero
  // or less counts as no pixels, which leaves 512 bytes per answer.
  const size_t pixels = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
  MutexLock(&mutex_);
  rawImageBytes_ = ImageAnswerBytes(pixels * bytesPerPixel);
  // A JPEG of the qualities asked for stays within a byte a pixel.
  jpegImageBytes_ = ImageAnswerBytes(pixels);
  MutexUnlock(&mutex_);
}

void ImageProcessingCommandQueue::SetOnRoom(std::function<void()> onRoom) {
  MutexLock(&mutex_);
  onRoom_ = std::move(onRoom);
  MutexUnlock(&mutex_);
}

// Adds up one answer for each image request found in the text, so a text with a raw and a JPEG
// request at 320x240 counts 205312 + 102912 = 308224 bytes. It takes the mutex itself and must be
// called without it.
size_t ImageProcessingCommandQueue::EstimateAnswers(const char* text) const {
  if (text == nullptr) return 0;
  static constexpr char kImage[] = "<ReqCurImage";
  MutexLock(&mutex_);
  const size_t raw = rawImageBytes_;
  const size_t jpeg = jpegImageBytes_;
  MutexUnlock(&mutex_);
  size_t answers = 0;
  for (const char* at = std::strstr(text, kImage); at != nullptr; at = std::strstr(at, kImage)) {
    at += sizeof kImage - 1;
    const char* end = std::strchr(at, '>');
    const char* quality = std::strstr(at, "UNCOMPRESSED");
    // The word counts only inside this request's own tag, before its '>'; one found further on
    // belongs to something else. Without a '>' the rest of the text is taken as the tag.
    answers += quality != nullptr && (end == nullptr || quality < end) ? raw : jpeg;
  }
  return answers > 0 ? answers : kSmallAnswerBytes;
}

size_t ImageProcessingCommandQueue::ClampAnswers(size_t answers) const {
  // An answer larger than all the room there is waits until its client has it alone.
  return std::min(answers, limits_.allowanceAnswerBytes + limits_.sharedAnswerBytes);
}

// Bytes alone decide: the answer part is clamped beforehand and a need is for a single text, so
// those can be met by waiting.
bool ImageProcessingCommandQueue::TooLargeLocked(const Held& need) const {
  return need.bytes > limits_.allowanceBytes + limits_.sharedBytes;
}

// What account would hold outside its allowance once need is added. With an allowance of 2 texts,
// a client holding 2 and asking for 1 more uses 1 shared text; without an allowance all 3 are
// shared. A null account stands for a client that holds nothing.
ImageProcessingCommandQueue::Held ImageProcessingCommandQueue::SharedPart(const Account* account,
                                                                          const Held& need) const {
  Held after = need;
  // A client without an allowance is treated as having one while a slot is free, because
  // ChargeLocked would grant it on queueing.
  bool allowance = allowances_ < limits_.allowanceClients;
  if (account != nullptr) {
    after.texts += account->held.texts;
    after.bytes += account->held.bytes;
    after.answers += account->held.answers;
    allowance = allowance || account->allowance;
  }
  if (!allowance) return after;
  return Held{Beyond(after.texts, limits_.allowanceTexts), Beyond(after.bytes, limits_.allowanceBytes),
              Beyond(after.answers, limits_.allowanceAnswerBytes)};
}

bool ImageProcessingCommandQueue::FitsLocked(const std::string& client, const Held& need) const {
  // The program's own requests carry no client and skip the sharing rules; the callers still apply
  // the size limit.
  if (client.empty()) return true;
  auto found = accounts_.find(client);
  const Account* mine = found != accounts_.end() ? &found->second : nullptr;
  const Held part = SharedPart(mine, need);
  // Within the allowance: nobody else's holding or waiting keeps it.
  if (part.texts == 0 && part.bytes == 0 && part.answers == 0) return true;
  // The shared room others hold, and what those waiting before it will take of it; the sharers are the clients
  // holding some of it or waiting, itself included.
  Held others;
  // Pointers to names in accounts_, waiters_ and askers_, none of which change during this call.
  // The asking client is left out here and added as the + 1 below.
  std::vector<const std::string*> sharers;
  auto share = [&sharers](const std::string& name) {
    for (const std::string* known : sharers) {
      if (*known == name) return;
    }
    sharers.push_back(&name);
  };
  for (const auto& entry : accounts_) {
    if (entry.first.empty() || entry.first == client) continue;
    const Held theirs = SharedPart(&entry.second, Held{});
    if (theirs.texts == 0 && theirs.bytes == 0 && theirs.answers == 0) continue;
    others.texts += theirs.texts;
    others.bytes += theirs.bytes;
    others.answers += theirs.answers;
    share(entry.first);
  }
  // Waiters listed ahead of this client have first claim on the room; those after it just count as
  // sharers. If it is not listed, the whole list is ahead of it.
  bool before = true;
  for (const Waiter& waiter : waiters_) {
    if (waiter.client == client) {
      before = false;
      continue;
    }
    share(waiter.client);
    if (!before) continue;
    auto theirs = accounts_.find(waiter.client);
    const Account* account = theirs != accounts_.end() ? &theirs->second : nullptr;
    const Held held = SharedPart(account, Held{});
    const Held after = SharedPart(account, waiter.need);
    // The loop over the accounts has already counted what the waiter holds, so only the growth is
    // added: holding 1 shared text and asking for another gives 2 - 1 = 1. The growth cannot be
    // negative, as both parts use the same allowance.
    others.texts += after.texts - held.texts;
    others.bytes += after.bytes - held.bytes;
    others.answers += after.answers - held.answers;
  }
  for (const auto& entry : askers_) {
    if (entry.first != client) share(entry.first);
  }
  if (others.texts + part.texts > limits_.sharedTexts || others.bytes + part.bytes > limits_.sharedBytes ||
      others.answers + part.answers > limits_.sharedAnswerBytes) {
    return false;
  }
  // Its share: the shared room split between those holding some of it, waiting or asking within the lapse, itself
  // included. One holding none of it may take one text beyond (a large mask among many clients).
  const Held now = SharedPart(mine, Held{});
  if (now.texts == 0 && now.bytes == 0 && now.answers == 0) return true;
  // With 12 shared texts and two other sharers, count is 3 and this client may hold up to 4 of
  // them. The division rounds down.
  const size_t count = sharers.size() + 1;
  return part.texts <= limits_.sharedTexts / count && part.bytes <= limits_.sharedBytes / count &&
         part.answers <= limits_.sharedAnswerBytes / count;
}

// Drops clients that have not asked again within the lapse, so that one which went away stops
// reserving room and shrinking the others' shares. An age of exactly the lapse still stays.
void ImageProcessingCommandQueue::PruneWaitersLocked(int64_t nowNs) {
  const int64_t lapseNs = limits_.waiterLapseMs * 1000000LL;
  waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(),
                                [nowNs, lapseNs](const Waiter& waiter) { return nowNs - waiter.askedNs > lapseNs; }),
                 waiters_.end());
  for (auto it = askers_.begin(); it != askers_.end();) {
    it = nowNs - it->second > lapseNs ? askers_.erase(it) : std::next(it);
  }
}

void ImageProcessingCommandQueue::ChargeLocked(const std::string& client, const Held& need) {
  Account& account = accounts_[client];
  // The first clients to hold something take the allowance slots and keep them until their account
  // empties. The program's own account, with the empty name, takes none.
  if (!client.empty() && !account.allowance && allowances_ < limits_.allowanceClients) {
    account.allowance = true;
    ++allowances_;
  }
  account.held.texts += need.texts;
  account.held.bytes += need.bytes;
  account.held.answers += need.answers;
}

void ImageProcessingCommandQueue::UnchargeLocked(const std::string& client, const Held& need) {
  auto found = accounts_.find(client);
  if (found == accounts_.end()) return;
  Held& held = found->second.held;
  // Capped at what is held, so a charge can never wrap below zero.
  held.texts -= std::min(held.texts, need.texts);
  held.bytes -= std::min(held.bytes, need.bytes);
  held.answers -= std::min(held.answers, need.answers);
  // Answers still under way keep the account, and with it the allowance, after the client's texts
  // are gone.
  if (held.texts > 0 || held.bytes > 0 || held.answers > 0) return;
  if (found->second.allowance) --allowances_;
  accounts_.erase(found);
}

// True reserves nothing: the room is tested again when the text is offered, and may have gone by
// then.
bool ImageProcessingCommandQueue::Admits(const std::string& client, size_t weight, size_t answers) {
  const Held need{1, weight, ClampAnswers(answers)};
  const int64_t nowNs = clock_->MonotonicNs();
  MutexLock(&mutex_);
  PruneWaitersLocked(nowNs);
  // A request too large for the whole queue is let through, so that the offer refuses it at once
  // instead of the client waiting for room that cannot come.
  const bool fits = FitsLocked(client, need) || TooLargeLocked(need);
  auto listed = std::find_if(waiters_.begin(), waiters_.end(),
                             [&client](const Waiter& waiter) { return waiter.client == client; });
  if (listed != waiters_.end()) {
    // It keeps its place until its text is queued (Offer), so that it is not behind those who came meanwhile.
    listed->need = need;
    listed->askedNs = nowNs;
  } else if (!fits) {
    waiters_.push_back(Waiter{client, need, nowNs});
  }
  MutexUnlock(&mutex_);
  return fits;
}

ImageProcessingCommandQueue::Outcome ImageProcessingCommandQueue::Offer(char* text, size_t weight) {
  return OfferAs(text, weight, LogClientScope::Current(), LogClientScope::Current());
}

// Takes over text, which must come from new[]: it is freed by Drain or the destructor when queued,
// and here when refused, so the caller must not use it afterwards. client is the account charged,
// causedBy just the name the refusal is logged under.
ImageProcessingCommandQueue::Outcome ImageProcessingCommandQueue::OfferAs(char* text, size_t weight,
                                                                          std::string client,
                                                                          const std::string& causedBy) {
  if (!text) return Outcome::kRefused;
  const size_t length = strlen(text);
  // Worked out before locking because EstimateAnswers locks too. weight can only raise the count:
  // 0 counts the plain length.
  const Held need{1, weight > length ? weight : length, ClampAnswers(EstimateAnswers(text))};
  const int64_t nowNs = clock_->MonotonicNs();
  MutexLock(&mutex_);
  PruneWaitersLocked(nowNs);
  // kRefused is final, as the text could not fit even an empty queue; kBusy may succeed once
  // others have been served.
  Outcome outcome = TooLargeLocked(need)          ? Outcome::kRefused
                    : !FitsLocked(client, need) ? Outcome::kBusy
                                                : Outcome::kQueued;
  if (outcome == Outcome::kQueued) {
    texts_.push_back(Entry{text, need.bytes, need.answers, client});
    bytes_ += need.bytes;
    ChargeLocked(client, need);
    waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(),
                                  [&client](const Waiter& waiter) { return waiter.client == client; }),
                   waiters_.end());
  }
  // Noted after a refusal as well, so that a client that keeps asking counts as a sharer even
  // while it holds nothing.
  if (!client.empty()) askers_[client] = nowNs;
  MutexUnlock(&mutex_);
  if (outcome == Outcome::kQueued) return outcome;
  // The start of the refused text names the request well enough to find its producer; the line is the asker's, or
  // the client's whose act made the program ask.
  const LogClientScope scope(causedBy);
  if (outcome == Outcome::kBusy) {
    LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeError, 0,
             "Image processing command queue: %s holds its share; request of %zu bytes refused: %.80s",
             client.c_str(), length, text);
  } else {
    LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeError, 0,
             "Image processing command queue full (%zu texts, %zu bytes): request of %zu bytes refused: %.80s",
             limits_.sharedTexts, limits_.allowanceBytes + limits_.sharedBytes, length, text);
  }
  // Freed after logging, since both lines print the start of the text.
  delete[] text;
  return outcome;
}

bool ImageProcessingCommandQueue::Append(char* text, size_t weight) { return Offer(text, weight) == Outcome::kQueued; }

bool ImageProcessingCommandQueue::AppendCopy(const char* text, size_t weight) {
  return text != nullptr && Append(CopyOf(text), weight);
}

bool ImageProcessingCommandQueue::AppendOwnFor(const char* text, const std::string& causedBy) {
  // The empty client frees the request from the sharing rules, while a refusal is still logged
  // under causedBy.
  return text != nullptr && OfferAs(CopyOf(text), 0, std::string(), causedBy) == Outcome::kQueued;
}

void ImageProcessingCommandQueue::WakeWaiters(bool waiting) {
  if (!waiting) return;
  MutexLock(&mutex_);
  // Copied under the mutex and called without it, so the callback may itself ask for room or offer
  // a text.
  std::function<void()> onRoom = onRoom_;
  MutexUnlock(&mutex_);
  if (onRoom) onRoom();
}

// Hands over the texts in the order they were queued. consume runs with the mutex held, so other
// threads cannot offer or ask until the drain is over.
int ImageProcessingCommandQueue::Drain(const std::function<void(const char* text)>& consume) {
  int handed = 0;
  MutexLock(&mutex_);
  // Answers of an earlier drain not told as handed have been by now: a frame ran since.
  for (const Entry& entry : answering_) UnchargeLocked(entry.client, Held{0, 0, entry.answers});
  answering_.clear();
  while (!texts_.empty()) {
    Entry entry = std::move(texts_.front());
    bytes_ -= entry.counted;
    texts_.pop_front();
    // The text and its bytes stop counting before consume runs; the answers stay charged through
    // answering_.
    UnchargeLocked(entry.client, Held{1, entry.counted, 0});
    {
      // Log lines written while consuming carry the name of the client that sent the text.
      const LogClientScope client(entry.client);
      consume(entry.text);
    }
    // The text is valid only during consume; a consumer that needs it longer must copy it.
    delete[] entry.text;
    entry.text = nullptr;
    answering_.push_back(std::move(entry));
    ++handed;
  }
  const bool waiting = WaitersLocked();
  MutexUnlock(&mutex_);
  WakeWaiters(waiting && handed > 0);
  return handed;
}

// Gives back the answer charge of the last drain without waiting for the next one. A second call
// finds answering_ empty and wakes nobody.
void ImageProcessingCommandQueue::AnswersHanded() {
  MutexLock(&mutex_);
  const bool handed = !answering_.empty();
  for (const Entry& entry : answering_) UnchargeLocked(entry.client, Held{0, 0, entry.answers});
  answering_.clear();
  const bool waiting = WaitersLocked();
  MutexUnlock(&mutex_);
  WakeWaiters(waiting && handed);
}

std::map<std::string, ImageProcessingCommandQueue::Held> ImageProcessingCommandQueue::Clients() {
  std::map<std::string, Held> clients;
  MutexLock(&mutex_);
  // The empty name, if present, is what the program's own requests hold.
  for (const auto& entry : accounts_) clients[entry.first] = entry.second.held;
  MutexUnlock(&mutex_);
  return clients;
}

std::vector<std::string> ImageProcessingCommandQueue::Waiting() {
  std::vector<std::string> waiting;
  MutexLock(&mutex_);
  // Pruned first so that lapsed clients are not reported. The result keeps the order in which the
  // waiters have claim to the room.
  PruneWaitersLocked(clock_->MonotonicNs());
  for (const Waiter& waiter : waiters_) waiting.push_back(waiter.client);
  MutexUnlock(&mutex_);
  return waiting;
}

// The charged size of the queued texts, the larger of weight and length for each; estimated
// answers are not part of it.
size_t ImageProcessingCommandQueue::Bytes() {
  MutexLock(&mutex_);
  size_t bytes = bytes_;
  MutexUnlock(&mutex_);
  return bytes;
}

size_t ImageProcessingCommandQueue::Size() {
  MutexLock(&mutex_);
  size_t size = texts_.size();
  MutexUnlock(&mutex_);
  return size;
}
