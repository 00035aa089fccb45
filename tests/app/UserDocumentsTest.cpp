// The user's documents against the built program: the README's "Working with the device" run as written on the
// demo layout (its own layout and start lines, then every example line, ports and root replaced, each answer
// checked), its HTTP table against the command table, the guide's thread table against a running program's /proc,
// and every message of "Messages and their answers" sent as written, each answer matched against the one shown.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AppProcess.h"

namespace {

using app_test::Program;
using app_test::ReadAll;
using app_test::RunToEnd;
using app_test::WaitUntil;

const std::string kSource = CURBWARDEN_SOURCE_DIR;

// The build folder the program was built in: <build>/src/app/curbwarden.
std::string BuildFolder() {
  std::string program = CURBWARDEN_PROGRAM;
  return program.substr(0, program.size() - std::string("/src/app/curbwarden").size());
}

// The text of a Markdown section, from its heading to the next heading of the same level.
std::string Section(const std::string& markdown, const std::string& heading) {
  const size_t begin = markdown.find("\n" + heading + "\n");
  if (begin == std::string::npos) return "";
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  const size_t end = markdown.find("\n" + level, begin + heading.size() + 1);
  return markdown.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::vector<std::string> CodeLines(const std::string& section) {
  std::vector<std::string> lines;
  std::istringstream in(section);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ') lines.push_back(line.substr(4));
  }
  return lines;
}

// The blocks of indented lines of a section: a line that is blank or not indented ends a block.
std::vector<std::vector<std::string>> CodeBlocks(const std::string& section) {
  std::vector<std::vector<std::string>> blocks;
  std::istringstream in(section);
  bool open = false;
  for (std::string line; std::getline(in, line);) {
    const bool code = line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ';
    if (code && !open) blocks.emplace_back();
    if (code) blocks.back().push_back(line.substr(4));
    open = code;
  }
  return blocks;
}

// How the README writes the date and time of the device's clock in an archive's name.
const std::string kStamp = "YYYYMMDD_hhmmss";

// Whether text holds the piece at the offset, kStamp in the piece standing for any such date and time.
bool PieceAt(const std::string& text, size_t at, const std::string& piece) {
  if (at > text.size() || text.size() - at < piece.size()) return false;
  for (size_t i = 0; i < piece.size();) {
    if (piece.compare(i, kStamp.size(), kStamp) != 0) {
      if (text[at + i] != piece[i]) return false;
      ++i;
      continue;
    }
    for (size_t k = 0; k < kStamp.size(); ++k) {
      const char c = text[at + i + k];
      if (k == 8 ? c != '_' : (c < '0' || c > '9')) return false;
    }
    i += kStamp.size();
  }
  return true;
}

// Whether text is the answer shown, "..." standing for any text (none too) and kStamp for a date and time.
bool MatchesShown(const std::string& text, const std::string& shown) {
  std::vector<std::string> pieces;
  for (size_t from = 0;;) {
    const size_t dots = shown.find("...", from);
    pieces.push_back(shown.substr(from, dots == std::string::npos ? std::string::npos : dots - from));
    if (dots == std::string::npos) break;
    from = dots + 3;
  }
  if (pieces.size() == 1) return text.size() == shown.size() && PieceAt(text, 0, shown);
  const std::string& last = pieces.back();
  if (!PieceAt(text, 0, pieces[0]) || text.size() < pieces[0].size() + last.size() ||
      !PieceAt(text, text.size() - last.size(), last)) {
    return false;
  }
  size_t at = pieces[0].size();
  const size_t end = text.size() - last.size();
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    while (at + pieces[i].size() <= end && !PieceAt(text, at, pieces[i])) ++at;
    if (at + pieces[i].size() > end) return false;
    at += pieces[i].size();
  }
  return at <= end;
}

std::string AttributeOf(IXML_Node* message, const char* name) {
  IXML_Node* element = message != nullptr && message->GetNbChilds() > 0 ? message->GetChild(0) : nullptr;
  const char* value = element != nullptr ? element->GetAttributeStringRef(name) : nullptr;
  return value != nullptr ? value : "";
}

