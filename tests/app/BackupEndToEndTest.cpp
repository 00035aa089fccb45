// Backups of the built program on the demo layout against hostile clients: an archive crafted to make its reader
// loop, uploaded with "PutFile" into the backup upload folder, is refused at the next pass of the backup service,
// which goes on answering; a flood of "CreateBackUp" holds no memory and makes at most one backup after it; while
// one XML-over-TCP client and many HTTP threads ask for distinct backups without end, the analysis is stopped at
// most once, another client's requests are all taken and made and it hears none of their refusals; the
// temporaries a stopped restore left are gone at start; a restore asked while a backup is made replaces its
// files with the analysis stopped, which another client's "Start" meanwhile does not start; and so does a restore
// asked while the camera's stream is broken and will not open again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../http/HttpTestSupport.h"
#include "AppProcess.h"
#include "JpegSize.h"
#include "ProcessHoldings.h"
#include "app/AnalysisSize.h"
#include "TarBuilder.h"
#include "core/BackupIdentification.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/SystemDateTime.h"
#include "messaging/VnxDateTime.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::ReadAll;
using app_test::WaitUntil;

using app_test::kDeviceName;
constexpr int kFlood = 20000;
// Growth of the program's resident memory allowed across the flood of requests, beyond what an equal flood of
// ignored texts and one backup took: the few backups made meanwhile use up to 9 MiB more under the sanitizer.
// Queued one by one, the requests held about 20000 x 900 bytes, and kept the backup thread busy for days.
constexpr long kFloodGrowthBoundKb = 16 * 1024;

using Node = std::unique_ptr<IXML_Node, int (*)(IXML_Node*)>;

