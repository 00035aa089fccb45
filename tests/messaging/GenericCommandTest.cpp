/*
 * Drives GenericCommandManager with XML command lists and checks what comes out: replies, log
 * records and calls on a fake device or backup manager. RunCommands is the usual way in: it parses
 * the text, executes it for a named requester and frees the element. Replies are collected by
 * RoutedRecorder, except in the HTTP test, which starts the service harness and reads what a
 * connected client receives. Replies and recorded calls are checked as soon as the commands
 * return, while log records are first waited for.
 */
#include "messaging/GenericCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LogSettle.h"
#include "RoutedRecorder.h"
#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

// Runs one "Commands" element given as text.
void RunCommands(IVnxDevice* device, const char* requester, const std::string& commands,
                 const VnxSender& sender = VnxSender()) {
  IXML_Node* element = ImportXMLNode(commands.c_str());
  // ASSERT_NE leaves this helper, not the test that called it: on text that doesn't parse the
  // failure is reported and the test goes on with nothing executed.
  ASSERT_NE(element, nullptr) << commands;
  // A new manager for each call, so what carries over between two calls in a test is in the
  // device, the backups or the recorder.
  GenericCommandManager manager(device);
  manager.Execute(requester, element, sender);
  DeleteXMLNode(element);
}

// Counts records, not occurrences: a record holding the needle twice adds one. The needle matches
// anywhere in the text, so it must be long enough to fit no other record.
size_t CountRecords(LogCapture& capture, const std::string& needle) {
  size_t count = 0;
  for (const LogRecord& record : capture.Records()) count += record.freeText.find(needle) != std::string::npos;
  return count;
}

TEST(GenericCommand, RebootUnknownRebootGivesTwoRepliesAndOneRecord) {
  LogCapture& capture = SettledLogCapture();
  RoutedRecorder routed;
  FakeVnxDevice device;
  RunCommands(&device, "me",
      "<Commands><Command CommandType=\"Reboot\" /><Command CommandType=\"Explode\" /><Command /><Command "
      "CommandType=\"Reboot\" CameraId=\"0\" /></Commands>");
  std::vector<std::string> replies = routed.Take();
  // Two replies from four commands: the unknown type and the command without a type are answered
  // nothing, and neither stops the Reboot that follows them. ASSERT, because the lines below index
  // the list.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], "<VNX dest=\"me\"><Reboot hardware=\"Unavailable\" /></VNX>");
  // The camera id is the reply's source.
  EXPECT_EQ(replies[1], "<VNX source=\"0\" dest=\"me\"><Reboot hardware=\"Unavailable\" /></VNX>");
  // Records may arrive after the commands have returned. The wait is for the second Reboot, the
  // last command, so the record of Explode, executed before it, can then be counted without a
  // wait.
  ASSERT_TRUE(WaitFor([&] { return CountRecords(capture, "Executing GenericCommand Type='Reboot'") == 2; }));
  EXPECT_EQ(CountRecords(capture, "Unknown GenericCommand Type='Explode'"), 1u);
}

TEST(GenericCommand, DbgGetBugReportBuildsOneArchivePerCommandForThisCamera) {
  FakeVnxDevice device;
  RunCommands(&device, "me",
              "<Commands><C CommandType=\"DbgGetBugReport\" /><C CommandType=\"DbgGetBugReport\" CameraId=\"3\" />"
              "</Commands>");
  // One of the two commands counts: the first names no camera and runs, the second names camera 3,
  // which is not the fake's id, and is passed over.
  EXPECT_EQ(device.bugReports.load(), 1);
}

TEST(GenericCommand, CameraIdMustNameThisCamera) {
  struct Case {
    const char* cameraId;  // null: no attribute
    bool runs;
  };
  // An empty id counts as none, and ids compare as numbers, so "02" is camera 2. The whole text
  // must be a number: "2x" would pass for 2 if reading stopped at the first character that is no
  // digit.
  const Case cases[] = {{nullptr, true}, {"", true}, {"2", true}, {"02", true}, {"1", false}, {"abc", false},
                        {"2x", false}};
  RoutedRecorder routed;
  FakeVnxDevice device;
  device.cameraId = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cameraId != nullptr ? c.cameraId : "<none>");
    std::string command = "<Commands><Command CommandType=\"Reboot\"";
    if (c.cameraId != nullptr) command += std::string(" CameraId=\"") + c.cameraId + "\"";
    RunCommands(&device, "me", command + " /></Commands>");
    // The Reboot reply is the sign that the command ran. Take also empties the recorder, so each
    // case counts its own reply: the first four cases expect one each, not a growing number.
    EXPECT_EQ(routed.Take().size(), c.runs ? 1u : 0u);
  }
}

