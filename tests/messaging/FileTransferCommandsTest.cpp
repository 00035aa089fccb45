#include "messaging/FileTransferCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "LogSettle.h"
#include "RoutedRecorder.h"
#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/CheckedPath.h"
#include "foundation/ChildProcess.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "messaging/IVnxBackupManager.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Encode(const std::string& bytes) {
  char* text = Base64::Encode(bytes.data(), bytes.size(), nullptr);
  std::string copy = text;
  delete[] text;
  return copy;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class FileTransferTest : public ::testing::Test {
 protected:
  FileTransferTest() : transfers_(&device_) {
    SetUpPackageDirs("curbwarden", "DEV");
    upload_ = root_.Path() + "/backups/Upload";
    MakeDirs(upload_.c_str());
    MakeDirs(GetInstallBinDir());
    MakeDirs(GetBinDir());
    device_.backups = &backups_;
    canary_ = root_.Path() + "/etc/canary";
    MakeDirs((root_.Path() + "/etc").c_str());
    std::ofstream(canary_) << "keep me";
  }
  std::vector<std::string> Run(const std::string& element) { return RunOn(&transfers_, element); }
  std::vector<std::string> RunOn(FileTransferCommands* transfers, const std::string& element) {
    IXML_Node* command = ImportXMLNode(element.c_str());
    EXPECT_NE(command, nullptr) << element;
    if (command == nullptr) return {};
    EXPECT_TRUE(transfers->Run(command->GetNameRef(), "CLIENT1", command));
    DeleteXMLNode(command);
    return routed_.Take();
  }
  std::vector<std::string> Put(const std::string& name, int num, int total, const std::string& bytes,
                               const std::string& extra = "") {
    return PutOn(&transfers_, name, num, total, bytes, extra);
  }
  std::vector<std::string> PutOn(FileTransferCommands* transfers, const std::string& name, int num, int total,
                                 const std::string& bytes, const std::string& extra = "") {
    return RunOn(transfers, "<PutFile name=\"" + name + "\" num=\"" + std::to_string(num) + "\" total=\"" +
                                std::to_string(total) + "\" location=\"" + upload_ + "\"" + extra + ">" +
                                Encode(bytes) + "</PutFile>");
  }
  // "num" and "error" of the single "RcvFile" answered, or "<no answer>".
  static std::string Received(const std::vector<std::string>& replies) {
    if (replies.size() != 1) return "<" + std::to_string(replies.size()) + " answers>";
    return ReceivedPart(replies[0]);
  }
  static bool PartExists(const std::string& name, int num) {
    return access(FileTransferCommands::PartPath(name, num).c_str(), F_OK) == 0;
  }
  // Sends a file in 4096-byte parts in the given order.
  void PutInParts(const std::string& name, const std::string& bytes, const std::vector<int>& order) {
    const int total = static_cast<int>((bytes.size() + 4095) / 4096);
    for (int num : order) Put(name, num, total, bytes.substr(static_cast<size_t>(num) * 4096, 4096));
  }
  // Reads a device file back with "GetFile" parts until "End of file".
  std::string GetWhole(const std::string& location, const std::string& name) {
    std::string bytes;
    for (int num = 0;; ++num) {
      std::vector<std::string> replies =
          Run("<GetFile num=\"" + std::to_string(num) + "\" location=\"" + location + "\" name=\"" + name + "\" />");
      if (replies.size() != 1) return "<no reply>";
      IXML_Node* message = ImportXMLNode(replies[0].c_str());
      IXML_Node* answer = message->GetChild(0);
      const char* error = answer->GetAttributeStringRef("error");
      if (error != nullptr) {
        std::string result = std::string(error) == "End of file" ? bytes : "<" + std::string(error) + ">";
        DeleteXMLNode(message);
        return result;
      }
      char* text = answer->GetText();
      size_t length = 0;
      unsigned char* decoded = Base64::Decode(text, std::strlen(text), &length);
      bytes.append(reinterpret_cast<char*>(decoded), length);
      delete[] decoded;
      DeleteXMLBuffer(text);
      DeleteXMLNode(message);
    }
  }

  TempRoot root_;
  FakeVnxDevice device_;
  FolderBackups backups_{root_.Path() + "/backups"};
  RoutedRecorder routed_;
  FileTransferCommands transfers_;
  std::string upload_;
  std::string canary_;
};

