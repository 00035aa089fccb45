// File, shell and restore commands of the built program over XML-over-TCP, on the demo layout: what a start keeps
// (the camera id, unfinished uploads), the order of file lists in each protocol (the backups newest first in both),
// what a delete of what is no archive and an HTTP command that cannot be carried out answer, the answer to a refused
// shell command, an upload of no parts, uploads that are refused or finished leaving no parts, and a
// software update or a backup that would expand past its bound refused with nothing of it left, a file put
// into the install folder of the demo's layout stored, one host holding every upload name leaving room for
// another's file, and another host's refused part leaving a holder's upload joinable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../http/HttpTestSupport.h"
#include "AppProcess.h"
#include "ProgramProbe.h"
#include "core/BackupService.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/SystemDateTime.h"
#include "messaging/VnxDateTime.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::ReadAll;
using app_test::RunToEnd;

using app_test::kDeviceName;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string Encode(const std::string& bytes) {
  char* text = Base64::Encode(bytes.data(), bytes.size(), nullptr);
  std::string copy = text != nullptr ? text : "";
  delete[] text;
  return copy;
}

class FileCommandsEndToEnd : public app_test::DemoRootTest {
 protected:
  // Starts the program on a root laid out before.
  void Start() {
    package_ = root_ + "/usr/local/packages/curbwarden";
    program_ = std::make_unique<Program>(root_);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit && program_->Running() && !client_.Connect("127.0.0.1", port_)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(program_->Running()) << program_->Output();
    head_ = "<VNX source=\"e2e\" dest=\"" + kDeviceName + "\">";
  }
  // Sends one command; the first element of the next message that answers with that name, or null.
  std::unique_ptr<IXML_Node> Ask(const std::string& command, const std::string& answer, int seconds = 30) {
    if (!client_.Send(head_ + command + "</VNX>")) return nullptr;
    return Next(answer, seconds);
  }
  std::unique_ptr<IXML_Node> Next(const std::string& answer, int seconds) {
    return app_test::AwaitVnxMessage(
        client_, [&](IXML_Node* m) { return m->GetNbChilds() > 0 && answer == m->GetChild(0)->GetNameRef(); },
        seconds);
  }
  static std::string Attribute(const std::unique_ptr<IXML_Node>& message, const char* name) {
    const char* value = message ? message->GetChild(0)->GetAttributeStringRef(name) : nullptr;
    return value != nullptr ? value : "<none>";
  }
  // The gzip of count MiB of zeros, as count copies of one compressed MiB (a multi-member stream).
  std::string ZerosGzip(int count) {
    const std::string zeros = base_ + "/zeros";
    std::ofstream(zeros, std::ios::binary) << std::string(1u << 20, '\0');
    EXPECT_EQ(0, RunToEnd({"/bin/gzip", "-c", zeros}, "", zeros + ".gz"));
    const std::string one = ReadAll(zeros + ".gz");
    std::string all;
    for (int k = 0; k < count; ++k) all += one;
    return all;
  }

  std::unique_ptr<Program> program_;
  VnxClient client_;
  std::string head_;
  std::string package_;
};

// The kinds of a "FileList" answer in the order listed, each run of one kind once.
std::vector<std::string> KindsListed(IXML_Node* fileList) {
  std::vector<std::string> kinds;
  IXML_Node* entries = fileList != nullptr ? fileList->GetChildByName("List") : nullptr;
  for (int i = 0; entries != nullptr && i < entries->GetNbChilds(); ++i) {
    char* type = entries->GetChild(i)->GetChildByName("Type")->GetText();
    if (kinds.empty() || kinds.back() != type) kinds.push_back(type);
    DeleteXMLBuffer(type);
  }
  return kinds;
}

