// What clients share of the "PutFile" parts kept (names and bytes), checked over random schedules on the real
// transfers: a temporary root, the manual clock, parts a previous run left, then random clients (host addresses)
// sending parts of random files at and around each bound's edge, whole files to their join, and the clock moving
// past the idle deadline with sweeps. After every step, on the part folder as stored:
// - the parts kept stay within the names, the bytes and a file's bound, and are exactly the parts each client sent;
// - a refused part changes nothing stored but the parts of its own file, which go when its sender holds it (or the
//   parts were left before the start); refused parts are drawn under names other clients hold too (a part past a
//   part's bound, a part number past the file's parts), and then nothing changes;
// - a new file is refused for names only while no client holds two names more than its sender, and for bytes only
//   while no client holds that much more (its sender's bytes, the part, what is missing and its largest file);
//   parts left before the start always give way first;
// - a client that gave up a file gave its least recently fed one, and still holds at least as many names or as
//   many bytes as the sender after the step (no churn); its next part of that file is refused, whoever holds the
//   name meanwhile (drawn: another client takes the name, then the client sends a part of it);
// - a joined file is exactly its parts, joined when its last part comes and every part is there; an idle file
//   loses its parts.
// RC_PARAMS="max_success=N" runs more cases.
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "PropertyCheck.h"
#include "RoutedRecorder.h"
#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "messaging/FileTransferCommands.h"