std::string Encode(const std::string& bytes) {
  char* text = Base64::Encode(bytes.data(), bytes.size(), nullptr);
  std::string copy = text != nullptr ? text : "";
  delete[] text;
  return copy;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

std::string Attribute(const Node& message, const char* name) {
  IXML_Node* first = message && message->GetNbChilds() > 0 ? message->GetChild(0) : nullptr;
  const char* value = first != nullptr ? first->GetAttributeStringRef(name) : nullptr;
  return value != nullptr ? value : "";
}

// The next message whose first element has that name, within the deadline; the others that come on the way are
// handed to seen. Null when none came.
Node Next(VnxClient* client, const std::string& kind, int seconds,
          const std::function<void(IXML_Node*)>& seen = nullptr) {
  std::unique_ptr<IXML_Node> message = app_test::AwaitVnxMessage(
      *client,
      [&](IXML_Node* m) {
        if (m->GetNbChilds() > 0 && kind == m->GetChild(0)->GetNameRef()) return true;
        if (seen && m->GetNbChilds() > 0) seen(m);
        return false;
      },
      seconds);
  return Node(message.release(), DeleteXMLNode);
}

class BackupEndToEnd : public app_test::DemoRootTest {
 protected:
  std::string Package() const { return root_ + "/usr/local/packages/curbwarden"; }
  std::string Head(const std::string& source) const {
    return "<VNX source=\"" + source + "\" dest=\"" + kDeviceName + "\">";
  }

  void SetUp() override {
    app_test::DemoRootTest::SetUp();
    // The sanitizer's quarantine would keep freed texts resident and hide what the program itself holds.
    const char* options = std::getenv("ASAN_OPTIONS");
    savedOptions_ = options != nullptr ? std::make_unique<std::string>(options) : nullptr;
    const std::string small = (options != nullptr ? std::string(options) + ":" : "") + "quarantine_size_mb=4";
    setenv("ASAN_OPTIONS", small.c_str(), 1);
  }
  void TearDown() override {
    if (savedOptions_) {
      setenv("ASAN_OPTIONS", savedOptions_->c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
    app_test::DemoRootTest::TearDown();
  }

  // The demo layout (frames as fast as taken, or at the given pace) with a backup made by a run of the program,
  // which then ends; its archive's name.
  void LayOutWithArchive(std::string* archive, const std::string& pacing = "consumed") {
    LayOut(pacing);
    ASSERT_NO_FATAL_FAILURE(MakeArchive(archive));
  }
  // One message asking a backup, then the restore of archive: the restore waits while the backup is made.
  std::string BackupThenRestore(const std::string& archive) const {
    return Head("e2e") + "<Commands><Command CommandType=\"CreateBackUp\" DescriptionBase64=\"" +
           Encode("before the restore") + "\" /><Command CommandType=\"RestoreBackUp\" FileName=\"" + archive +
           "\" /></Commands></VNX>";
  }
  // A backup made by a run of the program, which then ends; its archive's name.
  void MakeArchive(std::string* archive) {
    Program program(root_);
    VnxClient client;
    ASSERT_TRUE(WaitUntil(60, [&] { return !program.Running() || client.Connect("127.0.0.1", port_); }))
        << program.Output();
    ASSERT_TRUE(client.Send(Head("e2e") + "<CreateBackUp /></VNX>"));
    Node created = Next(&client, "BackUpNotification", 60);
    ASSERT_EQ(Attribute(created, "Status"), "OK") << program.Output();
    const std::string path = Attribute(created, "FileName");
    *archive = path.substr(path.rfind('/') + 1);
    program.Signal(SIGTERM);
    ASSERT_EQ(0, program.WaitExit(60)) << program.Output();
  }

  // The program on the demo layout at that pace, a client connected to it, and two backups it asks one after the
  // other, each once the one before is made: both made within 60 s (before, the second waited 600 s of the
  // device's time, 150 s in the demo). first: the first's path.
  void StartAndMakeTwoInARow(const std::string& pacing, std::unique_ptr<Program>* program, VnxClient* client,
                             std::string* first) {
    ASSERT_NO_FATAL_FAILURE(LayOut(pacing));
    *program = std::make_unique<Program>(root_);
    ASSERT_TRUE(WaitUntil(60, [&] { return !(*program)->Running() || client->Connect("127.0.0.1", port_); }))
        << (*program)->Output();
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(client->Send(Head("e2e") + "<CreateBackUp DescriptionBase64=\"" + Encode("row " + std::to_string(k)) +
                               "\" /></VNX>"));
      Node created = Next(client, "BackUpNotification", 60);
      ASSERT_TRUE(created) << "backup " << k << " not made within 60 s\n" << LogText();
      ASSERT_EQ(Attribute(created, "Status"), "OK") << k;
      if (k == 0 && first != nullptr) *first = Attribute(created, "FileName");
    }
  }

  std::unique_ptr<std::string> savedOptions_;
};

}  // namespace

TEST_F(BackupEndToEnd, HostileUploadsAndFloodsRefuseNoOtherClientsBackups) {
  LayOut("consumed");
  // What a restore stopped between its writes and its renames left beside the files it restores; the mask one
  // holds a mask, as a restored mask does.
  const std::string masks = Package() + "/localdata/" + kDeviceName;
  const std::vector<std::string> left = {masks + "/masque.restore.xml.restoring",
                                         masks + "/" + kDeviceName + "_IP_Parking.xml.restoring",
                                         Package() + "/localdata/Config/log.xml.restoring",
                                         Package() + "/Bin/thumbnail.jpg.restoring"};
  ASSERT_EQ(0, app_test::RunToEnd({"/bin/mkdir", "-p", Package() + "/Bin"}, "", "/dev/null"));
  for (const std::string& path : left) {
    std::ofstream(path) << "<Config>\n<Lanes />\n</Config>\n";
    ASSERT_TRUE(std::ifstream(path).good()) << path;
  }
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program.Running() || client.Connect("127.0.0.1", port_); }))
      << program.Output();
  ASSERT_TRUE(program.Running()) << program.Output();
  const std::string head = Head("hostile");

  // Gone at start, and never listed as masks.
  for (const std::string& path : left) EXPECT_FALSE(std::ifstream(path).good()) << path;
  ASSERT_TRUE(client.Send(head + "<GetFileList filetype=\"MASK\" /></VNX>"));
  Node masksListed = Next(&client, "FileList", 30);
  ASSERT_TRUE(masksListed) << program.Output();
  const std::string listed = masksListed->XmlToStringRef();
  EXPECT_NE(listed.find("masque.xml"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(".restoring"), std::string::npos) << listed;

  // A pax record whose length would wrap the reader's offset back to the start of the header, for ever.
  const std::string records = tar_build::PaxRecord("a", "bcdef") + "18446744073709551605 path=x\n";
  const std::string crafted =
      tar_build::Gzip(tar_build::Pax(records) + tar_build::Member("BACKUP_crafted/backup.xml", '0', "<Backup />") +
                      tar_build::End());
  ASSERT_TRUE(client.Send(head + "<PutFile name=\"BACKUP_crafted.tar.gz\" num=\"0\" total=\"1\" filetype=\"BACKUP\">" +
                          Encode(crafted) + "</PutFile></VNX>"));
  Node received = Next(&client, "RcvFile", 30);
  ASSERT_EQ(Attribute(received, "num"), "0") << program.Output();
  // The next pass of the backup service reads it, refuses it and ends.
  EXPECT_TRUE(WaitUntil(30, [&] {
    const std::string log = LogText();
    const size_t line = log.find("BackupFile=BACKUP_crafted.tar.gz: no readable backup.xml");
    return line != std::string::npos &&
           log.find("BACKUP_crafted.tar.gz: damaged extended header", line) < log.find('\n', line);
  })) << LogText();

  // A flood, then a request answered once every text before it was taken. First with a command the device
  // ignores, so that what receiving and parsing the texts costs is in the baseline; then the same texts asking for
  // backups.
  const auto flood = [&](const std::string& command) {
    const std::string text =
        head + "<" + command + " DescriptionBase64=\"" + Encode(std::string(576, 'f')) + "\" /></VNX>";
    for (int k = 0; k < kFlood; ++k) {
      if (!client.Send(text)) return false;
    }
    return client.Send(head + "<ReqTime /></VNX>") && Next(&client, "Time", 120) != nullptr;
  };
  ASSERT_TRUE(flood("IgnoredByTheDevice")) << program.Output();
  // And one backup made, so that what making one costs is in it too.
  ASSERT_TRUE(client.Send(head + "<CreateBackUp /></VNX>"));
  Node first(nullptr, DeleteXMLNode);
  while ((first = Next(&client, "BackUpNotification", 60)) && Attribute(first, "Action") != "Create") {
  }
  ASSERT_EQ(Attribute(first, "Status"), "OK") << program.Output();
  const std::string firstPath = Attribute(first, "FileName");
  const std::string firstArchive = firstPath.substr(firstPath.rfind('/') + 1);
  const long baseKb = ResidentKb(program.Pid());
  ASSERT_GT(baseKb, 0);
  ASSERT_TRUE(flood("CreateBackUp")) << program.Output();
  const long afterKb = ResidentKb(program.Pid());
  EXPECT_LT(afterKb - baseKb, kFloodGrowthBoundKb) << "from " << baseKb << " kB to " << afterKb << " kB";

  // A later request of another client with its own description: taken without a refusal, and made at the next stop
  // of the analysis (the backup before the flood stopped it last; the restore at the end stops it again).
  VnxClient other;
  ASSERT_TRUE(other.Connect("127.0.0.1", port_)) << other.Error();
  const std::string otherHead = Head("other");
  const std::string manual = Package() + "/Workdir/BackUp/Manual";
  // Whether a backup with that description is in place.
  const auto made = [&](const std::string& description) {
    BackupIdentification identification;
    for (const std::string& name : ListFolder(manual)) {
      identification = BackupIdentification();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0 &&
          ReadBackupIdentification(&identification, manual + "/" + name) &&
          identification.Find("DescriptionBase64") != nullptr &&
          identification.Find("DescriptionBase64")->GetStringValue() == description)
        return true;
    }
    return false;
  };
  // The notifications the other clients hear: each refusal of any backup counted.
  int otherRefusals = 0;
  std::string otherRefusal;
  const auto countRefusal = [&](const std::string& text) {
    if (text.find("BackUpNotification") != std::string::npos && text.find("Status=\"ERROR\"") != std::string::npos) {
      ++otherRefusals;
      otherRefusal = text;
    }
  };
  const auto drain = [&](VnxClient* from) {
    std::string text;
    while (from->Receive(&text, 0)) countRefusal(text);
  };
  const auto drainOther = [&] { drain(&other); };
  const std::string later = Encode("later");
  // Commands of one message run in order: once the time is answered, the request was taken or refused.
  ASSERT_TRUE(other.Send(otherHead + "<CreateBackUp DescriptionBase64=\"" + later + "\" /><ReqTime /></VNX>"));
  int created = 0;
  const auto createdAfterFlood = [&](IXML_Node* message) {
    const std::string kind = message->GetChild(0)->GetNameRef();
    const char* action = message->GetChild(0)->GetAttributeStringRef("Action");
    if (kind != "BackUpNotification" || action == nullptr || std::string(action) != "Create") return;
    ++created;
    const char* status = message->GetChild(0)->GetAttributeStringRef("Status");
    EXPECT_STREQ(status, "OK");
  };
  ASSERT_TRUE(Next(&other, "Time", 60, [&](IXML_Node* message) {
    if (std::string(message->GetChild(0)->GetNameRef()) == "BackUpNotification" &&
        message->GetChild(0)->GetAttributeStringRef("Status") != nullptr &&
        std::string(message->GetChild(0)->GetAttributeStringRef("Status")) == "ERROR")
      countRefusal("BackUpNotification Status=\"ERROR\"");
  })) << program.Output();
  ASSERT_TRUE(client.Send(head + "<ReqTime /></VNX>"));
  ASSERT_TRUE(Next(&client, "Time", 60, createdAfterFlood)) << program.Output();
  EXPECT_LE(created, 3) << "backups made after the flood was taken";

  // Now distinct requests without end: from the hostile client, which reads what comes back, and from 4 HTTP
  // threads. The other client's request finds room, and it hears none of their refusals.
  const int httpPort = WaitForHttpPort(program);
  ASSERT_GT(httpPort, 0) << LogText();
  std::atomic<bool> flooding{true};
  std::atomic<int> hostileSent{0};
  std::atomic<int> hostileRefused{0};
  std::atomic<int> hostileOtherErrors{0};
  std::atomic<int> httpSent{0};
  std::thread hostile([&] {
    std::string text;
    for (int batch = 0; flooding.load(); ++batch) {
      for (int k = 0; k < 20; ++k) {
        const std::string description = Encode("hostile " + std::to_string(batch) + " " + std::to_string(k));
        if (!client.Send(head + "<CreateBackUp DescriptionBase64=\"" + description + "\" /></VNX>")) return;
        ++hostileSent;
      }
      // What came back is read before the next batch, which keeps the flood at a pace this machine bears.
      while (client.Receive(&text, 10)) {
        if (text.find("BackUpNotification") == std::string::npos || text.find("\"ERROR\"") == std::string::npos)
          continue;
        const bool own = text.find("dest=\"hostile\"") != std::string::npos &&
                         text.find("Too many backup requests waiting") != std::string::npos;
        ++(own ? hostileRefused : hostileOtherErrors);
      }
    }
  });
  std::vector<std::thread> http;
  for (int t = 0; t < 4; ++t) {
    http.emplace_back([&, t] {
      for (int k = 0; flooding.load(); ++k) {
        const std::string body = "<Commands><Command CommandType=\"CreateBackUp\" DescriptionBase64=\"" +
                                 Encode("http " + std::to_string(t) + " " + std::to_string(k)) + "\" /></Commands>";
        Exchange(httpPort, "POST /Commands HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                               body);
        ++httpSent;
      }
    });
  }
  // Its own request, taken without a refusal; the flood stops the analysis at most once in its few seconds.
  const size_t floodLog = LogText().size();
  const auto floodStart = std::chrono::steady_clock::now();
  // From a third client: the other's one create still waits.
  VnxClient third;
  ASSERT_TRUE(third.Connect("127.0.0.1", port_)) << third.Error();
  const std::string own = Encode("own");
  ASSERT_TRUE(third.Send(Head("third") + "<CreateBackUp DescriptionBase64=\"" + own + "\" /></VNX>"));
  WaitUntil(8, [&] {
    drainOther();
    drain(&third);
    return false;
  });
  const double floodSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
  flooding = false;
  hostile.join();
  for (std::thread& thread : http) thread.join();
  drainOther();
  drain(&third);
  int stops = 0;
  const std::string floodText = LogText().substr(floodLog);
  for (size_t at = floodText.find("Image Processing Stopped"); at != std::string::npos;
       at = floodText.find("Image Processing Stopped", at + 1)) {
    ++stops;
  }
  std::printf("flood of %.1f s: %d hostile XML-over-TCP requests (%d refused to it), %d HTTP requests; the "
              "analysis stopped %d times; %d refusals heard by the other client\n",
              floodSeconds, hostileSent.load(), hostileRefused.load(), httpSent.load(), stops, otherRefusals);
  EXPECT_LE(stops, 1) << floodText;
  EXPECT_EQ(otherRefusals, 0) << otherRefusal;
  EXPECT_GT(hostileRefused.load(), 0);
  EXPECT_EQ(hostileOtherErrors.load(), 0) << "refusals of others reached the hostile client";
  EXPECT_GT(httpSent.load(), 0);

  // The crafted upload, restored: refused with its reason, and the program runs on.
  ASSERT_TRUE(client.Send(head + "<RestoreBackUp FileName=\"BACKUP_crafted.tar.gz\" SubFolder=\"Upload\" "
                                 "ForceHardware=\"true\" ForceProduct=\"true\" ForceVersion=\"true\" /></VNX>"));
  Node restored(nullptr, DeleteXMLNode);
  while ((restored = Next(&client, "BackUpNotification", 60)) && Attribute(restored, "Action") != "Restore") {
  }
  ASSERT_TRUE(restored) << program.Output();
  EXPECT_EQ(Attribute(restored, "Status"), "ERROR");
  EXPECT_EQ(Attribute(restored, "Detail").find("Unreadable archive"), 0u) << Attribute(restored, "Detail");
  EXPECT_TRUE(program.Running());

  // A restore that checks out stops the analysis at once: the backups held back since the last stop, the other
  // clients' among them, are made under that stop before the files are replaced and the process ends.
  ASSERT_TRUE(other.Send(otherHead + "<RestoreBackUp FileName=\"" + firstArchive + "\" /></VNX>"));
  EXPECT_EQ(0, program.WaitExit(120)) << program.Output();
  EXPECT_TRUE(made(later)) << LogText();
  EXPECT_TRUE(made(own)) << LogText();
}