TEST(GenericCommand, RestoreAndDefaultResetThenEndTheProcess) {
  FakeVnxDevice device;
  RunCommands(&device, "me", "<Commands><C CommandType=\"Restore\" /><C CommandType=\"Default\" /></Commands>");
  // Both commands reset the device and differ in the value passed: 0 for Restore, 1 for Default.
  // The fake records the end of the process instead of ending, which is why the second command
  // still runs.
  EXPECT_EQ(device.resets, (std::vector<int>{0, 1}));
  EXPECT_EQ(device.endReasons, (std::vector<std::string>{"Restore", "Default"}));
}

// Only a plainly named backup archive that is there is deleted, and only a deletion is logged as one. Whatever
// of filetype "BACKUP" is not deleted (no such archive, a regular file that is no archive, as the manifest copy
// beside every archive or a user's upload, a name refused, an archive the manager could not delete) is no
// deletion to announce: its requester alone hears "ERROR" where the deletion's notification would have said "OK";
// so does a delete of any other type of file, which deletes nothing (before, it was answered nothing).
TEST(GenericCommand, DeleteFileRemovesOnlyPlainlyNamedBackupsThatAreThere) {
  struct Case {
    const char* attributes;
    const char* deleted;  // "" for nothing
    const char* detail;   // of the "ERROR" to the requester; "" for no answer
  };
  // File type is matched in any case ("backup" deletes too), the subfolder exactly: "manual" is
  // refused. Without a SubFolder, Manual is searched, so BACKUP_b2.tar.gz, which lies in Auto, is
  // deleted by the second case and not found by the third.
  const Case cases[] = {
      {"filetype=\"backup\" filename=\"BACKUP_b1.tar.gz\"", "Manual/BACKUP_b1.tar.gz", ""},
      {"filetype=\"BACKUP\" filename=\"BACKUP_b2.tar.gz\" SubFolder=\"Auto\"", "Auto/BACKUP_b2.tar.gz", ""},
      {"filetype=\"BACKUP\" filename=\"BACKUP_b2.tar.gz\"", "", "No backup BACKUP_b2.tar.gz in Manual"},
      {"filetype=\"BACKUP\" filename=\"BACKUP_gone.tar.gz\" SubFolder=\"Upload\"", "",
       "No backup BACKUP_gone.tar.gz in Upload"},
      {"filetype=\"BACKUP\" filename=\"BACKUP_b1.tar.gz.xml\"", "", "No backup BACKUP_b1.tar.gz.xml in Manual"},
      {"filetype=\"BACKUP\" filename=\"notes.txt\" SubFolder=\"Upload\"", "", "No backup notes.txt in Upload"},
      {"filetype=\"BACKUP\" filename=\"BACKUP_stuck.tar.gz\"", "", "No backup BACKUP_stuck.tar.gz in Manual"},
      {"filetype=\"BACKUP\" filename=\"Manual\" SubFolder=\".\"", "", "No backup Manual in ."},
      {"filetype=\"LOG\" filename=\"b3\"", "", "FileType 'LOG' left alone: only backups are deleted"},
      {"filetype=\"ALL\" filename=\"b4\"", "", "FileType 'ALL' left alone: only backups are deleted"},
      {"filename=\"BACKUP_b1.tar.gz\"", "", "FileType '' left alone: only backups are deleted"},
      {"filetype=\"BACKUP\" filename=\"../x\"", "", "No backup ../x in Manual"},
      {"filetype=\"BACKUP\" filename=\"a/b\"", "", "No backup a/b in Manual"},
      {"filetype=\"BACKUP\" filename=\"x;id\"", "", "No backup x;id in Manual"},
      {"filetype=\"BACKUP\" filename=\"\"", "", "No backup  in Manual"},
      {"filetype=\"BACKUP\" filename=\"..\"", "", "No backup .. in Manual"},
      {"filetype=\"BACKUP\" filename=\"BACKUP_b5.tar.gz\" SubFolder=\"../../etc\"", "",
       "No backup BACKUP_b5.tar.gz in ../../etc"},
      {"filetype=\"BACKUP\" filename=\"BACKUP_b6.tar.gz\" SubFolder=\"manual\"", "",
       "No backup BACKUP_b6.tar.gz in manual"},
  };
  LogCapture& capture = SettledLogCapture();
  TempRoot folder;
  RoutedRecorder routed;
  RecordingBackups backups;
  backups.root = folder.Path();
  // This archive exists on disk, but the manager fails to delete it. The key has the same
  // subfolder/name form as the entries in deleted.
  backups.undeletable = {"Manual/BACKUP_stuck.tar.gz"};
  // BACKUP_b5 and BACKUP_b6 are put in Manual although their cases name other folders, so a
  // fallback to Manual would show as a deletion. BACKUP_gone is left out on purpose.
  for (const char* file : {"/Manual/BACKUP_b1.tar.gz", "/Manual/BACKUP_b1.tar.gz.xml", "/Auto/BACKUP_b2.tar.gz",
                           "/Upload/notes.txt", "/Manual/BACKUP_stuck.tar.gz", "/Manual/BACKUP_b5.tar.gz",
                           "/Manual/BACKUP_b6.tar.gz"}) {
    // Stops the test if a file can't be made, since "No backup" would then be answered for the
    // wrong reason.
    ASSERT_EQ(0, std::system(("mkdir -p $(dirname " + folder.Path() + file + ") && touch " + folder.Path() + file)
                                 .c_str()));
  }
  FakeVnxDevice device;
  device.backups = &backups;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // The list grows with each deletion, so it is emptied to hold this case's alone.
    backups.deleted.clear();
    RunCommands(&device, "me", std::string("<Commands><C CommandType=\"DeleteFile\" ") + c.attributes + " /></Commands>");
    if (*c.deleted == '\0') {
      EXPECT_TRUE(backups.deleted.empty());
    } else {
      EXPECT_EQ(backups.deleted, std::vector<std::string>{c.deleted});
    }
    const std::vector<std::string> replies = routed.Take();
    if (*c.detail == '\0') {
      // front() is evaluated only when the check fails, and then the list has an element.
      EXPECT_TRUE(replies.empty()) << replies.front();
    } else {
      EXPECT_EQ(replies, std::vector<std::string>{std::string("<VNX source=\"DEV\" dest=\"me\"><BackUpNotification "
                                                              "Action=\"Delete\" Detail=\"") +
                                                  c.detail + "\" Status=\"ERROR\" /></VNX>"});
    }
  }
  // A deletion's line for the two deleted only, each once.
  ASSERT_TRUE(WaitFor([&] { return CountRecords(capture, "FileName='BACKUP_b2.tar.gz' FileType='BACKUP'") == 1; }));
  // The record keeps the file type as it was sent, here in lower case.
  EXPECT_EQ(CountRecords(capture, "FileName='BACKUP_b1.tar.gz' FileType='backup'"), 1u);
  for (const char* kept : {"BACKUP_b1.tar.gz.xml", "notes.txt", "BACKUP_stuck.tar.gz", "BACKUP_gone.tar.gz"}) {
    // The quote after the name keeps BACKUP_b1.tar.gz, which was deleted, from matching the needle
    // for BACKUP_b1.tar.gz.xml and the reverse.
    EXPECT_EQ(CountRecords(capture, std::string("FileName='") + kept + "' FileType="), 0u) << kept;
  }
  // An overlong name must be handled without deleting anything; its reply is not looked at.
  const std::string longName(200, 'a');
  backups.deleted.clear();
  RunCommands(&device, "me", "<Commands><C CommandType=\"DeleteFile\" filetype=\"BACKUP\" filename=\"" + longName +
                         "\" /></Commands>");
  EXPECT_TRUE(backups.deleted.empty());
}