namespace {

constexpr int64_t kIdleMs = 600 * 1000;
constexpr size_t kNames = 10;
constexpr int64_t kMaxFileBytes = 3 * 4096;

// File i has 1 + i % 3 parts: files of one part join at once.
int TotalOf(size_t file) { return 1 + static_cast<int>(file % 3); }
std::string FileName(size_t file) { return "f" + std::to_string(file) + ".bin"; }
std::string Client(size_t i) { return "10.0.0." + std::to_string(i + 1); }

// Parts refused whoever sends them: past the bound of a part, and numbered past the file's parts.
enum class Fault { kNone, kOversize, kPastTotal };

struct Step {
  enum Kind { kPut, kFinish, kAdvance, kSweep, kBadPut, kRetake };
  Kind kind;
  size_t client;
  size_t file;
  int num;  // kPut: modulo the file's parts; kBadPut: with bytes, which of the two (Oversize)
  size_t bytes;
  int64_t ms;  // kAdvance
};

// A bad part past the bound of a part (one in nine: it is megabytes), else numbered past the file's parts.
bool Oversize(const Step& step) { return step.num % 3 == 0 && step.bytes % 3 == 0; }

std::ostream& operator<<(std::ostream& out, const Step& step) {
  static const char* const kKinds[] = {"put", "finish", "advance", "sweep", "bad put", "retake"};
  out << kKinds[step.kind];
  if (step.kind == Step::kAdvance) return out << " " << step.ms << " ms";
  if (step.kind == Step::kSweep) return out;
  if (step.kind == Step::kRetake) return out << " by client " << step.client << " of gone file " << step.file;
  out << " client " << step.client << " " << FileName(step.file);
  if (step.kind == Step::kBadPut) return out << (Oversize(step) ? " past a part's bound" : " past its parts");
  if (step.kind == Step::kPut) out << " part " << step.num % TotalOf(step.file);
  return out << " of " << step.bytes << " bytes";
}

rc::Gen<size_t> Sizes() {
  // A part of no bytes is a message without text, which is not answered.
  return rc::gen::oneOf(rc::gen::element<size_t>(1, 2, 2047, 2048, 4095, 4096, 4097, 8192),
                        rc::gen::inRange<size_t>(1, 9000));
}

rc::Gen<Step> Steps(size_t clients) {
  return rc::gen::map(
      rc::gen::tuple(rc::gen::weightedElement<Step::Kind>(
                         {{12, Step::kPut}, {2, Step::kFinish}, {3, Step::kAdvance}, {1, Step::kSweep},
                          {2, Step::kBadPut}, {1, Step::kRetake}}),
                     rc::gen::inRange<size_t>(0, clients), rc::gen::inRange<size_t>(0, kNames),
                     rc::gen::inRange(0, 3), Sizes(),
                     rc::gen::oneOf(rc::gen::element<int64_t>(0, 1000, kIdleMs - 1, kIdleMs, kIdleMs + 1),
                                    rc::gen::inRange<int64_t>(0, 300000))),
      [](const std::tuple<Step::Kind, size_t, size_t, int, size_t, int64_t>& t) {
        return Step{std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t), std::get<4>(t), std::get<5>(t)};
      });
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The part files in the part folder: file name -> number -> bytes.
using Stored = std::map<std::string, std::map<int, std::string>>;

Stored ReadParts() {
  Stored stored;
  const std::string folder = RootedPath("/var/tmp");
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return stored;
  while (struct dirent* entry = readdir(directory)) {
    const std::string file = entry->d_name;
    if (file == "." || file == "..") continue;
    // "<name>.<4 digits>" only: no temporary left behind.
    const size_t dot = file.rfind('.');
    RC_ASSERT(dot != std::string::npos && file.size() - dot == 5u);
    RC_ASSERT(file.find_first_not_of("0123456789", dot + 1) == std::string::npos);
    stored[file.substr(0, dot)][std::stoi(file.substr(dot + 1))] = ReadWhole(folder + "/" + file);
  }
  closedir(directory);
  return stored;
}

// Every part is flushed to its file: kept in memory where the host has it, so that a case costs milliseconds.
std::string MemoryBase() {
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

struct Tally {
  size_t names = 0;
  int64_t bytes = 0;
  int64_t largest = 0;
};

class PutFileTable {
 public:
  PutFileTable(size_t clients, size_t maxTransfers, int64_t maxKeptBytes, const std::vector<size_t>& left)
      : clients_(clients) {
    SetUpPackageDirs("curbwarden", "DEV");
    upload_ = root_.Path() + "/backups/Upload";
    MakeDirs(upload_.c_str());
    device_.backups = &backups_;
    limits_.maxTransfers = maxTransfers;
    limits_.maxKeptBytes = maxKeptBytes;
    limits_.maxFileBytes = kMaxFileBytes;
    limits_.idleSeconds = kIdleMs / 1000;
    // Parts a previous run left: part 0 of files named apart from the clients' ones.
    MakeDirs(RootedPath("/var/tmp"));
    for (size_t i = 0; i < left.size(); ++i) {
      const std::string bytes = Pattern(left[i], 1000 + i);
      std::ofstream(FileTransferCommands::PartPath("left" + std::to_string(i), 0), std::ios::binary) << bytes;
      sent_["left" + std::to_string(i)][0] = bytes;
    }
    transfers_.reset(new FileTransferCommands(&device_, limits_));
    transfers_->TakeOverLeftParts();
    for (const FileTransferHeld& held : transfers_->Held()) RC_ASSERT(held.leftBefore && held.client.empty());
    Check();
  }

  void Apply(const Step& step) {
    switch (step.kind) {
      case Step::kPut:
        Put(step.client, step.file, step.num % TotalOf(step.file), step.bytes);
        break;
      case Step::kRetake:
        Retake(step);
        break;
      case Step::kBadPut:
        if (Oversize(step)) {
          Put(step.client, step.file, 0, step.bytes, Fault::kOversize);
        } else {
          Put(step.client, step.file, TotalOf(step.file), step.bytes, Fault::kPastTotal);
        }
        break;
      case Step::kFinish:
        for (int num = 0; num < TotalOf(step.file); ++num) {
          const auto found = sent_.find(FileName(step.file));
          if (found == sent_.end() || found->second.count(num) == 0) Put(step.client, step.file, num, step.bytes / 2 + 1);
        }
        break;
      case Step::kAdvance:
      case Step::kSweep: {
        clock_.AdvanceMs(step.kind == Step::kAdvance ? step.ms : 0);
        const std::map<std::string, FileTransferHeld> before = HeldNow();
        transfers_->SweepIdle();
        const std::map<std::string, FileTransferHeld> after = HeldNow();
        for (const auto& held : before) RC_ASSERT(after.count(held.first) == (Idle(held.second) ? 0u : 1u));
        ExpireMarks();
        Check();
        break;
      }
    }
  }

 private:
  static std::string Pattern(size_t size, size_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 97) & 0xFF);
    return bytes;
  }

