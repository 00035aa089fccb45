/*
 * Checks the XML that lists device files and the XML that lists datapush templates. The file tests
 * register sources with a FileListManagement, or drive one source directly, then compare names,
 * paths and sizes with fixed expectations. Fake sources and a fake backup manager supply the
 * entries where the disk is not needed; the size and bug report tests use real files under a
 * temporary root. Trees from GetFileListXml and texts from GetText are released by the test that
 * asked for them, while the template tree stays with its holder.
 */
#include "messaging/FileListManagement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"
#include "messaging/FileSources.h"
#include "messaging/IVnxBackupManager.h"
#include "messaging/TemplateList.h"

namespace {

// Copies the serialized text before releasing its buffer, and turns a null result into an empty
// string. The node is left alone, so callers may pass a tree they don't own.
std::string Text(IXML_Node* node) {
  char* text = node->XmlToString();
  std::string copy = text != nullptr ? text : "";
  DeleteXMLBuffer(text);
  return copy;
}

// A source with fixed entries named after its kind.
class FixedSource : public FileSource {
 public:
  FixedSource(int code, std::vector<std::string> names) : FileSource(code), names_(std::move(names)) {}
  void ListFiles() override {
    for (const std::string& name : names_) {
      FileInfo* file = new FileInfo();
      file->SetFileName(name);
      file->SetFilePath("/p");
      Add(file);
    }
  }