TEST(GenericCommand, BackupCommandsQueueTheirRequests) {
  LogCapture& capture = SettledLogCapture();
  RecordingBackups backups;
  FakeVnxDevice device;
  device.backups = &backups;
  VnxSender sender;
  sender.key = "connection 7";
  RunCommands(&device, "client",
              "<Commands><C CommandType=\"CreateBackUp\" DescriptionBase64=\"ZGF5\" />"
              "<C CommandType=\"CreateBackUp\" /></Commands>",
              sender);
  // Each entry is the requester, a space and the description. The description is handed on still
  // in Base64, and a missing one is empty, which leaves the trailing space.
  EXPECT_EQ(backups.created, (std::vector<std::string>{"client ZGF5", "client "}));
  // Each counted against the client that sent it.
  EXPECT_EQ(backups.senders, (std::vector<std::string>{"connection 7", "connection 7"}));

  RunCommands(&device, "client",
              "<Commands><C CommandType=\"RestoreBackUp\" FileName=\"BACKUP_a.tar.gz\" ForceVersion=\"TRUE\" "
              "ForceHardware=\"yes\" TypeToRestoreList=\"Config;Tuning/ImageProcessing\" FileToExcludeList=\"log.xml\" />"
              "<C CommandType=\"RestoreBackUp\" FileName=\"BACKUP_b.tar.gz\" SubFolder=\"Upload\" ForceProduct=\"true\" "
              "FileToRestoreList=\"masque.xml\" /></Commands>",
              sender);
  ASSERT_EQ(backups.restores.size(), 2u);
  EXPECT_EQ(backups.restores[1].sender.key, "connection 7");
  const VnxRestoreRequest& first = backups.restores[0];
  EXPECT_EQ(first.requester, "client");
  EXPECT_EQ(first.fileName, "BACKUP_a.tar.gz");
  EXPECT_EQ(first.subFolder, "Manual");
  // "yes" does not set a flag, while "TRUE" and "true" do: the word must be true, in any case. A
  // flag not given, such as ForceProduct here, is false.
  EXPECT_FALSE(first.forceHardware);
  EXPECT_FALSE(first.forceProduct);
  EXPECT_TRUE(first.forceVersion);
  EXPECT_EQ(first.restoreList, "");
  EXPECT_EQ(first.typeList, "Config;Tuning/ImageProcessing");
  EXPECT_EQ(first.excludeList, "log.xml");
  const VnxRestoreRequest& second = backups.restores[1];
  EXPECT_EQ(second.subFolder, "Upload");
  EXPECT_TRUE(second.forceProduct);
  EXPECT_EQ(second.restoreList, "masque.xml");
  // The record words the request differently from its fields: flags become Yes or No, and the
  // empty restore list appears as 'ALL'.
  ASSERT_TRUE(WaitFor([&] {
    return CountRecords(capture, "BackupFile=BACKUP_a.tar.gz ForceHardware=No ForceProduct=No ForceVersion=Yes "
                                 "FileList='ALL' TypeToRestoreList='Config;Tuning/ImageProcessing' "
                                 "FileToExcludeList='log.xml'") == 1;
  }));
}