  std::map<std::string, FileTransferHeld> HeldNow() const {
    std::map<std::string, FileTransferHeld> held;
    for (const FileTransferHeld& entry : transfers_->Held()) held[entry.name] = entry;
    return held;
  }
  bool Idle(const FileTransferHeld& held) {
    return clock_.MonotonicNs() - held.lastNs > kIdleMs * 1000000LL;
  }
  static std::map<std::string, Tally> Tallies(const std::map<std::string, FileTransferHeld>& held) {
    std::map<std::string, Tally> tallies;
    for (const auto& entry : held) {
      if (entry.second.leftBefore) continue;
      Tally& tally = tallies[entry.second.client];
      ++tally.names;
      tally.bytes += entry.second.bytes;
      tally.largest = std::max(tally.largest, entry.second.bytes);
    }
    return tallies;
  }
  static bool AnyLeft(const std::map<std::string, FileTransferHeld>& held, const std::string& except) {
    for (const auto& entry : held) {
      if (entry.second.leftBefore && entry.first != except) return true;
    }
    return false;
  }
  void ExpireMarks() {
    for (auto mark = marks_.begin(); mark != marks_.end();) {
      mark = clock_.MonotonicNs() - mark->second > kIdleMs * 1000000LL ? marks_.erase(mark) : std::next(mark);
    }
  }

  // The text of a part a few bytes past the bound: refused before it is decoded, whatever its characters.
  static const std::string& OversizeText() {
    static const std::string text((FileTransferCommands::kMaxPartBytes / 3 + 2) * 4, 'A');
    return text;
  }

  // A file that gave way, its name taken by another client; then its client sends a part of it again.
  void Retake(const Step& step) {
    if (marks_.empty()) return;
    auto mark = marks_.begin();
    std::advance(mark, static_cast<long>(step.file % marks_.size()));
    const size_t file = std::stoul(mark->first.first.substr(1));
    const size_t owner = std::stoul(mark->first.second.substr(mark->first.second.rfind('.') + 1)) - 1;
    const size_t other = step.client == owner ? (owner + 1) % clients_ : step.client;
    Put(other, file, 0, step.bytes);
    Put(owner, file, step.num % TotalOf(file), step.bytes);
  }