// A backup made while the analysis runs lists the snapshot it asked the analysis for, a JPEG of the analysis's
// size, and a restore of it puts that snapshot back in its folder before the program ends. Before, the device read
// the answer's picture where the analysis does not put it: no backup held a thumbnail.
TEST_F(BackupEndToEnd, ABackupHoldsTheAnalysisSnapshotAndARestoreBringsItBack) {
  ASSERT_NO_FATAL_FAILURE(LayOut("consumed"));
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program.Running() || client.Connect("127.0.0.1", port_); }))
      << program.Output();
  ASSERT_TRUE(client.Send(Head("e2e") + "<CreateBackUp /></VNX>"));
  Node created = Next(&client, "BackUpNotification", 60);
  ASSERT_EQ(Attribute(created, "Status"), "OK") << LogText();
  const std::string archive = Attribute(created, "FileName");

  // Listed in the manifest as the one "Thumbnail" entry.
  std::unique_ptr<IXML_Node> manifest(ImportXMLNode(ReadAll(archive + ".xml").c_str()));
  ASSERT_TRUE(manifest) << ReadAll(archive + ".xml");
  IXML_Node* list = manifest->GetChildByName("BackupContent");
  list = list != nullptr ? list->GetChildByName("FileList") : nullptr;
  ASSERT_NE(list, nullptr) << ReadAll(archive + ".xml");
  std::vector<std::string> thumbnails;
  for (int k = 0; k < list->GetNbChilds(); ++k) {
    IXML_Node* type = list->GetChild(k)->GetChildByName("FileType");
    IXML_Node* name = list->GetChild(k)->GetChildByName("Name");
    if (type != nullptr && name != nullptr && type->GetTextRef() != nullptr &&
        std::string(type->GetTextRef()) == "Thumbnail")
      thumbnails.push_back(name->GetTextRef() != nullptr ? name->GetTextRef() : "");
  }
  ASSERT_EQ(thumbnails, std::vector<std::string>{"thumbnail.jpg"}) << ReadAll(archive + ".xml");

  // In the archive, a JPEG of the analysis's size.
  const std::string unpacked = base_ + "/unpacked";
  ASSERT_EQ(0, app_test::RunToEnd({"/bin/mkdir", "-p", unpacked}, "", "/dev/null"));
  ASSERT_EQ(0, app_test::RunToEnd({"/bin/tar", "-xzf", archive, "-C", unpacked}, "", "/dev/null"));
  const std::string base = archive.substr(archive.rfind('/') + 1, archive.size() - archive.rfind('/') - 8);
  const std::string jpeg = ReadAll(unpacked + "/" + base + "/Thumbnail/thumbnail.jpg");
  ASSERT_FALSE(jpeg.empty()) << base;
  const AnalysisSize size = ComputeAnalysisSize(640, 480);  // the simulated camera's view
  EXPECT_EQ(JpegSize(jpeg), std::make_pair(size.width, size.height));

  // A later snapshot in its place; the restore brings the archived one back, then ends the program.
  const std::string snapshot = Package() + "/Bin/thumbnail.jpg";
  std::ofstream(snapshot, std::ios::trunc) << "later";
  ASSERT_TRUE(client.Send(Head("e2e") + "<RestoreBackUp FileName=\"" + archive.substr(archive.rfind('/') + 1) +
                          "\" /></VNX>"));
  EXPECT_EQ(0, program.WaitExit(120)) << program.Output();
  EXPECT_NE(LogText().find("Filename=thumbnail.jpg Status=RESTORED"), std::string::npos) << LogText();
  EXPECT_TRUE(ReadAll(snapshot) == jpeg) << "the restored snapshot differs from the archived one";
}

// A restore asked in the same message as a backup, so while that backup is made: the analysis the backup stopped
// stays stopped until the restore has replaced its files and ended the process.
TEST_F(BackupEndToEnd, ARestoreAskedWhileABackupIsMadeReplacesItsFilesWithTheAnalysisStopped) {
  std::string archive;
  ASSERT_NO_FATAL_FAILURE(LayOutWithArchive(&archive));
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program.Running() || client.Connect("127.0.0.1", port_); }))
      << program.Output();
  // The analysis instance is made before the device listens.
  const size_t from = LogText().size();
  ASSERT_TRUE(client.Send(BackupThenRestore(archive)));
  EXPECT_EQ(0, program.WaitExit(120)) << program.Output();
  const std::string log = LogText().substr(from);
  const size_t stopped = log.find("Image Processing Stopped");
  const size_t made = log.find("Mode=MANUAL BackupFile=");
  const size_t replaced = log.find("Status=RESTORED");
  const size_t succeeded = log.find("Status=SUCCESS");
  ASSERT_NE(stopped, std::string::npos) << log;
  ASSERT_NE(made, std::string::npos) << log;
  ASSERT_NE(replaced, std::string::npos) << log;
  ASSERT_NE(succeeded, std::string::npos) << log;
  // Stopped for the backup, the backup made, then the files replaced: never started in between.
  EXPECT_LT(stopped, made) << log;
  EXPECT_LT(made, replaced) << log;
  EXPECT_LT(replaced, succeeded) << log;
  EXPECT_EQ(log.find("Image Processing Started"), std::string::npos) << log;
}