TEST_F(FileTransferTest, PartsInAnyOrderJoinWhenTheLastArrivesAndReadBackWhole) {
  const std::string small = Pattern(8193);
  PutInParts("a.bin", small, {1, 0, 2});
  EXPECT_EQ(ReadFile(upload_ + "/a.bin"), small);
  EXPECT_NE(access(FileTransferCommands::PartPath("a.bin", 0).c_str(), F_OK), 0);  // parts gone after the join
  EXPECT_EQ(GetWhole(upload_, "a.bin"), small);

  const std::string big = Pattern(1024 * 1024);
  std::vector<int> order;
  for (int i = 0; i < 256; ++i) order.push_back(i);
  PutInParts("b.bin", big, order);
  EXPECT_EQ(GetWhole(upload_, "b.bin"), big);
}

TEST_F(FileTransferTest, TheLastPartBeforeAMissingOneWaitsForItsResend) {
  const std::string bytes = Pattern(3 * 4096);
  PutInParts("c.bin", bytes, {2, 0, 1});
  EXPECT_NE(access((upload_ + "/c.bin").c_str(), F_OK), 0);
  // The last part again, now without text: every part is there, so the join runs without an answer.
  EXPECT_TRUE(Run("<PutFile name=\"c.bin\" num=\"2\" total=\"3\" location=\"" + upload_ + "\" />").empty());
  EXPECT_EQ(ReadFile(upload_ + "/c.bin"), bytes);
}

TEST_F(FileTransferTest, AcknowledgementsComeAfterThePartIsWritten) {
  std::vector<std::string> replies = Put("d.bin", 0, 2, "abc");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("<RcvFile num=\"0\" name=\"d.bin\" />"), std::string::npos) << replies[0];
  // A part file that cannot be written (a folder is in its way) is answered with an error.
  MakeDirs(FileTransferCommands::PartPath("e.bin", 0).c_str());
  replies = Put("e.bin", 0, 2, "abc");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("error="), std::string::npos) << replies[0];
  // Too many parts, or a part number outside them (a file of no parts is numbered -1 alone).
  for (const std::string& bad : {std::string(" num=\"0\" total=\"4097\""), std::string(" num=\"3\" total=\"3\""),
                                 std::string(" num=\"0\" total=\"0\""), std::string(" num=\"-2\" total=\"0\"")}) {
    replies = Run("<PutFile name=\"f.bin\"" + bad + " location=\"" + upload_ + "\">YWJj</PutFile>");
    ASSERT_EQ(replies.size(), 1u) << bad;
    EXPECT_NE(replies[0].find("error="), std::string::npos) << bad;
  }
}