// The names of the backup archives a "FileList" answer lists, in its order.
std::vector<std::string> BackupsListed(IXML_Node* fileList) {
  std::vector<std::string> names;
  IXML_Node* entries = fileList != nullptr ? fileList->GetChildByName("List") : nullptr;
  for (int i = 0; entries != nullptr && i < entries->GetNbChilds(); ++i) {
    IXML_Node* type = entries->GetChild(i)->GetChildByName("Type");
    IXML_Node* name = entries->GetChild(i)->GetChildByName("FileName");
    if (type == nullptr || name == nullptr) continue;
    char* kind = type->GetText();
    char* text = name->GetText();
    if (kind != nullptr && std::string(kind) == "BACKUP" && text != nullptr) names.push_back(text);
    DeleteXMLBuffer(kind);
    DeleteXMLBuffer(text);
  }
  return names;
}

// The body of an HTTP answer ("" when it has none).
std::string HttpBody(const std::string& reply) {
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

std::string PostCommands(int port, const std::string& body) {
  return HttpBody(Exchange(port, "POST /Commands HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\n\r\n" + body));
}

// One start for what the start itself must keep (the camera id, the parts of unfinished uploads) and for the
// answers of the file commands.
TEST_F(FileCommandsEndToEnd, AStartKeepsCameraIdAndLeftPartsAndEachProtocolListsFilesInItsOwnOrder) {
  // One file of each kind that has none on the demo layout.
  LayOut("consumed", 0);
  const std::string package = root_ + "/usr/local/packages/curbwarden";
  const std::string parts = root_ + "/var/tmp";
  RunToEnd({"/bin/mkdir", "-p", package + "/Workdir/BackUp/Manual", package + "/Workdir/DbgBugReport",
            package + "/Workdir/Temp", parts},
           "", "/dev/null");
  std::ofstream(package + "/Workdir/BackUp/Manual/BACKUP_listed.tar.gz") << "x";
  std::ofstream(package + "/Workdir/DbgBugReport/report.tar.gz") << "x";
  // The camera id a previous run kept; the stored mask names another, which only a message may bring.
  const std::string cameraId = package + "/Workdir/Temp/cameraid";
  std::ofstream(cameraId) << "12";
  for (const char* mask : {"/masque.xml", "/masque.ok.xml"}) {
    const std::string path = package + "/localdata/" + kDeviceName + mask;
    std::string text = ReadAll(path);
    ASSERT_EQ(text.rfind("<Mask>", 0), 0u) << text.substr(0, 40);
    std::ofstream(path) << "<Mask CameraId=\"7\">" << text.substr(6);
  }
  // Uploads a previous run left unfinished, one name short of the bound of 8, and a part cut while written.
  for (int i = 0; i < 7; ++i) std::ofstream(parts + "/left" + std::to_string(i) + ".bin.0000") << "abc";
  std::ofstream(parts + "/keep.bin.0000") << "abc";
  std::ofstream(parts + "/keep.bin.0001.temp") << "d";
  Start();
  ASSERT_FALSE(HasFatalFailure());
  const int httpPort = WaitForHttpPort(*program_);
  ASSERT_GT(httpPort, 0) << program_->Output();

  // The start leaves the camera id alone: its records carry the one kept (the CameraId column). The file itself
  // may already hold the stored mask's, once the running analysis has told its mask.
  const std::string log = LogText();
  const size_t started = log.find("Starting HTTP service with PID=");
  ASSERT_NE(started, std::string::npos);
  const size_t lineStart = log.rfind('\n', started) + 1;
  std::vector<std::string> fields;
  std::istringstream line(log.substr(lineStart, started - lineStart));
  for (std::string field; std::getline(line, field, ';');) fields.push_back(field);
  ASSERT_GT(fields.size(), 9u) << log.substr(lineStart, started - lineStart);
  EXPECT_EQ(fields[9], "12") << "the start leaves the camera id alone";
  const std::string kept = ReadAll(cameraId);
  EXPECT_TRUE(kept == "12" || kept == "7") << kept;

  // The parts left count and are nobody's: the left upload can be finished, and a new name past the bound of 8
  // takes the room of a left one (the first by name of those left at once) rather than being refused.
  EXPECT_FALSE(Exists(parts + "/keep.bin.0001.temp"));
  std::unique_ptr<IXML_Node> received =
      Ask("<PutFile name=\"keep.bin\" num=\"1\" total=\"2\" filetype=\"BACKUP\">ZGVm</PutFile>", "RcvFile");
  EXPECT_EQ(Attribute(received, "num"), "1") << program_->Output();
  const std::string upload = package + "/Workdir/BackUp/Upload";
  EXPECT_EQ(ReadAll(upload + "/keep.bin"), "abcdef");
  received = Ask("<PutFile name=\"new.bin\" num=\"0\" total=\"2\" filetype=\"BACKUP\">YWJj</PutFile>", "RcvFile");
  EXPECT_EQ(Attribute(received, "num"), "0");
  EXPECT_TRUE(Exists(parts + "/left0.bin.0000"));
  received = Ask("<PutFile name=\"more.bin\" num=\"0\" total=\"2\" filetype=\"BACKUP\">YWJj</PutFile>", "RcvFile");
  EXPECT_EQ(Attribute(received, "num"), "0");
  EXPECT_FALSE(Exists(parts + "/left0.bin.0000"));
  EXPECT_TRUE(Exists(parts + "/left1.bin.0000"));

  // A file of no parts: an empty target.
  received = Ask("<PutFile name=\"empty.bin\" num=\"-1\" total=\"0\" filetype=\"BACKUP\">YWJj</PutFile>", "RcvFile");
  EXPECT_EQ(Attribute(received, "num"), "-1");
  EXPECT_EQ(Attribute(received, "error"), "<none>");
  struct stat status;
  EXPECT_EQ(stat((upload + "/empty.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);

  // XML-over-TCP lists backups before masks, HTTP masks before backups.
  std::unique_ptr<IXML_Node> list = Ask("<GetFileList />", "FileList");
  ASSERT_TRUE(list) << program_->Output();
  EXPECT_EQ(KindsListed(list->GetChild(0)),
            (std::vector<std::string>{"LOG", "LEGALNOTICE", "CONFIG", "BACKUP", "MASK", "BUGREPORT"}));
  const std::string reply = Exchange(httpPort, "GET /getfilelist HTTP/1.0\r\n\r\n");
  const size_t body = reply.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << reply;
  std::unique_ptr<IXML_Node> httpList(ImportXMLNode(reply.c_str() + body + 4));
  ASSERT_TRUE(httpList) << reply;
  EXPECT_EQ(KindsListed(httpList.get()),
            (std::vector<std::string>{"LOG", "LEGALNOTICE", "CONFIG", "MASK", "BACKUP", "BUGREPORT"}));

  // The analysis's answer with its configuration brings the camera id of the mask.
  ASSERT_TRUE(client_.Send(head_ + "<ReqConfig /></VNX>"));
  EXPECT_TRUE(Next("Mask", 30)) << program_->Output();
  EXPECT_TRUE(app_test::WaitUntil(10, [&] { return ReadAll(cameraId) == "7"; })) << ReadAll(cameraId);

  // Outside the fixed table: nothing runs, and the client is answered with no line.
  std::unique_ptr<IXML_Node> answer = Ask("<Cmd command=\"id; touch " + base_ + "/ran\" />", "RetCmd");
  ASSERT_TRUE(answer) << program_->Output();
  EXPECT_EQ(Attribute(answer, "nbLines"), "0");
  EXPECT_EQ(Attribute(answer, "line0"), "<none>");
  EXPECT_FALSE(Exists(base_ + "/ran"));
  EXPECT_TRUE(program_->Running());
}

// One host holding every upload name (a part of each of 8 files, one of them fed again) leaves room for another: a
// file of another host completes, the first host's least recently fed upload giving way, told in its lines, and
// that host's next part of it is refused so that it sends the file again. Before, every other host's "PutFile" was
// refused for as long as the first host fed its uploads. 127.0.0.2 stands for the first host.
TEST_F(FileCommandsEndToEnd, OneHostHoldingEveryUploadNameLeavesRoomForAnotherHostsFile) {
  LayOut("consumed", 0);
  Start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string parts = root_ + "/var/tmp";
  const int holder = app_test::ConnectFrom("127.0.0.2", port_);
  ASSERT_GE(holder, 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Sends a part of file hN from the first host; its "RcvFile" answer.
  auto hold = [&](int file, int num) {
    const std::string name = "h" + std::to_string(file) + ".bin";
    std::string frame;
    EXPECT_TRUE(app_test::SendAllBytes(
        holder, app_test::VnxFrameOf("<VNX source=\"holder\" dest=\"" + kDeviceName + "\"><PutFile name=\"" + name +
                                     "\" num=\"" + std::to_string(num) +
                                     "\" total=\"2\" filetype=\"BACKUP\">YWJj</PutFile></VNX>")));
    EXPECT_TRUE(app_test::ReadUntil(holder, "name=\"" + name + "\"", limit, &frame)) << program_->Output();
    return frame;
  };
  for (int file = 0; file < 8; ++file) EXPECT_NE(hold(file, 0).find("num=\"0\""), std::string::npos) << file;
  EXPECT_NE(hold(0, 0).find("num=\"0\""), std::string::npos);  // h1.bin is now the one fed least recently

  std::unique_ptr<IXML_Node> received =
      Ask("<PutFile name=\"new.bin\" num=\"0\" total=\"2\" filetype=\"BACKUP\">YWJj</PutFile>", "RcvFile");
  EXPECT_EQ(Attribute(received, "num"), "0") << program_->Output();
  received = Ask("<PutFile name=\"new.bin\" num=\"1\" total=\"2\" filetype=\"BACKUP\">ZGVm</PutFile>", "RcvFile");
  EXPECT_EQ(Attribute(received, "num"), "1");
  EXPECT_EQ(ReadAll(package_ + "/Workdir/BackUp/Upload/new.bin"), "abcdef");
  EXPECT_FALSE(Exists(parts + "/h1.bin.0000"));
  for (int file : {0, 2, 7}) EXPECT_TRUE(Exists(parts + "/h" + std::to_string(file) + ".bin.0000")) << file;
  EXPECT_TRUE(app_test::WaitUntil(10, [&] {
    return LogText().find("PutFile h1.bin gave way to a transfer of 127.0.0.1") != std::string::npos;
  }));

  const std::string told = hold(1, 1);
  EXPECT_NE(told.find("num=\"-1\""), std::string::npos) << told;
  EXPECT_NE(told.find("error=\"Too many transfers\""), std::string::npos) << told;
  close(holder);
  EXPECT_TRUE(program_->Running());
}

// A part another host sends under a name a holder is uploading, refused (past the bound of a part, or numbered past
// the file's parts), changes nothing of the holder's file: the holder's next part is stored and the file joins
// whole. Before, the refusal deleted every part the holder had stored, untold, and its next part was acknowledged
// and began a file that could never be joined. 127.0.0.2 stands for the holder, 127.0.0.1 for the other host.
TEST_F(FileCommandsEndToEnd, AnotherHostsRefusedPartLeavesAHoldersUploadJoinable) {
  LayOut("consumed", 0);
  Start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string parts = root_ + "/var/tmp";
  const std::string upload = package_ + "/Workdir/BackUp/Upload";
  const int holder = app_test::ConnectFrom("127.0.0.2", port_);
  ASSERT_GE(holder, 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Sends a part from the holder; its "RcvFile" answer.
  auto hold = [&](const std::string& name, int num, const std::string& text) {
    std::string frame;
    EXPECT_TRUE(app_test::SendAllBytes(
        holder, app_test::VnxFrameOf("<VNX source=\"holder\" dest=\"" + kDeviceName + "\"><PutFile name=\"" + name +
                                     "\" num=\"" + std::to_string(num) + "\" total=\"2\" filetype=\"BACKUP\">" + text +
                                     "</PutFile></VNX>")));
    EXPECT_TRUE(app_test::ReadUntil(holder, "name=\"" + name + "\"", limit, &frame)) << program_->Output();
    return frame;
  };
  struct Case {
    const char* why;
    std::string attributes;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"past the bound of a part", "num=\"1\" total=\"2\"", std::string((4u << 20) / 3 * 4 + 8, 'A'), "Bad part"},
      {"numbered past the file's parts", "num=\"2\" total=\"2\"", "ZGVm", "Refused"},
  };
  int file = 0;
  for (const Case& c : cases) {
    const std::string name = "held" + std::to_string(file++) + ".bin";
    EXPECT_NE(hold(name, 0, "YWJj").find("num=\"0\""), std::string::npos) << c.why;
    std::unique_ptr<IXML_Node> received =
        Ask("<PutFile name=\"" + name + "\" " + c.attributes + " filetype=\"BACKUP\">" + c.text + "</PutFile>",
            "RcvFile");
    EXPECT_EQ(Attribute(received, "num"), "-1") << c.why;
    EXPECT_EQ(Attribute(received, "error"), c.error) << c.why;
    EXPECT_TRUE(Exists(parts + "/" + name + ".0000")) << c.why;
    EXPECT_NE(hold(name, 1, "ZGVm").find("num=\"1\""), std::string::npos) << c.why;
    EXPECT_EQ(ReadAll(upload + "/" + name), "abcdef") << c.why;
    EXPECT_FALSE(Exists(parts + "/" + name + ".0000")) << c.why;
  }
  close(holder);
  EXPECT_TRUE(program_->Running());
}

TEST_F(FileCommandsEndToEnd, RefusedUploadsUpdatesAndRestoresLeaveNothingAndSaySo) {
  LayOut("consumed");
  // A backup that would restore (its manifest holds the identity and lists no file; the restore forces the
  // comparisons) but carries 65 MiB of zeros that pack into a few kilobytes.
  const std::string scratch = base_ + "/scratch";
  RunToEnd({"/bin/mkdir", "-p", scratch + "/BACKUP_bomb/Config"}, "", "/dev/null");
  std::string identity;
  for (const char* name : {"Hardware", "Product", "Version", "DeviceId"}) {
    identity += std::string("<BackUpProperty><Name>") + name + "</Name><Type>String</Type><Value>x</Value>" +
                "</BackUpProperty>";
  }
  std::ofstream(scratch + "/BACKUP_bomb/backup.xml")
      << "<Backup><BackUpIdentification><PropertyList>" << identity << "</PropertyList></BackUpIdentification>"
      << "<BackupContent><FileList></FileList></BackupContent></Backup>";
  std::ofstream(scratch + "/BACKUP_bomb/Config/zeros.xml") << "";
  ASSERT_EQ(0, truncate((scratch + "/BACKUP_bomb/Config/zeros.xml").c_str(), 65 << 20));
  const std::string manual = root_ + "/usr/local/packages/curbwarden/Workdir/BackUp/Manual";
  // The demo's layout has the camera's install folder, as a camera has it.
  const std::string install = root_ + "/nand/Vantrel/Bin";
  ASSERT_TRUE(Exists(install));
  RunToEnd({"/bin/mkdir", "-p", manual}, "", "/dev/null");
  ASSERT_EQ(0, RunToEnd({"/bin/tar", "-czf", manual + "/BACKUP_bomb.tar.gz", "-C", scratch, "BACKUP_bomb"}, "",
                        base_ + "/tar.out"));
  Start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string upload = package_ + "/Workdir/BackUp/Upload";
  const std::string parts = root_ + "/var/tmp";

  // A part outside its transfer is refused with num -1, and the transfer's stored part goes with it.
  std::unique_ptr<IXML_Node> received =
      Ask("<PutFile name=\"f.bin\" num=\"0\" total=\"3\" filetype=\"BACKUP\">YWJj</PutFile>", "RcvFile");
  EXPECT_EQ(Attribute(received, "num"), "0") << program_->Output();
  EXPECT_TRUE(Exists(parts + "/f.bin.0000"));
  received = Ask("<PutFile name=\"f.bin\" num=\"5\" total=\"3\" filetype=\"BACKUP\">YWJj</PutFile>", "RcvFile");
  EXPECT_EQ(Attribute(received, "num"), "-1");
  EXPECT_EQ(Attribute(received, "error"), "Refused");
  EXPECT_FALSE(Exists(parts + "/f.bin.0000"));
  // A finished transfer leaves its file and no part.
  for (const char* part : {"0", "1"}) {
    received = Ask(std::string("<PutFile name=\"g.bin\" num=\"") + part + "\" total=\"2\" filetype=\"BACKUP\">YWJj" +
                       "</PutFile>",
                   "RcvFile");
    EXPECT_EQ(Attribute(received, "num"), part);
  }
  EXPECT_EQ(ReadAll(upload + "/g.bin"), "abcabc");
  EXPECT_FALSE(Exists(parts + "/g.bin.0000"));
  EXPECT_FALSE(Exists(parts + "/g.bin.0001"));

  // A file put into the install folder is stored there.
  received = Ask("<PutFile name=\"note.txt\" num=\"0\" total=\"1\" location=\"" + install + "\">YWJj</PutFile>",
                 "RcvFile");
  EXPECT_EQ(Attribute(received, "num"), "0") << program_->Output();
  EXPECT_EQ(ReadAll(install + "/note.txt"), "abc");

  // A 148 KB update that would become a 130 MiB program.
  received = Ask("<PutFile name=\"up.gz\" num=\"0\" total=\"1\" location=\"" + install +
                     "\" goal=\"Update Software\">" + Encode(ZerosGzip(130)) + "</PutFile>",
                 "RcvFile", 60);
  EXPECT_EQ(Attribute(received, "num"), "-1") << program_->Output();
  EXPECT_EQ(Attribute(received, "error"), "Program too large");
  for (const char* left : {"/main", "/main.new", "/up.gz"}) EXPECT_FALSE(Exists(install + left)) << left;
  EXPECT_FALSE(Exists(parts + "/up.gz.0000"));

  // The backup expands past its ceiling while it is read: the restore fails and nothing of it stays.
  std::unique_ptr<IXML_Node> notification;
  ASSERT_TRUE(client_.Send(head_ + "<RestoreBackUp FileName=\"BACKUP_bomb.tar.gz\" ForceHardware=\"true\" ForceProduct=\"true\" "
                                   "ForceVersion=\"true\" /></VNX>"));
  while ((notification = Next("BackUpNotification", 60)) && Attribute(notification, "Action") != "Restore") {
  }
  ASSERT_TRUE(notification) << program_->Output();
  EXPECT_EQ(Attribute(notification, "Status"), "ERROR");
  EXPECT_EQ(Attribute(notification, "Detail").find("Archive expands beyond"), 0u) << Attribute(notification, "Detail");
  EXPECT_FALSE(Exists(manual + "/BACKUP_bomb"));
  EXPECT_TRUE(Exists(manual + "/BACKUP_bomb.tar.gz"));

  ASSERT_TRUE(client_.Send("<VNX source=\"e2e\"><ReqAnaEnum /></VNX>"));
  EXPECT_TRUE(Next("AnaEnum", 30)) << "the program runs on";
  program_->Signal(SIGTERM);
  EXPECT_EQ(0, program_->WaitExit(60)) << program_->Output();
}

// Three backups, the device's clock set back an hour after the first, are listed by both protocols in one order, the
// newest first: the order the program made them in, which neither their names nor their file times give here. A
// delete of what is no archive (the manifest copy beside one) is answered "ERROR" to its client, deletes nothing and
// logs no deletion, and so does a delete of another type of file. Over HTTP, a delete or a restore of an archive that
// is not there is refused "NOK" with the reason in the log, and a delete of one that is there is taken "OK" and
// carried out; so is refused, doing nothing, a list the backups would refuse part of (a create past 16 KiB, a second
// create of the address while its first waits), a delete then a restore of one archive, and a delete for another
// camera. Before, both lists came in directory order, the copy's delete was logged as done and answered nothing (as
// was a delete of another type), and HTTP said "OK" to a delete and a restore that did nothing and to each of those
// lists.
TEST_F(FileCommandsEndToEnd, BackupsAreListedNewestFirstAndWhatCannotBeDoneIsSaid) {
  LayOut("consumed");
  Start();
  ASSERT_FALSE(HasFatalFailure());
  const int httpPort = WaitForHttpPort(*program_);
  ASSERT_GT(httpPort, 0) << program_->Output();
  const std::string manual = package_ + "/Workdir/BackUp/Manual";
  const auto make = [&](const std::string& description) {
    std::unique_ptr<IXML_Node> made =
        Ask("<CreateBackUp DescriptionBase64=\"" + Encode(description) + "\" />", "BackUpNotification", 60);
    EXPECT_EQ(Attribute(made, "Status"), "OK") << description << "\n" << program_->Output();
    const std::string path = Attribute(made, "FileName");
    return path.substr(path.rfind('/') + 1);
  };
  const std::string first = make("first");
  std::unique_ptr<IXML_Node> now = Ask("<ReqTime />", "Time");
  SystemDateTime when;
  ASSERT_TRUE(now && ParseVnxDateTime(now->GetChild(0)->GetAttributeStringRef("value"), &when));
  const time_t back = static_cast<time_t>(VnxDateTimeToEpochMs(when, false) / 1000 - 3600);
  struct tm fields;
  gmtime_r(&back, &fields);
  char value[32];
  std::strftime(value, sizeof value, "%Y/%m/%d %H:%M:%S", &fields);
  ASSERT_TRUE(Ask(std::string("<SetTime value=\"") + value + "\" />", "Time"));
  // Two more, one after the other: the second under the burst's second stop, the third an interval later.
  std::vector<std::string> more;
  for (const char* description : {"second", "third"}) {
    ASSERT_TRUE(client_.Send(head_ + "<CreateBackUp DescriptionBase64=\"" + Encode(description) + "\" /></VNX>"));
    std::unique_ptr<IXML_Node> made = Next("BackUpNotification", 240);
    ASSERT_EQ(Attribute(made, "Status"), "OK") << Attribute(made, "Detail") << "\n" << program_->Output();
    const std::string path = Attribute(made, "FileName");
    more.push_back(path.substr(path.rfind('/') + 1));
  }
  const std::string second = more[0];
  const std::string third = more[1];
  ASSERT_LT(second, first) << "the later names come first";
  ASSERT_LT(third, first);

  std::unique_ptr<IXML_Node> list = Ask("<GetFileList filetype=\"BACKUP\" />", "FileList");
  ASSERT_TRUE(list) << program_->Output();
  EXPECT_EQ(BackupsListed(list->GetChild(0)), (std::vector<std::string>{third, second, first}));
  std::unique_ptr<IXML_Node> httpList(
      ImportXMLNode(HttpBody(Exchange(httpPort, "GET /getfilelist?filetype=BACKUP HTTP/1.0\r\n\r\n")).c_str()));
  ASSERT_TRUE(httpList);
  EXPECT_EQ(BackupsListed(httpList.get()), (std::vector<std::string>{third, second, first}));

  // The manifest copy is a regular file of the folder, but no archive.
  const std::string copy = first + ".xml";
  ASSERT_TRUE(Exists(manual + "/" + copy));
  std::unique_ptr<IXML_Node> refused = Ask("<Commands><Command CommandType=\"DeleteFile\" filetype=\"BACKUP\" "
                                           "filename=\"" + copy + "\" /></Commands>",
                                           "BackUpNotification");
  EXPECT_EQ(Attribute(refused, "Action"), "Delete");
  EXPECT_EQ(Attribute(refused, "Status"), "ERROR");
  EXPECT_EQ(Attribute(refused, "Detail"), "No backup " + copy + " in Manual");
  EXPECT_TRUE(Exists(manual + "/" + copy));
  EXPECT_TRUE(Exists(manual + "/" + first));
  EXPECT_TRUE(app_test::WaitUntil(10, [&] { return LogText().find("Nothing deleted for FileName='" + copy) !=
                                                   std::string::npos; }))
      << LogText();
  EXPECT_EQ(LogText().find("FileName='" + copy + "' FileType="), std::string::npos) << "a deletion logged";

  // Any other type of file: nothing deleted, answered "ERROR" as every delete that does nothing.
  std::unique_ptr<IXML_Node> other = Ask("<Commands><Command CommandType=\"DeleteFile\" filetype=\"LOG\" "
                                         "filename=\"" + first + "\" /></Commands>",
                                         "BackUpNotification");
  EXPECT_EQ(Attribute(other, "Status"), "ERROR");
  EXPECT_EQ(Attribute(other, "Detail"), "FileType 'LOG' left alone: only backups are deleted");
  EXPECT_TRUE(Exists(manual + "/" + first));

  for (const std::string& command :
       {std::string("<Command CommandType=\"DeleteFile\" filetype=\"BACKUP\" filename=\"BACKUP_missing.tar.gz\" />"),
        std::string("<Command CommandType=\"RestoreBackUp\" FileName=\"BACKUP_missing.tar.gz\" />")}) {
    EXPECT_EQ(PostCommands(httpPort, "<Commands>" + command + "</Commands>"), "NOK") << command;
  }
  EXPECT_NE(LogText().find(": DeleteFile: No backup BACKUP_missing.tar.gz in Manual"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find(": RestoreBackUp: No backup BACKUP_missing.tar.gz in Manual"), std::string::npos);
  EXPECT_EQ(PostCommands(httpPort, "<Commands><Command CommandType=\"DeleteFile\" filetype=\"BACKUP\" filename=\"" +
                                       second + "\" /></Commands>"),
            "OK");
  EXPECT_TRUE(app_test::WaitUntil(10, [&] { return !Exists(manual + "/" + second); }));
  EXPECT_TRUE(Exists(manual + "/" + first));

  // Lists that would not run whole, each judged as it will run: "NOK", nothing of them done, the reason logged.
  const std::string create = "<Command CommandType=\"CreateBackUp\" DescriptionBase64=\"";
  const struct {
    std::string commands;
    std::string reason;
  } refusedLists[] = {
      {create + std::string(BackupService::kMaxRequestBytes + 1, 'A') + "\" />",
       "CreateBackUp: Backup request too large"},
      {create + Encode("one") + "\" />" + create + Encode("two") + "\" />",
       "CreateBackUp: Too many backup requests waiting"},
      {"<Command CommandType=\"DeleteFile\" filetype=\"BACKUP\" filename=\"" + first +
           "\" /><Command CommandType=\"RestoreBackUp\" FileName=\"" + first + "\" />",
       "RestoreBackUp: No backup " + first + " in Manual"},
      {"<Command CommandType=\"DeleteFile\" filetype=\"BACKUP\" filename=\"" + first + "\" CameraId=\"99\" />",
       "DeleteFile: CameraId parameter of '99' does not match Sensor CameraId of '"},
  };
  for (const auto& list : refusedLists) {
    EXPECT_EQ(PostCommands(httpPort, "<Commands>" + list.commands + "</Commands>"), "NOK") << list.reason;
    EXPECT_TRUE(app_test::WaitUntil(10, [&] { return LogText().find(": " + list.reason) != std::string::npos; }))
        << list.reason;
  }
  EXPECT_TRUE(Exists(manual + "/" + first));
  const std::string log = LogText();
  for (const char* type : {"CreateBackUp", "RestoreBackUp"}) {
    EXPECT_EQ(log.find(std::string("Executing GenericCommand Type='") + type), std::string::npos) << type;
  }
  EXPECT_EQ(log.find("GenericCommand Type='DeleteFile' CameraId='99'"), std::string::npos);
  program_->Signal(SIGTERM);
  EXPECT_EQ(0, program_->WaitExit(60)) << program_->Output();
}

}  // namespace