TEST(GenericCommand, HostileRestoreNamesReachTheManagerToBeRefused) {
  const char* const hostile[] = {
      "FileName=\"../x\"", "FileName=\"\"", "FileName=\"BACKUP_a;b.tar.gz\"",
      "FileName=\"BACKUP_a.tar.gz\" SubFolder=\"../../etc\"", "FileName=\"BACKUP_a.tar.gz\" FileToRestoreList=\"../x\"",
      "FileName=\"BACKUP_a.tar.gz\" FileToExcludeList=\"a/b\""};
  RecordingBackups backups;
  FakeVnxDevice device;
  device.backups = &backups;
  for (const char* attributes : hostile) {
    SCOPED_TRACE(attributes);
    // Emptied for each case, so that a size of 1 means this very request was passed on.
    backups.restores.clear();
    RunCommands(&device, "client", std::string("<Commands><C CommandType=\"RestoreBackUp\" ") + attributes +
                                       " /></Commands>");
    // The manager still gets it, to report the refusal to the client as an error.
    EXPECT_EQ(backups.restores.size(), 1u);
  }
}

TEST(GenericCommand, RepliesToHttpReachNoTcpClient) {
  VnxServiceHarness harness;
  ASSERT_TRUE(harness.Start());
  std::unique_ptr<VnxTestClient> client = harness.Named("C");
  RunCommands(&harness.device, "HTTP", "<Commands><C CommandType=\"Reboot\" /></Commands>");
  // A message without a dest, sent after the Reboot, marks the end of what the client could have
  // received. Had the reply for "HTTP" gone to the client, it would be read first and the check
  // for Fence would fail, so no timeout is needed to show its absence.
  SendVnxMessage("<VNX source=\"DEV\"><Fence /></VNX>");
  std::string text;
  ASSERT_TRUE(client->ReadMessage(&text));
  EXPECT_NE(text.find("<Fence"), std::string::npos) << text;
}

TEST(GenericCommand, FirstRegistrationOfANameStays) {
  GenericCommandHandlerFactoryImpl* factory = GenericCommandHandlerFactoryImpl::GetInstance();
  // The second creator returns null, so if it had replaced the first, Create below would give
  // null. The factory is shared through GetInstance, so a replacement would also reach other tests
  // that use Reboot.
  EXPECT_FALSE(factory->Register("Reboot", [] () -> GenericCommand* { return nullptr; }));
  GenericCommand* reboot = factory->Create("Reboot");
  EXPECT_NE(reboot, nullptr);
  // Create hands over ownership, so the caller deletes the command.
  delete reboot;
  // Type names are matched by exact case, and an unknown one gives null.
  EXPECT_EQ(factory->Create("reboot"), nullptr);
}

}  // namespace