// total 0 with num -1 is a file of no parts: the target becomes empty at once and the goal is carried out.
TEST_F(FileTransferTest, AFileOfNoPartsBecomesAnEmptyTargetAndCarriesOutItsGoal) {
  std::ofstream(upload_ + "/empty.bin") << "old content";
  // Without text: no answer, as for any last part without text.
  EXPECT_TRUE(Run("<PutFile name=\"empty.bin\" num=\"-1\" total=\"0\" location=\"" + upload_ + "\" />").empty());
  struct stat status;
  ASSERT_EQ(stat((upload_ + "/empty.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  // With text the part is answered with its number; a transfer of the same name keeps its parts.
  EXPECT_EQ(Received(Put("firm.bin", 0, 2, "abc")), "0");
  EXPECT_EQ(Received(Put("firm.bin", -1, 0, "abc", " goal=\"Update Firmware\"")), "-1");
  ASSERT_EQ(stat((upload_ + "/firm.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(device_.endReasons, std::vector<std::string>{"Update Firmware"});
  EXPECT_TRUE(PartExists("firm.bin", 0));
  EXPECT_FALSE(PartExists("firm.bin", -1));
}

TEST_F(FileTransferTest, HostileNamesAndFoldersTouchNothingOutside) {
  const std::string etc = root_.Path() + "/etc";
  symlink(etc.c_str(), (upload_ + "/out").c_str());
  struct Case {
    std::string name;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"../etc/canary", upload_}, {"a/b", upload_},         {"x;id", upload_},  {"", upload_},
      {"..", upload_},            {std::string(200, 'n'), upload_}, {"canary", etc},
      {"canary", upload_ + "/../../etc"}, {"canary", upload_ + "/out"}, {"canary", "/etc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.location);
    std::vector<std::string> replies = Run("<PutFile name=\"" + c.name + "\" num=\"0\" total=\"1\" location=\"" +
                                           c.location + "\">aGFjaw==</PutFile>");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find("error="), std::string::npos);
    replies = Run("<GetFile num=\"0\" name=\"" + c.name + "\" location=\"" + c.location + "\" />");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find("error=\"File not found\""), std::string::npos) << replies[0];
  }
  EXPECT_EQ(ReadFile(canary_), "keep me");
}

// What a name may reach besides a file of a readable or writable folder: one of this process's pipes, a FIFO and a
// device in the folder, a link out of it, the folder's parent, an absolute path and a name past the longest. Each is
// answered at once, nothing is opened, read or replaced, and a file of the folder is still read back.
TEST_F(FileTransferTest, PipesDevicesAndLinksOutOfTheFoldersAreNeverOpened) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(mkfifo((upload_ + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (upload_ + "/zero").c_str()), 0);
  ASSERT_EQ(symlink(canary_.c_str(), (upload_ + "/canary").c_str()), 0);
  std::ofstream(upload_ + "/kept.txt") << "kept";
  ASSERT_EQ(symlink("kept.txt", (upload_ + "/beside").c_str()), 0);
  struct Case {
    std::string name;
    std::string location;
  };
  const std::vector<Case> cases = {
      {std::to_string(ends[0]), "/proc/self/fd"},
      {std::to_string(ends[1]), "/proc/self/fd"},
      {"fifo", upload_},
      {"zero", upload_},
      {"zero", "/dev"},
      {"canary", upload_},
      {"canary", upload_ + "/.."},
      {"../../etc/canary", upload_},
      {canary_, upload_},
      {std::string(CheckedPath::kMaxNameLength + 1, 'k'), upload_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.location);
    std::vector<std::string> replies = Run("<GetFile num=\"0\" name=\"" + c.name + "\" location=\"" + c.location + "\" />");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find("error=\"File not found\""), std::string::npos) << replies[0];
    replies = Run("<PutFile name=\"" + c.name + "\" num=\"0\" total=\"1\" location=\"" + c.location +
                  "\">aGFjaw==</PutFile>");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find("error=\"Refused\""), std::string::npos) << replies[0];
  }
  struct stat status;
  ASSERT_EQ(lstat((upload_ + "/fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(ReadFile(canary_), "keep me");
  EXPECT_EQ(GetWhole(upload_, "kept.txt"), "kept");
  EXPECT_EQ(GetWhole(upload_, "beside"), "kept");
  close(ends[0]);
  close(ends[1]);
}

TEST_F(FileTransferTest, GetFileCountsPartsAndEndsCleanly) {
  std::ofstream(upload_ + "/eight.bin") << Pattern(8192);
  std::ofstream(upload_ + "/empty.bin") << "";
  struct Case {
    const char* name;
    int num;
    const char* expected;
  };
  const Case cases[] = {{"eight.bin", 0, "total=\"2\""},          {"eight.bin", 1, "total=\"2\""},
                        {"eight.bin", 2, "error=\"End of file\""}, {"eight.bin", -1, "error=\"End of file\""},
                        {"empty.bin", 0, "error=\"End of file\""}, {"absent.bin", 0, "error=\"File not found\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.num));
    std::vector<std::string> replies = Run("<GetFile num=\"" + std::to_string(c.num) + "\" location=\"" + upload_ +
                                           "\" name=\"" + c.name + "\" />");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find(c.expected), std::string::npos) << replies[0].substr(0, 200);
  }
}

// A gzip of the given bytes, made by the system's gzip.
std::string Gzipped(const std::string& folder, const std::string& bytes) {
  const std::string path = folder + "/program";
  std::ofstream(path, std::ios::binary) << bytes;
  int output = -1;
  pid_t child = SpawnWithPipes3Args("/bin/gzip", "-c", path.c_str(), nullptr, nullptr, &output);
  std::string packed;
  char buffer[4096];
  ssize_t got;
  while ((got = read(output, buffer, sizeof buffer)) > 0) packed.append(buffer, static_cast<size_t>(got));
  close(output);
  WaitChildExitCode(child);
  return packed;
}

TEST_F(FileTransferTest, SoftwareUpdateInstallsTheProgramOrLeavesTheOldOne) {
  const std::string install = GetInstallBinDir();
  const std::string program = install + "/main";
  std::ofstream(program) << "old program";
  const std::string packed = Gzipped(root_.Path(), "#!/bin/sh\necho new\n");

  // A truncated archive: nothing installed, the process keeps running.
  Run("<PutFile name=\"up.gz\" num=\"0\" total=\"1\" location=\"" + install + "\" goal=\"Update Software\">" +
      Encode(packed.substr(0, packed.size() / 2)) + "</PutFile>");
  EXPECT_EQ(ReadFile(program), "old program");
  EXPECT_TRUE(device_.endReasons.empty());

  MakeDirs((std::string(GetBinDir()) + "/DEV").c_str());
  Run("<PutFile name=\"up.gz\" num=\"0\" total=\"1\" location=\"" + install + "\" goal=\"Update Software\">" +
      Encode(packed) + "</PutFile>");
  EXPECT_EQ(ReadFile(program), "#!/bin/sh\necho new\n");
  struct stat status;
  ASSERT_EQ(stat(program.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  char target[4096] = {};
  ASSERT_GT(readlink((std::string(GetBinDir()) + "/main").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), program);
  EXPECT_NE(access((std::string(GetBinDir()) + "/DEV").c_str(), F_OK), 0);
  EXPECT_EQ(device_.endReasons, std::vector<std::string>{"Update Software"});
  EXPECT_EQ(device_.installDates, 1);
}

TEST_F(FileTransferTest, AnEmptyDeviceNameLeavesBinAlone) {
  device_.name = "";
  const std::string install = GetInstallBinDir();
  MakeDirs((std::string(GetBinDir()) + "/keep").c_str());
  Run("<PutFile name=\"up.gz\" num=\"0\" total=\"1\" location=\"" + install + "\" goal=\"Update Software\">" +
      Encode(Gzipped(root_.Path(), "program")) + "</PutFile>");
  EXPECT_EQ(access((std::string(GetBinDir()) + "/keep").c_str(), F_OK), 0);
  EXPECT_EQ(ReadFile(install + "/main"), "program");
}

// Every bound on the parts kept: a part that would pass it is refused at once with num -1, and the refused
// transfer's parts are gone while the others' stay.
TEST_F(FileTransferTest, PartsPastABoundAreRefusedAtOnceAndTheirTransferLosesItsParts) {
  struct Case {
    const char* what;
    int64_t maxFileBytes;
    int64_t maxKeptBytes;
    size_t maxTransfers;
    const char* error;
  };
  const Case cases[] = {{"one file", 10000, 1 << 20, 8, "File too large"},
                        {"all parts", 1 << 20, 10000, 8, "No room for parts"},
                        {"names", 1 << 20, 1 << 20, 1, "Too many transfers"}};
  const std::string part = Pattern(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileTransferLimits limits;
    limits.maxFileBytes = c.maxFileBytes;
    limits.maxKeptBytes = c.maxKeptBytes;
    limits.maxTransfers = c.maxTransfers;
    FileTransferCommands transfers(&device_, limits);
    // Another transfer that stays within every bound.
    EXPECT_EQ(Received(PutOn(&transfers, "other.bin", 0, 2, part)), "0");
    std::string refused;
    for (int num = 0; num < 5 && refused.empty(); ++num) {
      const std::string got = Received(PutOn(&transfers, "big.bin", num, 5, part));
      if (got != std::to_string(num)) refused = got;
    }
    EXPECT_EQ(refused, std::string("-1 ") + c.error);
    for (int num = 0; num < 5; ++num) EXPECT_FALSE(PartExists("big.bin", num)) << num;
    EXPECT_NE(access((upload_ + "/big.bin").c_str(), F_OK), 0);
    if (c.maxTransfers == 1) {
      // Full of names: a new name is refused without touching the two kept.
      EXPECT_TRUE(PartExists("other.bin", 0));
    } else {
      EXPECT_EQ(Received(PutOn(&transfers, "other.bin", 1, 2, part)), "1");
      EXPECT_EQ(ReadFile(upload_ + "/other.bin"), part + part);
      EXPECT_FALSE(PartExists("other.bin", 0));
    }
    DeleteFile(FileTransferCommands::PartPath("other.bin", 0).c_str());
  }
}

// The bounds shared between clients (a client is a host's address, as LogClientScope names it). Every transfer
// below is held by the client before its colon and stays unfinished (part 0 of 2); they are sent a second apart in
// the order given, then a name listed again is fed again. The newcomer's part fits by taking a transfer of a client
// holding at least two names more, or still holding at least the newcomer's bytes after the loss: the one holding
// the most gives its least recently fed; else the part is refused and nothing kept changes.
TEST_F(FileTransferTest, ANewTransferTakesTheRoomOfAClientHoldingMoreElseIsRefused) {
  struct Held {
    const char* client;
    const char* name;
    size_t bytes;
  };
  struct Case {
    const char* what;
    size_t maxTransfers;
    int64_t maxKeptBytes;
    std::vector<Held> held;  // in the order fed
    Held newcomer;
    const char* answer;  // "num" and "error" of its "RcvFile"
    const char* gone;    // the transfer that gave way, or ""
  };
  const std::vector<Case> cases = {
      {"names: two more gives its least recently fed", 4, 1 << 20,
       {{"A", "a1", 10}, {"A", "a2", 10}, {"A", "a3", 10}, {"B", "b1", 10}, {"A", "a1", 10}},
       {"B", "b2", 10}, "0", "a2"},
      {"names: from nothing, two are enough", 4, 1 << 20,
       {{"A", "a1", 10}, {"A", "a2", 10}, {"B", "b1", 10}, {"B", "b2", 10}}, {"C", "c1", 10}, "0", "a1"},
      {"names: one more is not enough (no churn)", 4, 1 << 20,
       {{"A", "a1", 10}, {"A", "a2", 10}, {"B", "b1", 10}, {"C", "c1", 10}}, {"C", "c2", 10}, "-1 Too many transfers",
       ""},
      {"names: the client holding the most gives, not the oldest transfer", 5, 1 << 20,
       {{"A", "a1", 10}, {"A", "a2", 10}, {"C", "c1", 10}, {"C", "c2", 10}, {"C", "c3", 10}}, {"B", "b1", 10}, "0",
       "c1"},
      {"names: a client never takes its own", 3, 1 << 20, {{"A", "a1", 10}, {"A", "a2", 10}, {"A", "a3", 10}},
       {"A", "a4", 10}, "-1 Too many transfers", ""},
      {"bytes: still as many after the loss", 8, 8000, {{"A", "a1", 3000}, {"A", "a2", 3000}, {"B", "b1", 1000}},
       {"B", "b2", 1500}, "0", "a1"},
      {"bytes: counted per client, not per name", 8, 8000,
       {{"A", "a1", 2000}, {"A", "a2", 2000}, {"A", "a3", 2000}, {"B", "b1", 1500}}, {"B", "b2", 1500}, "0", "a1"},
      {"bytes: a loss below the newcomer is refused", 8, 8000, {{"A", "a1", 4000}, {"B", "b1", 3000}},
       {"B", "b2", 1500}, "-1 No room for parts", ""},
      {"bytes: the program's own address counts as a client", 8, 8000, {{"", "p1", 3000}, {"", "p2", 3000}},
       {"B", "b1", 2500}, "0", "p1"},
  };
  ManualTimeSource clock;
  const ScopedClock scoped(&clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileTransferLimits limits;
    limits.maxTransfers = c.maxTransfers;
    limits.maxKeptBytes = c.maxKeptBytes;
    FileTransferCommands transfers(&device_, limits);
    auto put = [&](const Held& part, int num) {
      clock.AdvanceMs(1000);
      const LogClientScope scope(part.client);
      return Received(PutOn(&transfers, part.name, num, 2, Pattern(part.bytes)));
    };
    for (const Held& held : c.held) ASSERT_EQ(put(held, 0), "0") << held.name;
    EXPECT_EQ(put(c.newcomer, 0), c.answer);
    const bool refused = std::string(c.answer) != "0";
    EXPECT_EQ(PartExists(c.newcomer.name, 0), !refused);
    for (const Held& held : c.held) EXPECT_EQ(PartExists(held.name, 0), held.name != std::string(c.gone)) << held.name;
    for (const FileTransferHeld& held : transfers.Held()) {
      DeleteFile(FileTransferCommands::PartPath(held.name, 0).c_str());
    }
  }
}

// The client whose transfer gave way is told in its own lines, and its next part of that name is refused as a part
// past a bound is ("RcvFile" num -1), so that it sends the file again rather than wait for a join that cannot come.
TEST_F(FileTransferTest, AClientWhoseTransferGaveWayLearnsItAtItsNextPart) {
  LogCapture& capture = SettledLogCapture();
  FileTransferLimits limits;
  limits.maxTransfers = 2;
  FileTransferCommands transfers(&device_, limits);
  auto put = [&](const char* client, const char* name, int num) {
    const LogClientScope scope(client);
    return Received(PutOn(&transfers, name, num, 3, "abc"));
  };
  EXPECT_EQ(put("10.0.0.1", "a1", 0), "0");
  EXPECT_EQ(put("10.0.0.1", "a2", 0), "0");
  EXPECT_EQ(put("10.0.0.2", "b1", 0), "0");
  EXPECT_FALSE(PartExists("a1", 0));
  bool told = false;
  for (const LogRecord& record : capture.WaitFor(1, "VexoXML")) {
    told = told || record.freeText.find("PutFile a1 gave way to a transfer of 10.0.0.2") != std::string::npos;
  }
  EXPECT_TRUE(told);
  // Another client's part of that name is no news to it; the loser's next part is, once.
  EXPECT_EQ(put("10.0.0.1", "a1", 1), "-1 Too many transfers");
  EXPECT_FALSE(PartExists("a1", 1));
  EXPECT_EQ(put("10.0.0.1", "a2", 1), "1");
  EXPECT_EQ(put("10.0.0.2", "b1", 1), "1");
}

TEST_F(FileTransferTest, AnIdleTransferLosesItsPartsAtTheNextCommand) {
  ManualTimeSource clock;
  Env::SetClock(&clock);
  FileTransferLimits limits;
  limits.idleSeconds = 60;
  FileTransferCommands transfers(&device_, limits);
  EXPECT_EQ(Received(PutOn(&transfers, "left.bin", 0, 3, "abc")), "0");
  clock.AdvanceMs(30000);
  EXPECT_EQ(Received(PutOn(&transfers, "busy.bin", 0, 3, "abc")), "0");
  clock.AdvanceMs(31000);
  // 61 s after its last part the first transfer goes; the second, 31 s idle, stays and finishes.
  EXPECT_EQ(Received(PutOn(&transfers, "busy.bin", 1, 3, "def")), "1");
  EXPECT_FALSE(PartExists("left.bin", 0));
  EXPECT_TRUE(PartExists("busy.bin", 0));
  EXPECT_EQ(Received(PutOn(&transfers, "busy.bin", 2, 3, "ghi")), "2");
  EXPECT_EQ(ReadFile(upload_ + "/busy.bin"), "abcdefghi");
  // The late part of the dropped transfer cannot join: its first part is gone.
  EXPECT_EQ(Received(PutOn(&transfers, "left.bin", 2, 3, "xyz")), "2");
  EXPECT_NE(access((upload_ + "/left.bin").c_str(), F_OK), 0);
  Env::SetClock(nullptr);
}

// Parts that a previous run left (a kill between parts) as a new run finds them in the part folder.
class LeftPartsTest : public FileTransferTest {
 protected:
  LeftPartsTest() {
    MakeDirs(PartFolder().c_str());
    for (const auto& part : std::vector<std::pair<std::string, std::string>>{
             {"a.bin.0000", "abc"}, {"b.bin.0000", "def"}, {"c.bin.0000", "ghi"},
             {"b.bin.0001.temp", "cut"}, {"notes.txt", "not a part"}, {"d.bin.12345", "not a part"}}) {
      std::ofstream(PartFolder() + "/" + part.first) << part.second;
    }
    std::ofstream(upload_ + "/a.bin.join~") << "cut join";
    // A link named like a part is none of this program's: never counted, followed or deleted.
    EXPECT_EQ(symlink(canary_.c_str(), (PartFolder() + "/aa.bin.0000").c_str()), 0);
  }
  static std::string PartFolder() { return RootedPath("/var/tmp"); }
  // Deletes what a case kept, so that the next case finds the part folder as the fixture made it.
  static void DropAll(FileTransferCommands* transfers) {
    for (const FileTransferHeld& held : transfers->Held()) {
      for (int num = 0; num < 3; ++num) DeleteFile(FileTransferCommands::PartPath(held.name, num).c_str());
    }
  }
  bool Left(const std::string& file) { return access((PartFolder() + "/" + file).c_str(), F_OK) == 0; }
};

// The parts found at start count against the bounds as if received: what does not fit is deleted. They are
// nobody's: a client's new transfer that does not fit takes their room first, the least recently fed ("a.bin" of
// two found at once), and a transfer that outgrows the room left is refused as it would be.
TEST_F(LeftPartsTest, PartsLeftBeforeTheStartCountAgainstTheBoundsAndGiveWayFirst) {
  struct Case {
    const char* what;
    size_t maxTransfers;
    int64_t maxKeptBytes;
    const char* refusal;
  };
  const Case cases[] = {{"names", 2, 1 << 20, "-1 Too many transfers"}, {"bytes", 8, 6, "-1 No room for parts"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(PartFolder() + "/a.bin.0000") << "abc";
    std::ofstream(PartFolder() + "/b.bin.0000") << "def";
    std::ofstream(PartFolder() + "/c.bin.0000") << "ghi";
    FileTransferLimits limits;
    limits.maxTransfers = c.maxTransfers;
    limits.maxKeptBytes = c.maxKeptBytes;
    FileTransferCommands transfers(&device_, limits);
    transfers.TakeOverLeftParts();
    EXPECT_TRUE(Left("a.bin.0000"));
    EXPECT_TRUE(Left("b.bin.0000"));
    EXPECT_FALSE(Left("c.bin.0000"));
    EXPECT_TRUE(Left("aa.bin.0000"));
    EXPECT_EQ(ReadFile(canary_), "keep me");
    // One client's transfer takes the room of a.bin, then of b.bin; past that it has nobody to take from.
    const bool names = c.maxTransfers == 2;
    EXPECT_EQ(Received(PutOn(&transfers, "n.bin", 0, 3, "jkl")), "0");
    EXPECT_FALSE(Left("a.bin.0000"));
    EXPECT_TRUE(Left("b.bin.0000"));
    EXPECT_EQ(Received(PutOn(&transfers, names ? "m.bin" : "n.bin", names ? 0 : 1, 3, "mno")), names ? "0" : "1");
    EXPECT_FALSE(Left("b.bin.0000"));
    EXPECT_EQ(Received(PutOn(&transfers, names ? "k.bin" : "n.bin", names ? 0 : 2, 3, "pqr")), c.refusal);
    EXPECT_FALSE(PartExists("k.bin", 0));
    DropAll(&transfers);
  }
}

// A transfer cut by a restart can be finished within the idle deadline, counted from the start; after it, its
// parts go. Cut temporaries go at the start; files that are no part stay.
TEST_F(LeftPartsTest, PartsLeftBeforeTheStartCanBeFinishedAndGoAfterTheIdleDeadline) {
  ManualTimeSource clock;
  Env::SetClock(&clock);
  FileTransferLimits limits;
  limits.idleSeconds = 60;
  FileTransferCommands transfers(&device_, limits);
  transfers.TakeOverLeftParts();
  EXPECT_FALSE(Left("b.bin.0001.temp"));
  EXPECT_NE(access((upload_ + "/a.bin.join~").c_str(), F_OK), 0);
  EXPECT_TRUE(Left("notes.txt"));
  EXPECT_TRUE(Left("d.bin.12345"));

  clock.AdvanceMs(30000);
  EXPECT_EQ(Received(PutOn(&transfers, "a.bin", 1, 2, "xyz")), "1");
  EXPECT_EQ(ReadFile(upload_ + "/a.bin"), "abcxyz");
  EXPECT_FALSE(Left("a.bin.0000"));
  EXPECT_TRUE(Left("b.bin.0000"));
  clock.AdvanceMs(31000);
  // 61 s after the start, the sweep before the next command drops what was left untouched.
  transfers.SweepIdle();
  EXPECT_FALSE(Left("b.bin.0000"));
  EXPECT_FALSE(Left("c.bin.0000"));
  EXPECT_TRUE(Left("notes.txt"));
  Env::SetClock(nullptr);
}

// An update whose program would pass the ceiling, or eat the free space the flash keeps, installs nothing:
// the last part says so, the cut program and the upload are gone and the process runs on.
TEST_F(FileTransferTest, AnUpdateThatExpandsPastItsBoundInstallsNothing) {
  const std::string install = GetInstallBinDir();
  const std::string program = install + "/main";
  struct Case {
    const char* what;
    size_t programBytes;
    uint64_t maxProgramBytes;
    uint64_t keepFreeBytes;
    bool installed;
  };
  const Case cases[] = {{"past the ceiling", 2u << 20, 1u << 20, 0, false},
                        {"past the free space", 4096, 1u << 20, ~0ull >> 2, false},
                        {"within both", 512u << 10, 1u << 20, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(program) << "old program";
    FileTransferLimits limits;
    limits.maxProgramBytes = c.maxProgramBytes;
    limits.keepFreeBytes = c.keepFreeBytes;
    FileTransferCommands transfers(&device_, limits);
    const std::string bytes(c.programBytes, 'p');
    std::vector<std::string> replies =
        RunOn(&transfers, "<PutFile name=\"up.gz\" num=\"0\" total=\"1\" location=\"" + install +
                              "\" goal=\"Update Software\">" + Encode(Gzipped(root_.Path(), bytes)) + "</PutFile>");
    EXPECT_EQ(Received(replies), c.installed ? "0" : "-1 Program too large");
    EXPECT_EQ(ReadFile(program), c.installed ? bytes : "old program");
    EXPECT_NE(access((install + "/main.new").c_str(), F_OK), 0);
    EXPECT_NE(access((install + "/up.gz").c_str(), F_OK), 0);
    EXPECT_EQ(device_.endReasons.size(), c.installed ? 1u : 0u);
  }
}

}  // namespace