 private:
  std::vector<std::string> names_;
};

// The names listed for a filter, in order.
std::vector<std::string> Listed(const char* filter) {
  // The sources are declared before the list that receives their addresses, so they are destroyed
  // after it.
  FixedSource log(kFileTypeLog, {"a.log", "b.log"});
  FixedSource notice(kFileTypeLegalNotice, {"legalnotice.txt"});
  FixedSource mask(kFileTypeMask, {"m.xml"});
  FileListManagement list;
  list.AddSource(&log);
  list.AddSource(&notice);
  list.AddSource(&mask);
  IXML_Node* answer = GetFileListXml(&list, filter);
  std::vector<std::string> names;
  IXML_Node* entries = answer->GetChildByName("List");
  for (int i = 0; i < entries->GetNbChilds(); ++i) {
    char* name = entries->GetChild(i)->GetChildByName("FileName")->GetText();
    // The vector makes its own copy here, which is why the buffer can be released right after.
    names.push_back(name);
    DeleteXMLBuffer(name);
  }
  DeleteXMLNode(answer);
  return names;
}

TEST(FileList, FiltersSelectSourcesInTheOrderAsked) {
  using Names = std::vector<std::string>;
  // This is the order in which Listed adds its sources.
  const Names all = {"a.log", "b.log", "legalnotice.txt", "m.xml"};
  struct Case {
    const char* filter;
    Names expected;
  };
  // Null, empty and "ALL" in either case select everything. Otherwise the filter's order wins:
  // "MASK;LOG" puts m.xml first although its source was added last. A source is listed once, so
  // "LOG;LOG" gives two names and "LEGALNOTICE;ALL" appends only the others. Unmatched words and a
  // trailing semicolon add nothing.
  const std::vector<Case> cases = {
      {nullptr, all},           {"", all},       {"ALL", all},
      {"all", all},             {"MASK;LOG", {"m.xml", "a.log", "b.log"}},
      {"LOG;LOG", {"a.log", "b.log"}},           {"log", {"a.log", "b.log"}},
      {"LOG;", {"a.log", "b.log"}},              {"MEASURE", {}},
      {"nonsense", {}},         {"LEGALNOTICE;ALL", {"legalnotice.txt", "a.log", "b.log", "m.xml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter != nullptr ? c.filter : "<null>");
    EXPECT_EQ(Listed(c.filter), c.expected);
  }
}

TEST(FileList, EntryFormAndSizeInMegabytes) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  {
    // The inner block closes the stream, so all bytes are on disk before the size is taken.
    std::ofstream out(root.Path() + "/big.bin", std::ios::binary);
    // 1572864 / 1048576 = 1.5, hence "1.500" below; megabytes of 1000000 would give 1.573.
    out << std::string(1572864, 'x');
  }
  FileInfo file;
  file.SetFromFile("big.bin", root.Path());
  IXML_Node* entry = file.ToXml(kFileTypeLog);
  EXPECT_EQ(Text(entry), "<File><Type>LOG</Type><FileName>big.bin</FileName><FilePath>" + root.Path() +
                             "</FilePath><SizeMB>1.500</SizeMB></File>");
  DeleteXMLNode(entry);
  FileInfo missing;
  // A nonzero size set beforehand shows that an absent file leaves the old value in place rather
  // than resetting it to 0.
  missing.SetSizeMB(2);
  missing.SetFromFile("absent", root.Path());
  EXPECT_FLOAT_EQ(missing.GetSizeMB(), 2);
}

// Offers two backups for type 1 and none for other types, with a readable manifest for the first
// alone.
class ManifestBackups : public IVnxBackupManager {
 public:
  explicit ManifestBackups(std::string root) : root_(std::move(root)) {}
  std::string GetRootFolder() override { return root_; }
  std::vector<std::string> ListBackUps(int type) override {
    if (type == 1) return {"good.tar.gz", "bad.tar.gz"};
    return {};
  }
  bool ReadBackupIdentification(const std::string& manifestPath,
                                std::vector<std::pair<std::string, std::string>>* properties) override {
    // The manifest path must be the archive's path plus ".xml"; on failure the properties stay
    // untouched.
    if (manifestPath != root_ + "/Manual/good.tar.gz.xml") return false;
    *properties = {{"Version", "1.0"}, {"DeviceId", "DEV"}, {"Other", "x"}};
    return true;
  }
  bool HasArchive(const std::string&, const std::string&) override { return false; }
  std::string JudgeRequests(const std::string&, const VnxSender&, const std::vector<VnxBackupAsk>&) override {
    return std::string();
  }
  bool DeleteBackUp(const std::string&, const std::string&) override { return false; }
  void RequestCreateBackUp(const std::string&, const VnxSender&, const std::string&) override {}
  void RequestRestoreBackUp(const VnxRestoreRequest&) override {}

 private:
  std::string root_;
};

TEST(FileList, BackupEntriesCarryTheirManifestWhenReadable) {
  ManifestBackups backups("/b");
  BackupFileListSource source(&backups);
  FileListManagement list;
  list.AddSource(&source);
  IXML_Node* answer = GetFileListXml(&list, "BACKUP");
  const std::string text = Text(answer);
  DeleteXMLNode(answer);
  // Manifest fields come in a fixed order, and those the manifest lacks, such as Hardware, appear
  // as empty elements.
  EXPECT_NE(text.find("<FileName>good.tar.gz</FileName><FilePath>/b/Manual</FilePath><SizeMB>0.000</SizeMB>"
                      "<BackUpDateTimeUtc /><DeviceId>DEV</DeviceId><Hardware /><Product /><Version>1.0</Version>"
                      "<BackUpType /><DescriptionBase64 /></File>"),
            std::string::npos)
      << text;
  // With no readable manifest the entry ends right after its size, without empty manifest
  // elements.
  EXPECT_NE(text.find("<FileName>bad.tar.gz</FileName><FilePath>/b/Manual</FilePath><SizeMB>0.000</SizeMB></File>"),
            std::string::npos)
      << text;
  // A manifest key outside the known fields is dropped.
  EXPECT_EQ(text.find("Other"), std::string::npos);
}

TEST(FileList, BugReportsAreTheRegularTarGzFiles) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  SetUpPackageDirs("curbwarden", "DEV");
  const std::string folder = GetBugReportDir();
  ASSERT_TRUE(MakeDirs(folder.c_str()));
  std::ofstream(folder + "/one.tar.gz") << "x";
  std::ofstream(folder + "/notes.txt") << "x";
  // A folder with the right ending shows that the file type is checked as well as the name.
  mkdir((folder + "/dir.tar.gz").c_str(), 0755);
  BugReportFileSource source;
  source.ListFiles();
  // Must stop the test on a mismatch, since the next lines index the first entry.
  ASSERT_EQ(source.Files().size(), 1u);
  EXPECT_EQ(source.Files()[0]->GetFileName(), "one.tar.gz");
  EXPECT_EQ(source.Files()[0]->GetFilePath(), folder);
}

TEST(TemplateList, EmptyAndOneChannelWithAnEscapedPayload) {
  TemplateList holder;
  CreateTemplateList(&holder);
  EXPECT_EQ(Text(GetTemplateList(&holder)), "<TemplateList />");
  // Quotes, angle brackets and an ampersand would break the XML or change the value if they were
  // not escaped.
  const std::string payload = "{\"a\":\"<b> & c\"}";
  EXPECT_TRUE(AddDatapushTemplate(&holder, 3, payload.c_str()));
  // Parsing the serialized text gives a separate tree, deleted below independently of the holder's
  // own.
  IXML_Node* parsed = ImportXMLNode(Text(GetTemplateList(&holder)).c_str());
  ASSERT_NE(parsed, nullptr);
  IXML_Node* entry = parsed->GetChild(0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(parsed->GetNbChilds(), 1);
  char* channel = entry->GetChildByName("ChannelId")->GetText();
  char* value = entry->GetChildByName("Value")->GetText();
  EXPECT_STREQ(channel, "3");
  EXPECT_EQ(std::string(value), payload);
  DeleteXMLBuffer(channel);
  DeleteXMLBuffer(value);
  DeleteXMLNode(parsed);
  DeleteTemplateList(&holder);
  EXPECT_EQ(GetTemplateList(&holder), nullptr);
}

}  // namespace