// Another client asks "Start" without pause while a backup is made and a restore follows it: the analysis the
// backup stopped stays stopped through both (the client's starts are logged as not granted) until the restore has
// ended the process.
TEST_F(BackupEndToEnd, AClientsStartsDuringABackupAndARestoreStartNothingUnderThem) {
  std::string archive;
  ASSERT_NO_FATAL_FAILURE(LayOutWithArchive(&archive));
  Program program(root_);
  VnxClient starter;
  VnxClient client;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program.Running() || starter.Connect("127.0.0.1", port_); }))
      << program.Output();
  ASSERT_TRUE(client.Connect("127.0.0.1", port_));
  const size_t from = LogText().size();
  std::atomic<bool> done{false};
  std::thread starts([&] {
    while (!done.load() && starter.Send(Head("starter") + "<Start /></VNX>")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const bool sent = client.Send(BackupThenRestore(archive));
  const int status = sent ? program.WaitExit(120) : -1;
  done = true;
  starts.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ(0, status) << program.Output();
  const std::string log = LogText().substr(from);
  const size_t stopped = log.find("Image Processing Stopped");
  const size_t succeeded = log.find("Status=SUCCESS");
  ASSERT_NE(stopped, std::string::npos) << log;
  ASSERT_NE(succeeded, std::string::npos) << log;
  EXPECT_EQ(log.find("Image Processing Started", stopped), std::string::npos) << log;
  // The starts came while it was held, not only before or after.
  const size_t refused = log.find("Image Processing not started", stopped);
  EXPECT_LT(refused, succeeded) << log;
}

// A frame read fails and the stream will not open again when a restore begins: the restore's stop is carried out
// between the attempts to open it, so the files are replaced with the analysis stopped, and nothing starts it
// before the restore has ended the process.
TEST_F(BackupEndToEnd, ARestoreWhileTheStreamIsBrokenReplacesItsFilesWithTheAnalysisStopped) {
  std::string archive;
  ASSERT_NO_FATAL_FAILURE(LayOutWithArchive(&archive, "source"));  // 5 frames a second
  const std::string captureLog = root_ + "/var/log/vuro/capture.log";
  const size_t captureFrom = ReadAll(captureLog).size();
  Program program(root_);
  ASSERT_TRUE(Control("capture null-frame 15")) << program.Output();
  // The scripted open failures only once the stream is open, so that the null frame comes 3 s later.
  ASSERT_TRUE(WaitUntil(60, [&] {
    return !program.Running() || ReadAll(captureLog).find("open resolution=", captureFrom) != std::string::npos;
  })) << ReadAll(captureLog);
  ASSERT_TRUE(Control("capture fail-open 1000000"));
  ASSERT_TRUE(WaitUntil(60, [&] {
    const std::string records = ReadAll(captureLog);
    const size_t broken = records.find("scripted null frame at 15", captureFrom);
    return !program.Running() ||
           (broken != std::string::npos && records.find("open refused: scripted open failure", broken) !=
                                               std::string::npos);
  })) << ReadAll(captureLog);
  VnxClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", port_)) << program.Output();
  const size_t from = LogText().size();
  ASSERT_TRUE(client.Send(Head("e2e") + "<RestoreBackUp FileName=\"" + archive + "\" /></VNX>"));
  EXPECT_EQ(0, program.WaitExit(120)) << program.Output();
  const std::string log = LogText().substr(from);
  const size_t stopped = log.find("Image Processing Stopped");
  const size_t replaced = log.find("Status=RESTORED");
  ASSERT_NE(replaced, std::string::npos) << log;
  EXPECT_LT(stopped, replaced) << log;
  EXPECT_EQ(log.find("Image Processing Started"), std::string::npos) << log;
  // The stream never came back meanwhile.
  const std::string records = ReadAll(captureLog);
  const size_t broken = records.find("scripted null frame at 15", captureFrom);
  EXPECT_EQ(records.find("open resolution=", broken), std::string::npos) << records;
}

namespace {

// The notifications that came with the answer to a "ReqTime" sent after text, on that client.
std::vector<std::string> RefusalsUntilTime(VnxClient* client, const std::string& head, const std::string& text) {
  std::vector<std::string> refusals;
  if (!client->Send(head + text + "<ReqTime /></VNX>")) return {"not sent"};
  Node time = Next(client, "Time", 60, [&](IXML_Node* message) {
    IXML_Node* first = message->GetChild(0);
    const char* status = first->GetAttributeStringRef("Status");
    if (std::string(first->GetNameRef()) == "BackUpNotification" && status != nullptr &&
        std::string(status) == "ERROR") {
      const char* detail = first->GetAttributeStringRef("Detail");
      const char* file = first->GetAttributeStringRef("FileName");
      refusals.push_back(std::string(detail != nullptr ? detail : "") + (file != nullptr ? " FileName" : ""));
    }
  });
  if (!time) refusals.push_back("no time");
  return refusals;
}

}  // namespace

// One client asks a backup, hears it made, and asks another: made at once too. A third waits for the interval, and
// at the program's stop it is answered "ERROR", naming the stop and no archive.
TEST_F(BackupEndToEnd, TwoBackupsInARowAreMadeAtOnceAndOneWaitingAtTheStopIsAnswered) {
  // The demo's pace: the device's seconds pass four times faster than real ones.
  std::unique_ptr<Program> started;
  VnxClient client;
  ASSERT_NO_FATAL_FAILURE(StartAndMakeTwoInARow("4x", &started, &client, nullptr));
  Program& program = *started;
  const std::string head = Head("e2e");
  // Taken without a refusal: it waits for the interval.
  EXPECT_EQ(RefusalsUntilTime(&client, head, "<CreateBackUp DescriptionBase64=\"" + Encode("third") + "\" />"),
            std::vector<std::string>{});
  program.Signal(SIGTERM);
  Node answered = Next(&client, "BackUpNotification", 60);
  ASSERT_TRUE(answered) << "the waiting backup was dropped without a word\n" << LogText();
  EXPECT_EQ(Attribute(answered, "Action"), "Create");
  EXPECT_EQ(Attribute(answered, "Status"), "ERROR");
  EXPECT_EQ(Attribute(answered, "Detail"), "Not carried out: the program stops");
  EXPECT_EQ(answered->GetChild(0)->GetAttributeStringRef("FileName"), nullptr) << answered->XmlToStringRef();
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
}

// The description a manifest copy holds, "" when it cannot be read.
std::string DescriptionOf(const std::string& archive) {
  BackupIdentification id;
  if (!ReadBackupIdentification(&id, archive + ".xml") || id.Find("DescriptionBase64") == nullptr) return "";
  return id.Find("DescriptionBase64")->GetStringValue();
}

// Whichever command resets the settings (a reset deletes every archive and ends the program), a backup waiting is
// answered first, naming the reset, and none is made of what the reset left: "ResetVexoSettings" over XML-over-TCP
// and "reboot?type=factory" over HTTP ("reset?type=" takes the same way; the "Commands" list's resets,
// AListWithAResetRunsInTheOrderItReads). Before, nothing closed the backups before a reset: one due at once was
// made of what the reset left, and one waiting was told only that the program stops.
TEST_F(BackupEndToEnd, ABackupWaitingAtAResetOfTheSettingsIsAnsweredAndNotMade) {
  const struct {
    const char* name;
    const char* vnx;   // a VNX command, or
    const char* http;  // an HTTP request path
  } resets[] = {{"ResetVexoSettings", "<ResetVexoSettings />", nullptr},
                {"reboot?type=factory", nullptr, "reboot?type=factory"}};
  for (const auto& reset : resets) {
    std::unique_ptr<Program> started;
    VnxClient client;
    ASSERT_NO_FATAL_FAILURE(StartAndMakeTwoInARow("4x", &started, &client, nullptr)) << reset.name;
    Program& program = *started;
    const int httpPort = WaitForHttpPort(program);
    ASSERT_GT(httpPort, 0) << LogText();
    // Taken without a refusal: it waits for the interval.
    EXPECT_EQ(RefusalsUntilTime(&client, Head("e2e"), "<CreateBackUp DescriptionBase64=\"" + Encode("third") + "\" />"),
              std::vector<std::string>{})
        << reset.name;
    if (reset.vnx != nullptr) {
      ASSERT_TRUE(client.Send(Head("e2e") + reset.vnx + "</VNX>"));
    } else {
      Exchange(httpPort, std::string("GET /") + reset.http + " HTTP/1.0\r\n\r\n");
    }
    Node answered = Next(&client, "BackUpNotification", 60);
    ASSERT_TRUE(answered) << reset.name << ": the waiting backup was dropped without a word\n" << LogText();
    EXPECT_EQ(Attribute(answered, "Action"), "Create") << reset.name;
    EXPECT_EQ(Attribute(answered, "Status"), "ERROR") << reset.name;
    EXPECT_EQ(Attribute(answered, "Detail"), "Not carried out: the settings are reset") << reset.name;
    EXPECT_GE(program.WaitExit(60), 0) << program.Output();
    EXPECT_NE(program.Output().find("RESET VEXO SETTINGS"), std::string::npos) << program.Output();
    // None of what is left holds the waiting backup.
    const std::string manual = Package() + "/Workdir/BackUp/Manual/";
    for (const std::string& name : ListFolder(manual)) {
      if (name.size() > 7 && name.compare(name.size() - 7, 7, ".tar.gz") == 0) {
        EXPECT_NE(DescriptionOf(manual + name), Encode("third")) << reset.name << ": " << name;
      }
    }
  }
}

// Twelve clients ask a backup each at once. Within an interval the backups of clients make no more archives than
// the store keeps (ten): those ten are told "OK" and every one of them is still there 60 s later (of the device's
// clock) (before, the burst's second stop made more at once and pruned the first ones
// within a second of their "OK"). The others wait, and so does the one two more clients then ask alike (merged);
// at the program's stop each of their clients, both merged ones included, is answered "ERROR" (before, the refusal reached the first of a merged pair only). So every client
// hears one outcome. The time one stop took to make the ten is measured.
TEST_F(BackupEndToEnd, TwelveClientsAskingAtOnceAreAllAnsweredAndEveryArchiveToldOkStays) {
  // The demo's pace: the device's seconds pass four times faster than real ones.
  ASSERT_NO_FATAL_FAILURE(LayOut("4x"));
  Program program(root_);
  VnxClient watch;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program.Running() || watch.Connect("127.0.0.1", port_); }))
      << program.Output();
  // A client hears the notifications once it has spoken.
  ASSERT_EQ(RefusalsUntilTime(&watch, Head("watch"), ""), std::vector<std::string>{});
  std::vector<std::string> names;
  std::vector<std::unique_ptr<VnxClient>> clients;
  for (int k = 0; k < 14; ++k) {
    names.push_back(k < 12 ? "c" + std::to_string(k) : "m" + std::to_string(k - 12));
    clients.push_back(std::make_unique<VnxClient>());
    ASSERT_TRUE(clients.back()->Connect("127.0.0.1", port_));
  }
  const auto asked = std::chrono::steady_clock::now();
  for (int k = 0; k < 12; ++k) {
    ASSERT_TRUE(clients[k]->Send(Head(names[k]) + "<CreateBackUp DescriptionBase64=\"" + names[k] + "\" /></VNX>"));
  }
  // The ten made, as every client hears them.
  std::map<std::string, std::string> made;  // description -> archive
  double madeSeconds = 0;
  while (made.size() < 10) {
    Node created = Next(&watch, "BackUpNotification", 60);
    ASSERT_TRUE(created) << made.size() << " made\n" << LogText();
    ASSERT_EQ(Attribute(created, "Status"), "OK") << created->XmlToStringRef();
    const std::string path = Attribute(created, "FileName");
    made[DescriptionOf(path)] = path;
    madeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  }
  // Two more ask the same backup: merged, it waits with the other two.
  for (int k = 12; k < 14; ++k) {
    ASSERT_TRUE(clients[k]->Send(Head(names[k]) + "<CreateBackUp DescriptionBase64=\"merged\" /></VNX>"));
  }
  std::printf("ten backups asked at once were made in %.1f s\n", madeSeconds);
  // No eleventh within 60 s of the device's clock (15 s at the demo's pace), and the ten are all there after them.
  EXPECT_FALSE(Next(&watch, "BackUpNotification", 15)) << "an eleventh backup within the interval";
  for (const auto& archive : made) EXPECT_TRUE(std::ifstream(archive.second).good()) << archive.second;
  program.Signal(SIGTERM);
  // Each client whose backup was not made hears the stop, to it alone.
  for (int k = 0; k < 14; ++k) {
    const std::string description = k < 12 ? names[k] : "merged";
    if (made.count(description) > 0) continue;
    Node answered = Next(clients[k].get(), "BackUpNotification", 60, [](IXML_Node*) {});
    while (answered && Attribute(answered, "Status") == "OK") {
      answered = Next(clients[k].get(), "BackUpNotification", 60);
    }
    ASSERT_TRUE(answered) << names[k] << " heard nothing at the stop\n" << LogText();
    EXPECT_EQ(Attribute(answered, "Action"), "Create") << names[k];
    EXPECT_EQ(Attribute(answered, "Detail"), "Not carried out: the program stops") << names[k];
  }
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
}