  // One part sent by a client; every promise about it checked.
  void Put(size_t who, size_t file, int num, size_t size, Fault fault = Fault::kNone) {
    const std::string client = Client(who);
    const std::string name = FileName(file);
    const int total = TotalOf(file);
    const std::string bytes = Pattern(size, ++sequence_);
    DeleteFile((upload_ + "/" + name).c_str());
    // What the put's own sweep drops first.
    std::map<std::string, FileTransferHeld> before = HeldNow();
    for (auto entry = before.begin(); entry != before.end();) {
      entry = Idle(entry->second) ? before.erase(entry) : std::next(entry);
    }
    ExpireMarks();
    const Stored storedBefore = ReadParts();

    std::string answer;
    {
      const LogClientScope scope(client);
      // Made as the parse makes it: a part's text of megabytes need not be parsed for that.
      IXML_Node* command = CreateXMLNode("PutFile", nullptr);
      RC_ASSERT(command != nullptr);
      command->SetAttribute("name", name.c_str());
      command->SetAttribute("num", num);
      command->SetAttribute("total", total);
      command->SetAttribute("location", upload_.c_str());
      command->SetText(fault == Fault::kOversize ? OversizeText().c_str() : Encode(bytes).c_str());
      transfers_->Run("PutFile", "me", command);
      DeleteXMLNode(command);
      answer = Answer(routed_.Take());
    }
    const std::map<std::string, FileTransferHeld> after = HeldNow();
    for (auto sent = sent_.begin(); sent != sent_.end();) {
      sent = before.count(sent->first) == 0 ? sent_.erase(sent) : std::next(sent);
    }

    const bool isNew = before.count(name) == 0;
    const bool adopting = !isNew && before.at(name).leftBefore;
    const std::string holder = isNew || adopting ? client : before.at(name).client;
    std::map<std::string, Tally> tallies = Tallies(before);
    Tally own = tallies[holder];
    if (adopting) {
      ++own.names;
      own.bytes += before.at(name).bytes;
    }
    const auto old = isNew ? sent_.end() : sent_.find(name);
    const int64_t replaced =
        old != sent_.end() && old->second.count(num) != 0 ? static_cast<int64_t>(old->second.at(num).size()) : 0;
    const int64_t growth = static_cast<int64_t>(size) - replaced;
    // A client whose file gave way is told at its next part of that name, whoever holds the name now; a part
    // numbered past the file's parts is refused before that.
    const auto mark = marks_.find({name, client});
    const bool marked = mark != marks_.end() && fault != Fault::kPastTotal;
    const bool told = marked && (answer == "-1 Too many transfers" || answer == "-1 No room for parts");
    RC_ASSERT(!marked || told || marksOverflowed_);
    if (marked) marks_.erase(mark);

    if (fault != Fault::kNone || answer != std::to_string(num)) {
      // Refused: nothing changes but the file's own parts, which go when its sender holds them; a file another
      // client holds keeps them all.
      RC_ASSERT(answer.compare(0, 3, "-1 ") == 0);
      Stored expected = storedBefore;
      if (holder == client) {
        expected.erase(name);
        RC_ASSERT(after.count(name) == 0u);
        sent_.erase(name);
      } else {
        RC_ASSERT(after.count(name) == 1u);
        RC_ASSERT(after.at(name).parts == before.at(name).parts && after.at(name).bytes == before.at(name).bytes);
        RC_ASSERT(after.at(name).client == before.at(name).client && after.at(name).fed == before.at(name).fed);
      }
      RC_ASSERT(ReadParts() == expected);
      RC_ASSERT(after.size() == before.size() - (holder == client && !isNew ? 1u : 0u));
      if (told) {
        // Told once: nothing else is judged.
      } else if (fault == Fault::kOversize) {
        RC_ASSERT(answer == "-1 Bad part");
      } else if (fault == Fault::kPastTotal) {
        RC_ASSERT(answer == "-1 Refused");
      } else if (answer == "-1 Too many transfers") {
        RC_ASSERT(isNew && before.size() == limits_.maxTransfers);
        RC_ASSERT(!AnyLeft(before, name));
        for (const auto& other : tallies) RC_ASSERT(other.first == holder || other.second.names < own.names + 2);
      } else if (answer == "-1 No room for parts") {
        // Left parts give way first: they did not make enough room, and what is still missing after them is
        // more than any client could give.
        int64_t kept = 0;
        int64_t left = 0;
        for (const auto& entry : before) {
          kept += entry.second.bytes;
          if (entry.second.leftBefore && entry.first != name) left += entry.second.bytes;
        }
        RC_ASSERT(left < kept + growth - limits_.maxKeptBytes);
        const int64_t missing = kept + growth - limits_.maxKeptBytes - left;
        for (const auto& other : tallies) {
          if (other.first == holder) continue;
          RC_ASSERT(other.second.bytes < own.bytes + growth + missing + other.second.largest);
        }
      } else {
        RC_ASSERT(answer == "-1 File too large");
      }
      Check();
      return;
    }

    sent_[name][num] = bytes;
    // Joined exactly when the last part comes and every part is there, into exactly the parts.
    std::string joined;
    bool whole = num == total - 1;
    for (int i = 0; i < total && whole; ++i) {
      whole = sent_[name].count(i) != 0;
      if (whole) joined += sent_[name][i];
    }
    RC_ASSERT(whole == (after.count(name) == 0));
    if (whole) {
      RC_ASSERT(ReadWhole(upload_ + "/" + name) == joined);
      sent_.erase(name);
    }

    // What gave way: left parts first; else a client's least recently fed file, and it still holds as much.
    const std::map<std::string, Tally> tallied = Tallies(after);
    const Tally holderAfter = tallied.count(holder) != 0 ? tallied.at(holder) : Tally();
    bool namesGiven = false;
    size_t forNames = 0;
    for (const auto& gone : before) {
      if (gone.first == name || after.count(gone.first) != 0) continue;
      const FileTransferHeld& giver = gone.second;
      sent_.erase(gone.first);
      if (giver.leftBefore) continue;
      RC_ASSERT(!AnyLeft(after, name));
      RC_ASSERT(giver.client != holder);
      for (const auto& kept : after) {
        if (kept.second.client == giver.client && !kept.second.leftBefore) RC_ASSERT(kept.second.fed > giver.fed);
      }
      // One file at most gave way for a name, its client keeping as many names; the others for bytes.
      const Tally left = tallied.count(giver.client) != 0 ? tallied.at(giver.client) : Tally();
      if (left.bytes < holderAfter.bytes) {
        RC_ASSERT(left.names >= holderAfter.names);
        ++forNames;
      }
      namesGiven = namesGiven || tallies[giver.client].names >= own.names + 2;
      if (marks_.size() >= limits_.maxTransfers && marks_.count({gone.first, giver.client}) == 0) {
        marksOverflowed_ = true;
      }
      marks_[{gone.first, giver.client}] = clock_.MonotonicNs();
    }
    const bool nameNeeded = isNew && before.size() == limits_.maxTransfers;
    if (nameNeeded && !AnyLeft(before, name)) RC_ASSERT(namesGiven);
    RC_ASSERT(forNames <= (nameNeeded ? 1u : 0u));
    Check();
  }