// The name of a message's first element; empty for a keep-alive or a text that does not parse.
std::string ElementOf(const std::string& text) {
  std::unique_ptr<IXML_Node> message(ImportXMLNode(text.c_str()));
  return message && message->GetNbChilds() > 0 ? message->GetChild(0)->GetNameRef() : "";
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The pid of the program running with the root, from /proc; -1 when none.
pid_t ProgramPid(const std::string& root) {
  const std::string wanted = "CURBWARDEN_ROOT=" + root;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  while (proc) {
    dirent* entry = readdir(proc.get());
    if (entry == nullptr) break;
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string environment = ReadAll("/proc/" + std::to_string(pid) + "/environ");
    std::istringstream variables(environment);
    for (std::string variable; std::getline(variables, variable, '\0');) {
      if (variable == wanted && ReadAll("/proc/" + std::to_string(pid) + "/cmdline").find(CURBWARDEN_PROGRAM) == 0) {
        return pid;
      }
    }
  }
  return -1;
}

// The kernel's names of the process's threads (/proc/<pid>/task/*/comm).
std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(tasks.c_str()), closedir);
  while (folder) {
    dirent* entry = readdir(folder.get());
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    std::string name = ReadAll(tasks + "/" + entry->d_name + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// A program in the background with its standard input held open (the README's receiver reads commands there).
class Background {
 public:
  Background(const std::string& command, const std::string& folder) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(pipeFds[0], 0);
      close(pipeFds[1]);
      if (chdir(folder.c_str()) != 0) _exit(126);
      execl("/bin/bash", "bash", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[0]);
    input_ = pipeFds[1];
  }
  ~Background() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

class UserDocuments : public app_test::DemoProgramTest {
 protected:
  // Runs a bash command line in the base folder; its exit status, with its output (both streams) in *out.
  int Shell(const std::string& command, std::string* out) {
    const std::string output = base_ + "/shell.out";
    const int status = RunToEnd({"/bin/bash", "-c", command}, "", output, base_);
    *out = ReadAll(output);
    return status;
  }

  // The body of the program's answer to GET /<word>.
  std::string Get(const std::string& word) {
    std::string out;
    Shell("curl -s http://127.0.0.1:" + std::to_string(httpPort_) + "/" + word, &out);
    return out;
  }

  // A README line as it runs here: this test's root, ports and build, the tree's scripts and tests.
  std::string Adapt(std::string line) const {
    ReplaceAll(&line, "127.0.0.1:8080", "127.0.0.1:" + std::to_string(httpPort_));
    ReplaceAll(&line, "build/demo-root", root_);
    ReplaceAll(&line, "/tmp/cw", root_);
    ReplaceAll(&line, "build/release", BuildFolder());
    ReplaceAll(&line, " tests/", " " + kSource + "/tests/");
    ReplaceAll(&line, " scripts/", " " + kSource + "/scripts/");
    ReplaceAll(&line, " 20900 ", " " + std::to_string(port_) + " ");
    ReplaceAll(&line, " 8090", " " + std::to_string(httpPort_));
    ReplaceAll(&line, "--port 9100", "--port " + std::to_string(receiverPort_));
    ReplaceAll(&line, "Val=\"9100\"", "Val=\"" + std::to_string(receiverPort_) + "\"");
    return line;
  }

  int receiverPort_ = 0;
};

TEST_F(UserDocuments, ReadmeWorkingWithTheDeviceAndGuideThreadsHoldOnTheRunningProgram) {
  const std::string readme = ReadAll(kSource + "/README.md");
  const std::string section = Section(readme, "## Working with the device");
  ASSERT_FALSE(section.empty()) << "no \"Working with the device\" in the README";
  const std::vector<std::string> lines = CodeLines(section);
  httpPort_ = FreeProgramPort();
  receiverPort_ = FreeProgramPort();
  ASSERT_GT(httpPort_, 0);
  ASSERT_GT(receiverPort_, 0);

  // The HTTP table names exactly the command table's words.
  const std::string factory = ReadAll(kSource + "/src/http/HTTPCommandFactory.cpp");
  std::set<std::string> words;
  static const std::regex kRow(R"re(\n    \{"(\w+)", (true|false), &Make<)re");
  for (std::sregex_iterator m(factory.begin(), factory.end(), kRow), end; m != end; ++m) words.insert((*m)[1]);
  EXPECT_EQ(50u, words.size());
  std::set<std::string> documented;
  const std::string table = Section(section, "### What the HTTP interface understands");
  std::istringstream rows(table);
  for (std::string row; std::getline(rows, row);) {
    if (row.rfind("| `", 0) != 0) continue;
    const std::string cell = row.substr(2, row.find(" | ", 2) - 2);
    static const std::regex kWord(R"(`(\w+))");
    for (std::sregex_iterator m(cell.begin(), cell.end(), kWord), end; m != end; ++m) documented.insert((*m)[1]);
  }
  EXPECT_EQ(words, documented);

  // Laid out and started as the README writes it.
  std::string layout;
  bool startLine = false;
  bool stopLine = false;
  for (const std::string& line : lines) {
    if (line.rfind("bash scripts/demo-root.sh ", 0) == 0) layout = line;
    if (line.rfind("CURBWARDEN_ROOT=/tmp/cw build/release/src/app/curbwarden ", 0) == 0) startLine = true;
    if (line.rfind("kill -TERM %1", 0) == 0) stopLine = true;
  }
  ASSERT_FALSE(layout.empty()) << "no demo-root.sh line";
  EXPECT_TRUE(startLine && stopLine);
  ASSERT_EQ(0, RunToEnd({"/bin/bash", "-c", Adapt(" " + layout)}, app_test::kSceneCache, base_ + "/layout.out"))
      << ReadAll(base_ + "/layout.out");
  program_ = std::make_unique<Program>(root_);
  ASSERT_EQ(httpPort_, WaitForHttpPort(*program_)) << program_->Output();
  // The console output goes to its file line by line: what the HTTP start printed is there while the program runs.
  EXPECT_TRUE(WaitUntil(10, [&] {
    return program_->Output().find("http: 127.0.0.1:" + std::to_string(httpPort_) + "\n") != std::string::npos;
  })) << program_->Output();

  // The guide's threads: the demo's count until the first incident, with one named XML-over-TCP client, and the
  // kernel's names.
  VnxClient client;
  ASSERT_TRUE(WaitUntil(60, [&] { return client.Connect("127.0.0.1", port_); }));
  ASSERT_TRUE(client.Send("<VNX source=\"demo\"><ReqAnaEnum /></VNX>"));
  auto isAnaEnum = [](IXML_Node* m) {
    return m->GetNbChilds() > 0 && std::string("AnaEnum") == m->GetChild(0)->GetNameRef();
  };
  ASSERT_TRUE(app_test::AwaitVnxMessage(client, isAnaEnum, 60));
  const std::string guide = ReadAll(kSource + "/docs/ARCHITECTURE.md");
  const std::string threads = Section(guide, "## 2. Threads");
  int expected = 0;
  std::set<std::string> named;
  std::istringstream threadRows(threads);
  for (std::string row; std::getline(threadRows, row);) {
    std::smatch cells;
    if (!std::regex_match(row, cells, std::regex(R"(\| ([^|]+) \| (\d+) \|.*)"))) continue;
    expected += std::stoi(cells[2]);
    const std::string first = cells[1];
    static const std::regex kQuoted("\"(\\w+)\"");
    for (std::sregex_iterator m(first.begin(), first.end(), kQuoted), end; m != end; ++m) named.insert((*m)[1]);
  }
  EXPECT_NE(std::string::npos, threads.find("has " + std::to_string(expected) + " threads until its first incident"));
  const pid_t pid = ProgramPid(root_);
  ASSERT_GT(pid, 0);
  std::vector<std::string> names;
  EXPECT_TRUE(WaitUntil(30, [&] { return (names = ThreadNames(pid)).size() == static_cast<size_t>(expected); }))
      << names.size() << " threads, the guide counts " << expected;
  EXPECT_EQ(std::string::npos, LogText().find("Start of Incident")) << "counted after the first incident";
  std::set<std::string> others;
  for (const std::string& name : names) {
    if (name != "curbwarden") others.insert(name);
  }
  EXPECT_EQ(named, others);

  // Every example, in order, with what its answer must hold; "" only asks for success.
  struct Expectation {
    std::string key;
    std::string holds;
    std::function<bool()> after;  // checked (and waited for) once the line ran
  };
  const std::vector<Expectation> expectations = {
      {"Var=\"statusPeriodSec\" Val=\"60\" Type=", "OK", nullptr},
      {"grep -o 'Var=\"statusPeriodSec\"", "Var=\"statusPeriodSec\" Val=\"60\"", nullptr},
      {"Var=\"statusPeriodSec\" Val=\"120\"/>", "OK",
       [&] {
         return Get("getconfig").find("Var=\"statusPeriodSec\" Val=\"60\"") != std::string::npos &&
                LogText().find("Number of parameters updated: [0]") != std::string::npos;
       }},
      {"/getmask > mask.xml", "", [&] { return ReadAll(base_ + "/mask.xml").rfind("<Mask>", 0) == 0; }},
      {"sed -i", "", [&] { return ReadAll(base_ + "/mask.xml").find("Value=\"30\"") != std::string::npos; }},
      {"/setmask", "OK", [&] { return LogText().find("Update Mask") != std::string::npos; }},
      {"/getmask | grep", "ParkingViolation_ThresholdSec Value=\"30\"", nullptr},
      {"Module=\"datapush\"", "OK", nullptr},
      {"tail -n 3", "Curbwarden", nullptr},
      {"/getlogfilelist", "<LogFileList>", nullptr},
      {"Var=\"logLevel\" Val=\"4\"", "OK",
       [&] {
         Get("getmask");
         return LogText().find("/getmask request received from 127.0.0.1") != std::string::npos;
       }},
      {"Var=\"AdvanceLogDurationHrs\" Val=\"4\"", "OK",
       [&] {
         const std::string config = Get("getconfig");
         return config.find("Var=\"AdvanceLogDurationHrs\" Val=\"4\"") != std::string::npos &&
                config.find("Var=\"logLevel\" Val=\"4\"") != std::string::npos;
       }},
      {"@build/demo-root/scene/masque.xml", "OK",
       [&] { return Get("getmask").find("ParkingViolation_ThresholdSec Value=\"20\"") != std::string::npos; }},
  };
  std::unique_ptr<Background> receiver;
  size_t ran = 0;
  for (const std::string& line : lines) {
    if (line == layout || line.rfind("CURBWARDEN_ROOT=", 0) == 0 || line.rfind("kill -TERM", 0) == 0) continue;
    // A log record shown as the log writes it, not a command.
    if (line.rfind("...;", 0) == 0) continue;
    if (line.find("push_endpoint.py") != std::string::npos) {
      receiver = std::make_unique<Background>(Adapt(" " + line.substr(0, line.find('#'))), base_);
      continue;
    }
    const Expectation* expectation = nullptr;
    for (const Expectation& e : expectations) {
      if (line.find(e.key) != std::string::npos) expectation = &e;
    }
    ASSERT_NE(nullptr, expectation) << "an example this test does not know: " << line;
    ++ran;
    const std::string command = Adapt(" " + line);
    std::string out;
    // An answer of the analysis comes with a frame: the reading lines may ask again.
    EXPECT_TRUE(WaitUntil(20, [&] {
      return Shell(command, &out) == 0 && out.find(expectation->holds) != std::string::npos;
    })) << line << "\n" << out.substr(0, 400);
    if (expectation->after) {
      EXPECT_TRUE(WaitUntil(20, expectation->after)) << line;
    }
  }
  EXPECT_EQ(expectations.size(), ran);
  EXPECT_EQ("UNKNOWN", Get("nosuchword"));

  // The channel's first POST reaches the README's receiver after a minute of device time.
  ASSERT_NE(nullptr, receiver) << "no receiver line";
  EXPECT_TRUE(WaitUntil(90, [&] {
    return ReadAll(base_ + "/push.jsonl").find("\"path\": \"/status\"") != std::string::npos;
  })) << ReadAll(base_ + "/push.jsonl");

  // Four hours of the device's clock after the change of "AdvanceLogDurationHrs", the level is 1 again: the frame
  // clock is set 5 hours ahead, and the once-a-minute check sees it.
  const std::string utc = Get("getutctime");
  std::tm now{};
  ASSERT_EQ(6, std::sscanf(utc.c_str(), "<UTCTime><Date>%d/%d/%d</Date><Time>%d:%d:%d", &now.tm_year, &now.tm_mon,
                           &now.tm_mday, &now.tm_hour, &now.tm_min, &now.tm_sec))
      << utc;
  now.tm_year -= 1900;
  now.tm_mon -= 1;
  const time_t later = timegm(&now) + 5 * 3600;
  std::tm ahead{};
  gmtime_r(&later, &ahead);
  char query[64];
  std::strftime(query, sizeof query, "setutctime?Date=%Y/%m/%d&Time=%H:%M:%S", &ahead);
  std::string set;
  Shell("curl -s 'http://127.0.0.1:" + std::to_string(httpPort_) + "/" + query + "'", &set);
  EXPECT_EQ("OK", set);
  EXPECT_TRUE(WaitUntil(90, [&] { return Get("getconfig").find("Var=\"logLevel\" Val=\"1\"") != std::string::npos; }));

  // kill -TERM: the ordered stop.
  program_->Signal(SIGTERM);
  EXPECT_EQ(0, program_->WaitExit(60)) << program_->Output();
  EXPECT_NE(std::string::npos, LogText().find("End of Application"));
}

// Every message of "Messages and their answers" exactly as written, in order, on a fresh demo layout (its archive
// included), only the ports the test's own: over XML-over-TCP each block's message from a client named "me", every
// answer shown matched (and no other answer to "me"); over HTTP each block's command lines run by bash once, in
// order, each as soon as the one before has printed (as a script runs them), what they print matched. A restore
// ends the program, which is started again as the demo does: the zone the XML-over-TCP blocks set is gone, as the
// README says. Beside them: vnxcat prints the backup notifications as "The demo" shows them, and "getlogfilelist"
// lists the files oldest first, each stopping at its last record on the device's clock.
TEST_F(UserDocuments, ReadmeMessagesGetTheAnswersShown) {
  const std::string readme = ReadAll(kSource + "/README.md");
  const std::string section = Section(readme, "## Messages and their answers");
  ASSERT_FALSE(section.empty()) << "no \"Messages and their answers\" in the README";
  const std::vector<std::vector<std::string>> xmlBlocks = CodeBlocks(Section(section, "### Over XML-over-TCP"));
  const std::vector<std::vector<std::string>> httpBlocks = CodeBlocks(Section(section, "### Over HTTP"));
  ASSERT_GE(xmlBlocks.size(), 10u);
  ASSERT_GE(httpBlocks.size(), 5u);
  auto adapt = [&](std::string text) {
    ReplaceAll(&text, "127.0.0.1:8080", "127.0.0.1:" + std::to_string(httpPort_));
    return text;
  };
  std::vector<std::string> madeArchives;  // as the device named them, in the order made
  auto noteArchive = [&](const std::string& text) {
    std::unique_ptr<IXML_Node> message(ImportXMLNode(text.c_str()));
    if (ElementOf(text) != "BackUpNotification" || AttributeOf(message.get(), "Action") != "Create") return;
    const std::string path = AttributeOf(message.get(), "FileName");
    madeArchives.push_back(path.substr(path.rfind('/') + 1));
  };

  // The demo's layout, with the archive it holds from its start.
  httpPort_ = FreeProgramPort();
  ASSERT_GT(httpPort_, 0);
  ASSERT_EQ(0, RunToEnd({"/bin/bash", kSource + "/scripts/demo-root.sh", root_, CURBWARDEN_SCENEGEN,
                         kSource + "/tests/fixtures/scenes/demo_stop.scene", std::to_string(port_), "4x", "frame",
                         std::to_string(httpPort_), "0", CURBWARDEN_LAYOUTBACKUP},
                        app_test::kSceneCache, base_ + "/layout.out"))
      << ReadAll(base_ + "/layout.out");
  const std::string manual = root_ + "/usr/local/packages/curbwarden/Workdir/BackUp/Manual/";
  const std::string demoArchive = "BACKUP_ORBITANE_KWX_1.0.1-1_Manual_20240501_080130.tar.gz";
  ASSERT_EQ(0, access((manual + demoArchive).c_str(), F_OK));
  // A file of an earlier day, to be listed first.
  const std::string logs = root_ + "/usr/local/packages/curbwarden/Workdir/Logs";
  ASSERT_EQ(0, RunToEnd({"/bin/mkdir", "-p", logs}, "", "/dev/null"));
  std::ofstream(logs + "/2020_01_01_01.csv")
      << "DateTimeUtc;DateTimeLocal;UpTime;SourceFile;Level;Product;Actor;Equipment;Computer;CameraId;LaneId;Module;"
         "Type;Code;FreeText\n2020/01/01 10:00:00.000;a\n2020/01/01 11:30:00.250;b\n";
  const std::string vnxcat = BuildFolder() + "/tools/vnxcat/vnxcat 127.0.0.1 " + std::to_string(port_) + " demo > ";
  VnxClient me;
  std::unique_ptr<Background> watcher;
  auto start = [&](int run) {
    program_ = std::make_unique<Program>(root_);
    ASSERT_TRUE(WaitUntil(90, [&] { return me.Connect("127.0.0.1", port_); })) << program_->Output();
    ASSERT_TRUE(WaitUntil(30, [&] { return Get("getprotocolversion") == "V2.1R2E3"; })) << program_->Output();
    watcher.reset();
    watcher = std::make_unique<Background>(vnxcat + "vnxcat" + std::to_string(run) + ".out", base_);
  };
  ASSERT_NO_FATAL_FAILURE(start(1));

  // Over XML-over-TCP.
  for (const std::vector<std::string>& block : xmlBlocks) {
    const std::string first = block.front();
    if (first.find("<RestoreBackUp ") != std::string::npos) {
      // Before the program ends: the log files, oldest first, each from its first to its last record.
      const std::string list = Get("getlogfilelist");
      static const std::regex kFile(
          "<FileName>([^<]*)</FileName><StartDateTimeUtc>([^<]*)</StartDateTimeUtc>"
          "<StopDateTimeUtc>([^<]*)</StopDateTimeUtc>");
      std::vector<std::string> names;
      std::string lastStop;
      for (std::sregex_iterator m(list.begin(), list.end(), kFile), end; m != end; ++m) {
        names.push_back((*m)[1]);
        EXPECT_LE((*m)[2].str(), (*m)[3].str()) << list;
        lastStop = (*m)[3];
      }
      ASSERT_GE(names.size(), 2u) << list;
      EXPECT_EQ("2020_01_01_01.csv", names.front()) << list;
      EXPECT_NE(std::string::npos, list.find("<StopDateTimeUtc>2020-01-01T11:30:00.250Z</StopDateTimeUtc>")) << list;
      EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << list;
      // The current file stops at a record of its own (its last when listed), on the device's clock, which runs
      // ahead of the file's modification time.
      ASSERT_EQ(24u, lastStop.size()) << list;
      std::string stamp = lastStop.substr(0, 23);
      stamp[4] = stamp[7] = '/';
      stamp[10] = ' ';
      EXPECT_NE(std::string::npos, ReadAll(logs + "/" + names.back()).find("\n" + stamp + ";")) << list;
    }
    std::vector<std::string> answers;
    for (const std::string& line : block) {
      if (line.rfind("<VNX source=\"me\"", 0) == 0) {
        ASSERT_TRUE(answers.empty()) << "a message after an answer: " << line;
        ASSERT_TRUE(me.Send(line)) << me.Error();
      } else {
        answers.push_back(line);
      }
    }
    for (const std::string& shown : answers) {
      // The element's name as written ("..." makes the shown text no XML).
      std::smatch named;
      ASSERT_TRUE(std::regex_search(shown, named, std::regex("^<VNX[^>]*><(\\w+)"))) << "no answer: " << shown;
      const std::string element = named[1];
      // An answer to the sender alone, or one to every client (a status change is both).
      const bool directed = shown.find(" dest=\"me\"") != std::string::npos;
      std::string text;
      const bool came = WaitUntil(60, [&] {
        if (!me.Receive(&text, 100)) return false;
        if (ElementOf(text) == element && (text.find(" dest=\"me\"") != std::string::npos) == directed) return true;
        // Only what goes to every client may come between.
        EXPECT_EQ(std::string::npos, text.find(" dest=\"me\"")) << "not shown after " << first << ": " << text;
        return false;
      });
      ASSERT_TRUE(came) << "no " << element << " after " << first;
      noteArchive(text);
      EXPECT_TRUE(MatchesShown(text, shown)) << first << "\nshown: " << shown << "\ngot:   " << text;
    }
  }
  // The restore ended the program to start again with its files: started again, as the demo does.
  ASSERT_EQ(0, program_->WaitExit(120)) << program_->Output();
  EXPECT_NE(std::string::npos, LogText().find("Due to BackUpOperationState Completed"));
  ASSERT_EQ(1u, madeArchives.size());
  me.Close();
  ASSERT_NO_FATAL_FAILURE(start(2));
  ASSERT_TRUE(me.Send("<VNX source=\"me\"><ReqAnaEnum /></VNX>"));
  // The start forgot the zone a client set: the device's local times are UTC again.
  EXPECT_EQ("<TimeZoneOffset><STOffsetMn>0</STOffsetMn></TimeZoneOffset>", Get("gettimezone"));

  // Over HTTP: the notifications tell the names of the archives made meanwhile.
  auto observe = [&] {
    std::string text;
    while (me.Receive(&text, 0)) noteArchive(text);
  };
  static const std::regex kCommandLine(R"(^(curl |for |\w+=\$\())");
  for (const std::vector<std::string>& block : httpBlocks) {
    std::string commands;
    std::string shown;
    for (const std::string& line : block) {
      if (std::regex_search(line, kCommandLine)) {
        ASSERT_TRUE(shown.empty()) << "a command after what the one before printed: " << line;
        commands += line + "\n";
      } else {
        shown += (shown.empty() ? "" : "\n") + line;
      }
    }
    ASSERT_FALSE(commands.empty());
    // Once, as a script runs it, as soon as the block before has printed its answer.
    observe();
    std::string out;
    const bool matched = Shell(adapt(commands), &out) == 0 && MatchesShown(out, shown);
    EXPECT_TRUE(matched) << commands << "shown: " << shown << "\ngot:   " << out.substr(0, 2000);
    if (commands.find("CommandType=\\\"DeleteFile\\\"") != std::string::npos && shown == "OK") {
      // The name taken from the list was the newest, the archive just made: that one goes, the others stay.
      EXPECT_TRUE(WaitUntil(30, [&] {
        observe();
        return madeArchives.size() == 2 && access((manual + madeArchives[1]).c_str(), F_OK) != 0;
      })) << madeArchives.size();
      EXPECT_EQ(0, access((manual + madeArchives[0]).c_str(), F_OK));
      EXPECT_EQ(0, access((manual + demoArchive).c_str(), F_OK));
    }
  }
  EXPECT_EQ(2u, madeArchives.size());
  EXPECT_EQ(0, program_->WaitExit(120)) << program_->Output();
  // Both restores ended the program to start again.
  const std::string log = LogText();
  const std::string reason = "Due to BackUpOperationState Completed";
  size_t ends = 0;
  for (size_t at = log.find(reason); at != std::string::npos; at = log.find(reason, at + 1)) ++ends;
  EXPECT_EQ(2u, ends);

  // vnxcat's lines for the backups, as "The demo" shows them.
  watcher.reset();
  const std::string printed = ReadAll(base_ + "/vnxcat1.out") + ReadAll(base_ + "/vnxcat2.out");
  size_t shownLines = 0;
  for (const std::string& line : CodeLines(Section(readme, "## The demo"))) {
    if (line.find("BackUpNotification") == std::string::npos) continue;
    ++shownLines;
    bool found = false;
    std::istringstream lines(printed);
    for (std::string got; std::getline(lines, got) && !found;) found = MatchesShown(got, line);
    EXPECT_TRUE(found) << line << "\nin:\n" << printed;
  }
  EXPECT_EQ(2u, shownLines);
}

// The README's command that starts the program again on the demo's root with its settings kept, run as written from
// the top of a tree laid out as the demo's (the root relative to it): the program enters its package folder at start,
// and still listens on the demo's ports and keeps its files in the demo's root, not a tree inside the package folder.
TEST_F(UserDocuments, ReadmeCommandWithARelativeRootRunsOnTheDemoRoot) {
  const std::string readme = ReadAll(kSource + "/README.md");
  std::string command;
  for (const std::string& line : CodeLines(readme)) {
    if (line.rfind("CURBWARDEN_ROOT=build/demo-root ", 0) == 0) command = line;
  }
  ASSERT_FALSE(command.empty()) << "no start line with the demo's root in the README";
  const std::string tree = base_ + "/tree";
  root_ = tree + "/build/demo-root";
  ASSERT_EQ(0, RunToEnd({"/bin/mkdir", "-p", tree + "/build"}, "", "/dev/null"));
  ASSERT_EQ(0, symlink(BuildFolder().c_str(), (tree + "/build/release").c_str()));
  httpPort_ = FreeProgramPort();
  ASSERT_GT(httpPort_, 0);
  LayOut("4x", httpPort_);

  const pid_t shell = fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    setpgid(0, 0);
    if (chdir(tree.c_str()) != 0) _exit(126);
    execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(shell, shell);
  const std::string output = root_ + "/curbwarden.out";
  VnxClient client;
  EXPECT_TRUE(WaitUntil(90, [&] { return client.Connect("127.0.0.1", port_); })) << ReadAll(output);
  EXPECT_EQ("UNKNOWN", Get("nosuchword")) << ReadAll(output);
  const std::string package = root_ + "/usr/local/packages/curbwarden";
  EXPECT_NE(std::string::npos, LogText().find("Starting HTTP service")) << ReadAll(output);
  EXPECT_NE(0, access((package + "/build").c_str(), F_OK)) << "a root made inside the package folder";

  // Ctrl-C: the ordered stop.
  kill(-shell, SIGINT);
  int status = -1;
  if (!WaitUntil(60, [&] { return waitpid(shell, &status, WNOHANG) == shell; })) {
    kill(-shell, SIGKILL);
    waitpid(shell, &status, 0);
    ADD_FAILURE() << "Ctrl-C did not stop the program";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadAll(output);
  EXPECT_NE(std::string::npos, LogText().find("End of Application"));
}

}  // namespace