// A backup under way when the program is told to stop, waiting for the analysis: its client hears it ("ERROR"
// naming the stop, or "OK" when it was made meanwhile) before the connections close. Before, it was made after
// the clients had gone and nobody heard it.
TEST_F(BackupEndToEnd, ABackupUnderWayAtTheStopIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(LayOut("source"));
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program.Running() || client.Connect("127.0.0.1", port_); }))
      << program.Output();
  ASSERT_TRUE(client.Send(Head("e2e") + "<CreateBackUp /></VNX>"));
  ASSERT_TRUE(WaitUntil(60, [&] {
    return LogText().find("Image processing shutdown for backup generation") != std::string::npos;
  })) << LogText();
  program.Signal(SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  Node answered = Next(&client, "BackUpNotification", 60);
  ASSERT_TRUE(answered) << "the backup under way was not answered\n" << LogText();
  EXPECT_EQ(Attribute(answered, "Action"), "Create");
  if (Attribute(answered, "Status") == "OK") {
    EXPECT_TRUE(std::ifstream(Attribute(answered, "FileName")).good());
  } else {
    EXPECT_EQ(Attribute(answered, "Detail"), "Not carried out: the program stops");
  }
  std::printf("answered %s %.1f s after the signal\n", Attribute(answered, "Status").c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  std::printf("the program ended %.1f s after the signal\n", ended);
  // Frames have stopped: nothing waits for the analysis's stop or image to its 10 s time-out (0.3-0.8 s here).
  EXPECT_LT(ended, 8.0);
}

namespace {

// The device's clock in seconds, as a "ReqTime" answers it on that client (-1 when no answer came); the messages that
// come before the answer are handed to seen.
double DeviceSeconds(VnxClient* client, const std::string& head, const std::function<void(IXML_Node*)>& seen = nullptr) {
  if (!client->Send(head + "<ReqTime /></VNX>")) return -1;
  Node time = Next(client, "Time", 60, seen);
  SystemDateTime when;
  if (!time || !ParseVnxDateTime(time->GetChild(0)->GetAttributeStringRef("value"), &when)) return -1;
  return VnxDateTimeToEpochMs(when, false) / 1000.0;
}

double SecondsSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The archive a notification names, or "" when it is not of that action and status.
std::string ArchiveOf(IXML_Node* message, const std::string& action, const std::string& status) {
  IXML_Node* first = message->GetChild(0);
  const char* a = first->GetAttributeStringRef("Action");
  const char* s = first->GetAttributeStringRef("Status");
  const char* file = first->GetAttributeStringRef("FileName");
  if (std::string(first->GetNameRef()) != "BackUpNotification" || a == nullptr || s == nullptr || file == nullptr ||
      action != a || status != s)
    return "";
  return file;
}

}  // namespace

// A backup told "OK", the program stopped and started again on the same store, then ten clients ask a backup each at
// once. The store keeps ten: at most nine are made within the interval (its stops paid across the start too), and
// the first archive is still there 600 s of the device's clock after its "OK" (the demo's pace; the device's time
// between the two runs counted as the most the pace allows, four device seconds a real one); the others are made once
// the interval has passed, and pruning then takes the first, the oldest made. Before, the room, the stops and the
// order of a run lived in its memory: the start had a whole interval's room and a burst of two stops, made all ten
// at once and pruned the first archive seconds after the start.
TEST_F(BackupEndToEnd, AnArchiveToldOkStaysTheIntervalThroughAStartOfTheProgram) {
  constexpr double kPace = 4;
  ASSERT_NO_FATAL_FAILURE(LayOut("4x"));
  auto program = std::make_unique<Program>(root_);
  VnxClient client;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program->Running() || client.Connect("127.0.0.1", port_); }))
      << program->Output();
  ASSERT_TRUE(client.Send(Head("e2e") + "<CreateBackUp /></VNX>"));
  Node created = Next(&client, "BackUpNotification", 60);
  ASSERT_EQ(Attribute(created, "Status"), "OK") << program->Output();
  const std::string first = Attribute(created, "FileName");
  const double okAt = DeviceSeconds(&client, Head("e2e"));
  ASSERT_GT(okAt, 0);
  const double lastAt = DeviceSeconds(&client, Head("e2e"));
  const auto lastReal = std::chrono::steady_clock::now();
  program->Signal(SIGTERM);
  ASSERT_EQ(0, program->WaitExit(60)) << program->Output();
  const double stopReal = SecondsSince(lastReal);

  const auto startReal = std::chrono::steady_clock::now();
  program = std::make_unique<Program>(root_);
  VnxClient watch;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program->Running() || watch.Connect("127.0.0.1", port_); }))
      << program->Output();
  const double startedAt = DeviceSeconds(&watch, Head("watch"));
  ASSERT_GT(startedAt, 0);
  const double beforeFirstLook = kPace * SecondsSince(startReal);
  // The device's seconds since the first "OK", at most.
  const auto sinceOk = [&](double now) {
    return (lastAt - okAt) + kPace * stopReal + beforeFirstLook + (now - startedAt);
  };
  std::vector<std::unique_ptr<VnxClient>> clients;
  for (int k = 0; k < 10; ++k) {
    clients.push_back(std::make_unique<VnxClient>());
    ASSERT_TRUE(clients.back()->Connect("127.0.0.1", port_));
  }
  for (int k = 0; k < 10; ++k) {
    ASSERT_TRUE(clients[k]->Send(Head("c" + std::to_string(k)) + "<CreateBackUp DescriptionBase64=\"" +
                                 Encode("c" + std::to_string(k)) + "\" /></VNX>"));
  }
  int made = 0;
  double firstPrunedAt = -1;
  const auto seen = [&](IXML_Node* message) {
    made += ArchiveOf(message, "Create", "OK").empty() ? 0 : 1;
    if (ArchiveOf(message, "Delete", "OK") == first && firstPrunedAt < 0) firstPrunedAt = 1;
  };
  double now = startedAt;
  bool there = true;
  // Until 600 s of the device's clock have surely passed since the "OK": the first archive stays.
  ASSERT_TRUE(WaitUntil(900, [&] {
    now = DeviceSeconds(&watch, Head("watch"), seen);
    there = there && std::ifstream(first).good() && firstPrunedAt < 0;
    return now < 0 || !there || sinceOk(now) >= 600;
  })) << "the device's clock did not reach 600 s after the OK";
  ASSERT_GT(now, 0) << program->Output();
  EXPECT_TRUE(there) << "the first archive is gone " << sinceOk(now) << " s of the device's clock after its OK";
  EXPECT_LE(made, 9) << "made within the interval beside the first";
  // The tenth, made once the room came back, and the oldest made pruned for it.
  ASSERT_TRUE(WaitUntil(300, [&] {
    return DeviceSeconds(&watch, Head("watch"), seen) < 0 || (made == 10 && firstPrunedAt > 0);
  })) << made << " made\n" << LogText();
  EXPECT_FALSE(std::ifstream(first).good());
  std::printf("the first archive was there %.0f s of the device's clock after its OK\n", sinceOk(now));
  program->Signal(SIGTERM);
  EXPECT_EQ(0, program->WaitExit(60)) << program->Output();
}