  static std::string Encode(const std::string& bytes) {
    char* text = Base64::Encode(bytes.data(), bytes.size(), nullptr);
    std::string copy = text;
    delete[] text;
    return copy;
  }
  // "num" and "error" of the single "RcvFile" answered.
  static std::string Answer(const std::vector<std::string>& replies) {
    RC_ASSERT(replies.size() == 1u);
    return ReceivedPart(replies[0]);
  }

  // The part folder within every bound, the same as the transfers held, and exactly the parts sent.
  void Check() {
    const Stored stored = ReadParts();
    const std::map<std::string, FileTransferHeld> held = HeldNow();
    RC_ASSERT(stored.size() == held.size());
    RC_ASSERT(stored.size() <= limits_.maxTransfers);
    int64_t kept = 0;
    for (const auto& file : stored) {
      const auto entry = held.find(file.first);
      RC_ASSERT(entry != held.end());
      RC_ASSERT(file.second.size() == entry->second.parts);
      int64_t bytes = 0;
      for (const auto& part : file.second) {
        bytes += static_cast<int64_t>(part.second.size());
        RC_ASSERT(sent_.count(file.first) != 0u && sent_.at(file.first).count(part.first) != 0u);
        RC_ASSERT(sent_.at(file.first).at(part.first) == part.second);
      }
      RC_ASSERT(bytes == entry->second.bytes);
      RC_ASSERT(bytes <= limits_.maxFileBytes);
      kept += bytes;
    }
    RC_ASSERT(kept <= limits_.maxKeptBytes);
  }

  TempRoot root_{MemoryBase()};
  ManualTimeSource clock_;
  ScopedClock scoped_{&clock_};
  FakeVnxDevice device_;
  FolderBackups backups_{root_.Path() + "/backups"};
  RoutedRecorder routed_;
  FileTransferLimits limits_;
  std::unique_ptr<FileTransferCommands> transfers_;
  std::string upload_;
  Stored sent_;  // the parts the transfers keep, as sent
  std::map<std::pair<std::string, std::string>, int64_t> marks_;  // a file that gave way, its client: when
  bool marksOverflowed_ = false;  // more files gave way than are remembered: a marked file may be taken again
  size_t sequence_ = 0;
  size_t clients_;
};

}  // namespace

TEST(PutFileSharingProperty, ClientsKeepTheirShareOfTheKeptPartsAndAJoinIsExactlyItsParts) {
  CheckProperty(150, [] {
    const size_t clients = *rc::gen::inRange<size_t>(2, 5);
    const size_t maxTransfers = *rc::gen::element<size_t>(1, 2, 3, 4, 8);
    const int64_t maxKeptBytes = *rc::gen::element<int64_t>(4096, 8192, 12288, 16384, 24576);
    const std::vector<size_t> left =
        *rc::gen::resize(3, rc::gen::container<std::vector<size_t>>(rc::gen::inRange<size_t>(0, 6000)));
    const std::vector<Step> steps = *rc::gen::container<std::vector<Step>>(Steps(clients));
    PutFileTable table(clients, maxTransfers, maxKeptBytes, left);
    for (const Step& step : steps) table.Apply(step);
  });
}