// A full store (ten archives made before the interval), then one message asking a backup and the restore of the
// oldest archive: the backup is made, pruning spares the archive the waiting restore names (it takes no other in its
// place either), and the restore completes, the program then ending to start again with the restored files. Before,
// the backup's pruning deleted the restore's archive and the restore failed "Missing file".
TEST_F(BackupEndToEnd, ARestoreOfTheOldestAskedWithABackupIntoAFullStoreCompletes) {
  ASSERT_NO_FATAL_FAILURE(LayOut("consumed"));
  Program program(root_);
  VnxClient watch;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program.Running() || watch.Connect("127.0.0.1", port_); }))
      << program.Output();
  ASSERT_GT(DeviceSeconds(&watch, Head("watch")), 0);
  std::vector<std::unique_ptr<VnxClient>> clients;
  for (int k = 0; k < 10; ++k) {
    clients.push_back(std::make_unique<VnxClient>());
    ASSERT_TRUE(clients.back()->Connect("127.0.0.1", port_));
    ASSERT_TRUE(clients.back()->Send(Head("c" + std::to_string(k)) + "<CreateBackUp DescriptionBase64=\"" +
                                     Encode("c" + std::to_string(k)) + "\" /></VNX>"));
  }
  std::vector<std::string> made;
  while (made.size() < 10) {
    Node created = Next(&watch, "BackUpNotification", 120);
    ASSERT_TRUE(created) << made.size() << " made\n" << LogText();
    ASSERT_EQ(Attribute(created, "Status"), "OK") << created->XmlToStringRef();
    made.push_back(Attribute(created, "FileName"));
  }
  // The interval passes on the device's clock.
  const double madeAt = DeviceSeconds(&watch, Head("watch"));
  ASSERT_GT(madeAt, 0);
  double now = madeAt;
  ASSERT_TRUE(WaitUntil(900, [&] { return (now = DeviceSeconds(&watch, Head("watch"))) < 0 || now >= madeAt + 601; }));
  ASSERT_GT(now, 0) << program.Output();
  const std::string oldest = made.front().substr(made.front().rfind('/') + 1);
  ASSERT_TRUE(watch.Send(Head("watch") + "<Commands><Command CommandType=\"CreateBackUp\" DescriptionBase64=\"" +
                         Encode("before the restore") + "\" /><Command CommandType=\"RestoreBackUp\" FileName=\"" +
                         oldest + "\" /></Commands></VNX>"));
  std::vector<std::string> heard;
  Node restored(nullptr, DeleteXMLNode);
  while ((restored = Next(&watch, "BackUpNotification", 120, [](IXML_Node*) {}))) {
    heard.push_back(Attribute(restored, "Action") + " " + Attribute(restored, "Status") + " " +
                    Attribute(restored, "FileName").substr(Attribute(restored, "FileName").rfind('/') + 1));
    if (Attribute(restored, "Action") == "Restore") break;
  }
  ASSERT_TRUE(restored) << LogText();
  EXPECT_EQ(Attribute(restored, "Status"), "OK") << Attribute(restored, "Detail");
  EXPECT_EQ(heard.back(), "Restore OK " + oldest);
  const std::string deleteOfOldest = "Delete OK " + oldest;
  EXPECT_EQ(std::count(heard.begin(), heard.end(), deleteOfOldest), 0);
  EXPECT_EQ(0, program.WaitExit(120)) << program.Output();
}


namespace {

// The names of the backups a "FileList" lists, in its order.
std::vector<std::string> ListedBackups(const Node& list) {
  std::vector<std::string> names;
  const std::string text = list ? list->XmlToStringRef() : "";
  static const std::regex kName("<FileName>([^<]*)</FileName>");
  for (std::sregex_iterator m(text.begin(), text.end(), kName), end; m != end; ++m) names.push_back((*m)[1]);
  return names;
}

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

}  // namespace

// Archives named as uploads may name them ("BACKUP-site3", "BACKUP.old", "BACKUP_a..b"), uploaded with "PutFile" or
// put into "Manual" by hand, through three starts of the program: every start reads the ledger that lists them (none
// logged as not read, no record skipped), "Upload" keeps one, the one found last; the order made holds across a
// start although the file times say otherwise (the second backup's set an hour behind the first's, as a device clock
// set back leaves them), an archive found at a start counting as the newest. A first start with an archive and no
// ledger says so; a ledger hand-edited with a "made" time far behind its "written" time is read by the start. Before,
// the reader threw the whole ledger away at every start once such an upload was listed in it (the order made lost:
// the oldest by file time pruned first), "Upload" was never pruned again (the name could not be deleted), and the
// sanitizer build ended the start on the edited ledger ("signed integer overflow").
TEST_F(BackupEndToEnd, ArchivesOfEveryNameTheListingTakesKeepTheLedgerThroughStarts) {
  ASSERT_NO_FATAL_FAILURE(LayOut("consumed"));
  const std::string store = Package() + "/Workdir/BackUp/";
  const std::vector<std::string> names = {"BACKUP-site3.tar.gz", "BACKUP.old.tar.gz", "BACKUP_a..b.tar.gz"};
  ASSERT_EQ(0, app_test::RunToEnd({"/bin/mkdir", "-p", store + "Upload", store + "Manual"}, "", "/dev/null"));
  ASSERT_NE(0, access((store + "ledger.txt").c_str(), F_OK));
  std::ofstream(store + "Upload/BACKUP_pre.tar.gz", std::ios::binary)
      << tar_build::BackupArchive("BACKUP_pre.tar.gz");
  std::unique_ptr<Program> program;
  VnxClient client;
  const auto start = [&] {
    client.Close();
    program = std::make_unique<Program>(root_);
    ASSERT_TRUE(WaitUntil(60, [&] { return !program->Running() || client.Connect("127.0.0.1", port_); }))
        << program->Output();
  };
  const auto stop = [&] {
    program->Signal(SIGTERM);
    ASSERT_EQ(0, program->WaitExit(60)) << program->Output();
  };
  const auto uploads = [&] {
    std::vector<std::string> found;
    for (const std::string& name : ListFolder(store + "Upload")) {
      if (name.size() > 7 && name.compare(name.size() - 7, 7, ".tar.gz") == 0) found.push_back(name);
    }
    return found;
  };
  // Uploaded, then the only archive of "Upload" once the service's pass has found it.
  const auto put = [&](const std::string& name) {
    ASSERT_TRUE(client.Send(Head("e2e") + "<PutFile name=\"" + name + "\" num=\"0\" total=\"1\" filetype=\"BACKUP\">" +
                            Encode(tar_build::BackupArchive(name)) + "</PutFile></VNX>"));
    Node received = Next(&client, "RcvFile", 30);
    ASSERT_EQ(Attribute(received, "num"), "0") << program->Output();
    EXPECT_TRUE(WaitUntil(30, [&] { return uploads() == std::vector<std::string>{name}; })) << name << "\n"
                                                                                             << LogText();
  };
  const auto listed = [&] {
    EXPECT_TRUE(client.Send(Head("e2e") + "<GetFileList filetype=\"BACKUP\" /></VNX>"));
    return ListedBackups(Next(&client, "FileList", 30));
  };

  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(WaitUntil(10, [&] { return LogText().find("ledger.txt missing: 1 archives count as made now") !=
                                         std::string::npos; }))
      << LogText();
  ASSERT_NO_FATAL_FAILURE(put(names[0]));
  std::vector<std::string> made;
  for (const char* description : {"first", "second"}) {
    ASSERT_TRUE(client.Send(Head("e2e") + "<CreateBackUp DescriptionBase64=\"" + Encode(description) + "\" /></VNX>"));
    // The deletions pruning made are told to every client too.
    Node created = Next(&client, "BackUpNotification", 60);
    while (created && Attribute(created, "Action") == "Delete") created = Next(&client, "BackUpNotification", 60);
    ASSERT_EQ(Attribute(created, "Status"), "OK") << Attribute(created, "Detail") << "\n" << LogText();
    const std::string path = Attribute(created, "FileName");
    made.push_back(path.substr(path.rfind('/') + 1));
  }
  ASSERT_NO_FATAL_FAILURE(stop());

  // The second's file time an hour behind the first's, one put by hand older still; a "made" time far behind.
  struct stat first;
  ASSERT_EQ(0, stat((store + "Manual/" + made[0]).c_str(), &first));
  const auto age = [&](const std::string& path, time_t seconds) {
    struct timespec times[2] = {{first.st_mtim.tv_sec - seconds, 0}, {first.st_mtim.tv_sec - seconds, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
  };
  ASSERT_NO_FATAL_FAILURE(age(store + "Manual/" + made[1], 3600));
  std::ofstream(store + "Manual/" + names[2], std::ios::binary) << tar_build::BackupArchive(names[2]);
  ASSERT_NO_FATAL_FAILURE(age(store + "Manual/" + names[2], 7200));
  std::string ledger = ReadAll(store + "ledger.txt");
  const size_t written = ledger.find("written ");
  ASSERT_NE(written, std::string::npos) << ledger;
  ledger.replace(written, ledger.find('\n', written) - written, "written 9223372036854775807");
  ledger.insert(ledger.find("\n", ledger.find("paid ")) + 1, "made 1 -9223372036854775808\n");
  std::ofstream(store + "ledger.txt", std::ios::binary | std::ios::trunc) << ledger;

  ASSERT_NO_FATAL_FAILURE(start());
  const std::vector<std::string> order = {names[2], made[1], made[0], names[0]};
  EXPECT_EQ(listed(), order);
  ASSERT_NO_FATAL_FAILURE(put(names[1]));
  ASSERT_NO_FATAL_FAILURE(stop());
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(listed(), (std::vector<std::string>{names[2], made[1], made[0], names[1]}));
  ASSERT_NO_FATAL_FAILURE(stop());
  const std::string log = LogText();
  EXPECT_EQ(Occurrences(log, " not read ("), 0u) << log;
  EXPECT_EQ(Occurrences(log, "skipped"), 0u);
  EXPECT_EQ(Occurrences(log, "not pruned"), 0u);
  EXPECT_EQ(Occurrences(log, "ledger.txt missing: "), 1u);
}

namespace {

// The archives of a folder (names ending in ".tar.gz").
std::vector<std::string> ArchivesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : ListFolder(folder)) {
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".tar.gz") == 0) names.push_back(name);
  }
  return names;
}

}  // namespace

// A list with a reset of the settings runs in the order it reads. Over HTTP, a backup then "Default", and "Restore"
// then the restore of an archive, are answered "NOK" with nothing done: the program runs on, the archive and the
// settings stay. Over XML-over-TCP, where each command is answered, one list asking a backup, "Default" and a restore:
// the backup is told it was not carried out (or, had it begun, it is made whole before the reset, which then deletes
// it), the restore is told it was not, nothing is restored and no archive is made of what the reset left. Before,
// both HTTP lists were "OK"; the reset ran at once, the backup was then made of what it left (an archive without
// "Config" nor "Tuning", told "OK" and still there afterwards) and the restore failed "Missing file".
TEST_F(BackupEndToEnd, AListWithAResetRunsInTheOrderItReads) {
  ASSERT_NO_FATAL_FAILURE(LayOut("consumed"));
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program.Running() || client.Connect("127.0.0.1", port_); }))
      << program.Output();
  const int httpPort = WaitForHttpPort(program);
  ASSERT_GT(httpPort, 0) << LogText();
  ASSERT_TRUE(client.Send(Head("e2e") + "<CreateBackUp /></VNX>"));
  Node created = Next(&client, "BackUpNotification", 60);
  ASSERT_EQ(Attribute(created, "Status"), "OK") << LogText();
  const std::string made = Attribute(created, "FileName");
  const std::string archive = made.substr(made.rfind('/') + 1);
  const std::string manual = Package() + "/Workdir/BackUp/Manual";
  const std::string config = Package() + "/localdata/Config";
  const size_t settings = ListFolder(config).size();
  ASSERT_GT(settings, 2u);

  const std::string create = "<Command CommandType=\"CreateBackUp\" DescriptionBase64=\"" + Encode("listed") + "\" />";
  const struct {
    std::string commands;
    std::string reason;
  } lists[] = {
      {create + "<Command CommandType=\"Default\" />", "Default: it would undo the CreateBackUp before it"},
      {"<Command CommandType=\"Restore\" /><Command CommandType=\"RestoreBackUp\" FileName=\"" + archive + "\" />",
       "RestoreBackUp: the Restore before it deletes every backup"},
  };
  for (const auto& list : lists) {
    EXPECT_EQ(PostCommands(httpPort, "<Commands>" + list.commands + "</Commands>"), "NOK") << list.reason;
    EXPECT_TRUE(WaitUntil(10, [&] { return LogText().find(list.reason) != std::string::npos; })) << list.reason;
  }
  // Judged before anything ran: nothing executed, the program still answers.
  ASSERT_TRUE(client.Send(Head("e2e") + "<ReqTime /></VNX>"));
  ASSERT_TRUE(Next(&client, "Time", 30)) << program.Output();
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(LogText().find("Executing GenericCommand Type="), std::string::npos) << LogText();
  EXPECT_EQ(ArchivesIn(manual), std::vector<std::string>{archive});
  EXPECT_EQ(ListFolder(config).size(), settings);

  // Over XML-over-TCP each command is answered as what was done.
  ASSERT_TRUE(client.Send(Head("e2e") + "<Commands>" + create + "<Command CommandType=\"Default\" />" +
                          "<Command CommandType=\"RestoreBackUp\" FileName=\"" + archive + "\" /></Commands></VNX>"));
  std::map<std::string, std::pair<std::string, std::string>> heard;
  Node told(nullptr, DeleteXMLNode);
  while (heard.size() < 2 && (told = Next(&client, "BackUpNotification", 60))) {
    heard[Attribute(told, "Action")] = {Attribute(told, "Status"), Attribute(told, "Detail")};
  }
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  ASSERT_EQ(heard.count("Restore"), 1u) << program.Output();
  EXPECT_EQ(heard["Restore"], std::make_pair(std::string("ERROR"), std::string("Not carried out: the settings are reset")));
  ASSERT_EQ(heard.count("Create"), 1u) << program.Output();
  if (heard["Create"].first != "OK") {
    EXPECT_EQ(heard["Create"],
              std::make_pair(std::string("ERROR"), std::string("Not carried out: the settings are reset")));
  }
  EXPECT_NE(program.Output().find("RESET VEXO SETTINGS"), std::string::npos) << program.Output();
  // The reset deleted every archive; none was made afterwards of what it left.
  EXPECT_EQ(ArchivesIn(manual), std::vector<std::string>{});
  EXPECT_EQ(LogText().find("Status=RESTORED"), std::string::npos) << LogText();
}

// An upload whose folder would be another upload ("BACKUP_site.tar.gz.tar.gz" would work in "BACKUP_site.tar.gz") is
// no archive: its delete and its restore are refused with the reason, pruning passes it by, and both uploads stay.
// A user's file where an archive's folder would be ("BACKUP_site") outlives the archive's restore and delete. Before,
// the upload pair was told "Delete ... BACKUP_site.tar.gz.tar.gz OK" and the other upload was gone without a word, and
// the restore of an archive removed the user's file.
TEST_F(BackupEndToEnd, NothingWhereAnArchivesFolderWouldBeGoesWithTheArchive) {
  ASSERT_NO_FATAL_FAILURE(LayOut("consumed"));
  Program program(root_);
  VnxClient client;
  ASSERT_TRUE(WaitUntil(60, [&] { return !program.Running() || client.Connect("127.0.0.1", port_); }))
      << program.Output();
  const std::string upload = Package() + "/Workdir/BackUp/Upload/";
  const auto put = [&](const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(client.Send(Head("e2e") + "<PutFile name=\"" + name + "\" num=\"0\" total=\"1\" filetype=\"BACKUP\">" +
                            Encode(bytes) + "</PutFile></VNX>"));
    Node received = Next(&client, "RcvFile", 30);
    ASSERT_EQ(Attribute(received, "num"), "0") << name << "\n" << program.Output();
  };
  const auto told = [&](const std::string& command) {
    EXPECT_TRUE(client.Send(Head("e2e") + command + "</VNX>"));
    Node answer = Next(&client, "BackUpNotification", 60);
    return std::make_pair(Attribute(answer, "Status"), Attribute(answer, "Detail"));
  };
  const std::string site = "BACKUP_site.tar.gz";
  const std::string twice = site + ".tar.gz";
  const std::string siteBytes = tar_build::BackupArchive(site);
  const std::string twiceBytes = tar_build::BackupArchive(twice);
  ASSERT_NO_FATAL_FAILURE(put(site, siteBytes));
  ASSERT_NO_FATAL_FAILURE(put(twice, twiceBytes));
  const auto bothThere = [&] { return ReadAll(upload + site) == siteBytes && ReadAll(upload + twice) == twiceBytes; };
  // A pass of the service with both there: its pruning comes before the manifest copies it makes.
  ASSERT_TRUE(WaitUntil(30, [&] { return std::ifstream(upload + site + ".xml").good(); })) << LogText();
  ASSERT_EQ(0, unlink((upload + site + ".xml").c_str()));
  ASSERT_TRUE(WaitUntil(30, [&] { return std::ifstream(upload + site + ".xml").good(); })) << LogText();
  EXPECT_TRUE(bothThere());
  EXPECT_FALSE(std::ifstream(upload + twice + ".xml").good());

  const std::string clash = "its folder '" + site + "' would bear another archive's name";
  EXPECT_EQ(told("<Commands><Command CommandType=\"DeleteFile\" filetype=\"BACKUP\" SubFolder=\"Upload\" filename=\"" +
                 twice + "\" /></Commands>"),
            std::make_pair(std::string("ERROR"), "No backup " + twice + " in Upload: " + clash));
  EXPECT_TRUE(bothThere());
  EXPECT_EQ(told("<RestoreBackUp FileName=\"" + twice + "\" SubFolder=\"Upload\" ForceHardware=\"true\" "
                 "ForceProduct=\"true\" ForceVersion=\"true\" />"),
            std::make_pair(std::string("ERROR"), "Invalid backup file name '" + twice + "': " + clash));
  EXPECT_TRUE(bothThere());

  // A user's file where the other's folder would be.
  ASSERT_NO_FATAL_FAILURE(put("BACKUP_site", "the user's notes"));
  EXPECT_EQ(told("<RestoreBackUp FileName=\"" + site + "\" SubFolder=\"Upload\" ForceHardware=\"true\" "
                 "ForceProduct=\"true\" ForceVersion=\"true\" />")
                .first,
            "ERROR");
  EXPECT_EQ(ReadAll(upload + "BACKUP_site"), "the user's notes");
  EXPECT_EQ(told("<Commands><Command CommandType=\"DeleteFile\" filetype=\"BACKUP\" SubFolder=\"Upload\" filename=\"" +
                 site + "\" /></Commands>")
                .first,
            "OK");
  EXPECT_FALSE(std::ifstream(upload + site).good());
  EXPECT_EQ(ReadAll(upload + "BACKUP_site"), "the user's notes");
  EXPECT_EQ(ReadAll(upload + twice), twiceBytes);
  EXPECT_TRUE(program.Running());
  program.Signal(SIGTERM);
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
}
