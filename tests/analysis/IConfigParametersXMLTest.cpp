/*
 * Exercises two kinds of parameter set on real files in a temporary root: one kept as an XML tree
 * of Par entries, the other as a section of a settings file. A test requests entries with
 * addParameter, which hands back the stored value or the default, then reads or changes them
 * through getters and setters. The XML set reaches the disk through writeParameters, or at
 * deletion if it has changed, so several tests close a scope before they look at the file. Setting
 * a value by name does not count as such a change and needs an explicit write.
 */
#include "analysis/parking/IConfigParametersXML.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "MaskTestSupport.h"
#include "TempRoot.h"
#include "foundation/FatalExit.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream closes on return, so the whole text is on disk before a set or ReadText opens the
// file.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Releasing a set can write its file, because deletion saves a changed set. The end of a Set's
// scope is therefore a step of the test, not just cleanup.
struct SetDeleter {
  void operator()(ConfigParameters* set) const { DeleteConfigParametersXML(set); }
};
using Set = std::unique_ptr<IConfigParametersXML, SetDeleter>;

class IConfigParametersXMLTest : public ::testing::Test {
 protected:
  // Each call creates a new set from path_, so opening again after an earlier set is gone shows
  // what was really saved.
  Set Open() { return Set(CreateConfigParametersXML("IP_Test", path_.c_str())); }
  // The file on disk as a tree.
  XmlTree Entries() { return ParseXml(ReadText(path_)); }
  // The results are ignored, so folders that already exist do no harm. A test that skips this call
  // leaves it to the set to create the folders when it saves.
  void MakeFolder() {
    ::mkdir((root_.Path() + "/module").c_str(), 0777);
    ::mkdir(folder_.c_str(), 0777);
  }
  // Replaces the whole file, including whatever a set saved there before.
  void WriteFile(const std::string& pars) {
    MakeFolder();
    WriteText(path_, "<Pars Module=\"IP_Test\" FileName=\"x\" SubType=\"ImageProcessing\">" + pars + "</Pars>");
  }

  // The order matters: each path is built from the member above it. The fixture also outlives the
  // sets local to a test body, so a save at deletion still finds the temporary root.
  TempRoot root_;
  std::string folder_ = root_.Path() + "/module/data";
  std::string path_ = folder_ + "/IP_Test.xml";
};

TEST_F(IConfigParametersXMLTest, NewFileGetsEveryRequestedEntryInOrder) {
  {
    Set set = Open();
    ASSERT_NE(set, nullptr);
    int number = 0;
    bool flag = false;
    char text[kConfigTextSize] = {};
    ASSERT_EQ(set->addParameter("Count", 1, 2, 0, 4, &number), 1);
    ASSERT_EQ(set->addParameter("Enabled", 2, true, &flag), 1);
    ASSERT_EQ(set->addParameter("Label", 2, "north", text), 1);
    // The additional true before the default marks the entry read-only, which becomes ROnly="yes"
    // in the file. The variable still holds 2 from Count, so the 600 checked below comes from this
    // call.
    ASSERT_EQ(set->addParameter("Period", 2, true, 600, 300, 6000, &number), 1);
    EXPECT_EQ(number, 600);
    EXPECT_TRUE(flag);
    EXPECT_STREQ(text, "north");
    EXPECT_TRUE(set->IsChanged());
    EXPECT_EQ(set->getNbParameters(), 4);
    EXPECT_FALSE(Exists(path_));  // saved at deletion
  }
  XmlTree file = Entries();
  ASSERT_NE(file, nullptr) << ReadText(path_);
  EXPECT_STREQ(file->GetAttributeStringRef("Module"), "IP_Test");
  EXPECT_EQ(std::string(file->GetAttributeStringRef("FileName")), path_);
  EXPECT_STREQ(file->GetAttributeStringRef("SubType"), "ImageProcessing");
  ASSERT_EQ(file->GetNbChilds(), 4);
  // Compares the full text, which fixes the order of the attributes as well as their values. An
  // Int entry carries Min and Max; the Bool entry below has neither.
  EXPECT_STREQ(file->GetChild(0)->XmlToStringRef(),
               "<Par Var=\"Count\" Val=\"2\" Level=\"1\" Default=\"2\" Current=\"\" Type=\"Int\" Min=\"0\" Max=\"4\" "
               "ROnly=\"no\" />");
  EXPECT_STREQ(file->GetChild(1)->XmlToStringRef(),
               "<Par Var=\"Enabled\" Val=\"yes\" Level=\"2\" Default=\"yes\" Current=\"\" Type=\"Bool\" ROnly=\"no\" />");
  EXPECT_STREQ(file->GetChild(2)->GetAttributeStringRef("Type"), "String");
  EXPECT_STREQ(file->GetChild(3)->GetAttributeStringRef("ROnly"), "yes");
  // Saving goes through a neighbouring .temp file, which must be gone once the save has succeeded.
  EXPECT_FALSE(Exists(path_ + ".temp"));
}

TEST_F(IConfigParametersXMLTest, StoredValuesAreReadClampedAndNormalised) {
  WriteFile(
      "<Par Var=\"High\" Val=\"9\" Type=\"Int\"/>"
      "<Par Var=\"Low\" Val=\"-5\" Type=\"Int\"/>"
      "<Par Var=\"NoVal\" Type=\"Int\"/>"
      "<Par Var=\"Upper\" Val=\"TRUE\" Type=\"Bool\"/>"
      "<Par Var=\"Mixed\" Val=\"No\" Type=\"Bool\"/>"
      "<Par Var=\"Name\" Val=\"south\" Type=\"String\"/>");
  const std::string before = ReadText(path_);
  {
    Set set = Open();
    int high = 0, low = 0, noVal = 0;
    // Each flag starts opposite to the value expected, so a call that left it untouched would fail
    // the test.
    bool upper = false, mixed = true;
    char name[kConfigTextSize] = {};
    // With the range 2 to 4, the stored 9 comes back as 4 and the stored -5 as 2, while the entry
    // without a Val yields its default 3.
    set->addParameter("High", 2, 2, 2, 4, &high);
    set->addParameter("Low", 2, 2, 2, 4, &low);
    set->addParameter("NoVal", 2, 3, 2, 4, &noVal);
    set->addParameter("Upper", 2, false, &upper);
    set->addParameter("Mixed", 2, true, &mixed);
    set->addParameter("Name", 2, "north", name);
    EXPECT_EQ(high, 4);
    EXPECT_EQ(low, 2);
    EXPECT_EQ(noVal, 3);
    EXPECT_FALSE(upper);  // not a yes/no text: the default
    EXPECT_FALSE(mixed);
    EXPECT_STREQ(name, "south");
    // Correcting a value alters the tree in memory, as the next two checks show, but does not mark
    // the set as changed. Deletion then writes nothing.
    EXPECT_FALSE(set->IsChanged());
    EXPECT_STREQ(set->FindParameter("High")->GetAttributeStringRef("Val"), "4");
    EXPECT_STREQ(set->FindParameter("Upper")->GetAttributeStringRef("Val"), "no");
  }
  EXPECT_EQ(ReadText(path_), before);  // nothing added: the file waits for an explicit save
  {
    Set set = Open();
    int high = 0;
    set->addParameter("High", 2, 2, 2, 4, &high);
    ASSERT_EQ(set->writeParameters(), 1);
  }
  XmlTree file = Entries();
  EXPECT_STREQ(file->GetChild(0)->GetAttributeStringRef("Val"), "4");
}

TEST_F(IConfigParametersXMLTest, EntryOfAnotherTypeIsReplacedOnceByOneOfTheExpectedType) {
  WriteFile("<Par Var=\"Count\" Val=\"abc\" Type=\"String\"/>");
  // Round 0 finds only the String entry, adds an Int one with the default 3 and saves it at
  // deletion. Round 1 must find that Int entry and have nothing left to change.
  for (int round = 0; round < 2; ++round) {
    Set set = Open();
    int value = 0;
    ASSERT_EQ(set->addParameter("Count", 1, 3, 0, 4, &value), 1);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(set->IsChanged(), round == 0);
    char name[kConfigTextSize], text[kConfigTextSize];
    int level = -1, readOnly = -1;
    // Index 0 is the Int entry although it stands second in the file, since the getters count
    // requested entries and not the file's.
    ASSERT_EQ(set->getParameters(0, name, text, &level, &readOnly), 1);
    EXPECT_STREQ(text, "3");
  }
  XmlTree file = Entries();
  ASSERT_EQ(file->GetNbChilds(), 2);  // the old entry kept, one new entry, no growth at later readings
  EXPECT_STREQ(file->GetChild(0)->GetAttributeStringRef("Type"), "String");
  EXPECT_STREQ(file->GetChild(1)->GetAttributeStringRef("Type"), "Int");

  // A value set by name (as the tuning command does) reaches the entry that is read.
  for (int value : {2, 4}) {
    {
      Set set = Open();
      if (value == 2) {
        ASSERT_EQ(set->setParameter("Count", "2"), 1);
      } else {
        ASSERT_EQ(set->setIntParameter("Count", 4), 1);
      }
      // Needed because the setters do not mark the set as changed; without it the value would be
      // lost with the set.
      ASSERT_EQ(set->writeParameters(), 1);
    }
    Set set = Open();
    int read = 0;
    ASSERT_EQ(set->addParameter("Count", 1, 3, 0, 4, &read), 1);
    EXPECT_EQ(read, value);
  }
}

TEST_F(IConfigParametersXMLTest, SavingKeepsEntriesOthersWroteAndNeverListsThem) {
  WriteFile("<Par Var=\"Foreign\" Val=\"7\" Type=\"Int\"/>");
  Set set = Open();
  int value = 0;
  set->addParameter("Own", 1, 1, 0, 9, &value);
  EXPECT_EQ(set->getNbParameters(), 1);
  // Another writer adds an entry after the set was loaded.
  WriteFile(
      "<Par Var=\"Foreign\" Val=\"7\" Type=\"Int\"/>"
      "<Par Var=\"Late\" Val=\"x\" Level=\"2\" Default=\"y\" Type=\"String\"/>"
      "<Par Var=\"LateInt\" Val=\"5\" Type=\"Int\" Min=\"1\" Max=\"6\"/>");
  ASSERT_EQ(set->setIntParameter("Own", 8), 1);
  ASSERT_EQ(set->writeParameters(), 1);
  XmlTree file = Entries();
  // The save merges: Foreign and Own come first, as the set holds them, then the two entries found
  // only on disk. Those keep their attributes, and the String entry gains no Min.
  ASSERT_EQ(file->GetNbChilds(), 4);
  EXPECT_STREQ(file->GetChild(0)->GetAttributeStringRef("Var"), "Foreign");
  EXPECT_STREQ(file->GetChild(1)->GetAttributeStringRef("Val"), "8");
  EXPECT_STREQ(file->GetChild(2)->GetAttributeStringRef("Default"), "y");
  EXPECT_EQ(file->GetChild(2)->GetAttributeStringRef("Min"), nullptr);
  EXPECT_STREQ(file->GetChild(3)->GetAttributeStringRef("Max"), "6");
  EXPECT_EQ(set->getNbParameters(), 1);
  char name[kConfigTextSize] = "untouched";
  // Only Own was requested, so index 1 is already past the end. The call returns 0 and leaves the
  // name buffer as it was.
  EXPECT_EQ(set->getParameters(1, name, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "untouched");
}

TEST_F(IConfigParametersXMLTest, SettingByNameChangesMemoryOnly) {
  Set set = Open();
  int value = 0;
  bool flag = false;
  set->addParameter("Count", 1, 1, 0, 9, &value);
  set->addParameter("Debug", 2, false, &flag);
  ASSERT_EQ(set->writeParameters(), 1);
  EXPECT_FALSE(set->IsChanged());
  EXPECT_EQ(set->setIntParameter("Count", 12), 1);  // no range check until the next reading
  EXPECT_EQ(set->setBoolParameter("Debug", true), 1);
  EXPECT_EQ(set->setParameter("Missing", "1"), 0);
  EXPECT_EQ(set->setParameter("count", "1"), 0);  // names are exact
  EXPECT_FALSE(set->IsChanged());
  // The file still holds the 1 of the first write, although memory has 12 by now.
  XmlTree file = Entries();
  EXPECT_STREQ(file->GetChild(0)->GetAttributeStringRef("Val"), "1");
  ASSERT_EQ(set->writeParameters(), 1);
  file = Entries();
  EXPECT_STREQ(file->GetChild(0)->GetAttributeStringRef("Val"), "12");
  EXPECT_STREQ(file->GetChild(1)->GetAttributeStringRef("Val"), "yes");
}

TEST_F(IConfigParametersXMLTest, GettersByIndex) {
  Set set = Open();
  int value = 0;
  set->addParameter("Count", 1, 3, 0, 9, &value);
  set->addParameter("Period", 2, true, 600, 300, 6000, &value);
  // The sizes of def and type are passed along with the buffers. Four characters hold Int and its
  // terminator.
  char name[kConfigTextSize], text[kConfigTextSize], def[8], type[4];
  int level = -1, readOnly = -1, min = 0, max = 0;
  ASSERT_EQ(set->getParameters(1, name, text, &level, &readOnly, &min, &max, def, sizeof(def), type, sizeof(type)),
            1);
  EXPECT_STREQ(name, "Period");
  EXPECT_STREQ(text, "600");
  EXPECT_EQ(level, 2);
  EXPECT_EQ(readOnly, 0);  // the plain form never reports read-only
  EXPECT_EQ(min, 300);
  EXPECT_EQ(max, 6000);
  EXPECT_STREQ(def, "600");
  EXPECT_STREQ(type, "Int");  // fits exactly
  ASSERT_EQ(set->getParametersRO(1, name, text, &level, &readOnly), 1);
  EXPECT_EQ(readOnly, 1);
  // A capacity of 3 includes the terminator, which leaves room for two characters of Int.
  ASSERT_EQ(set->getParametersRO(0, name, text, &level, &readOnly, &min, &max, def, sizeof(def), type, 3), 1);
  EXPECT_EQ(readOnly, 0);
  EXPECT_STREQ(type, "In");  // cut to its capacity
  EXPECT_EQ(set->getParametersRO(2, name, text, &level, &readOnly), 0);
  EXPECT_EQ(set->getParameters(-1, name, text, &level, &readOnly), 0);
  char module[kConfigTextSize];
  ASSERT_EQ(set->getModuleName(module), 1);
  EXPECT_STREQ(module, "IP_Test");
}

TEST_F(IConfigParametersXMLTest, UnreadableFileStartsEmptyAndIsRewritten) {
  // Called for its folder; the next line overwrites the file with a tree that is never closed.
  WriteFile("");
  WriteText(path_, "<Pars><Par Var=\"Count\" Val=\"3\"");  // cut short
  {
    Set set = Open();
    int value = 0;
    set->addParameter("Count", 1, 1, 0, 9, &value);
    EXPECT_EQ(value, 1);
    // Nothing could be read, so Count was added as a new entry. That marks the set as changed, and
    // the end of the scope replaces the broken file.
    EXPECT_TRUE(set->IsChanged());
  }
  XmlTree file = Entries();
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->GetNameRef(), "Pars");
  EXPECT_STREQ(file->GetChild(0)->GetAttributeStringRef("Val"), "1");
}

TEST_F(IConfigParametersXMLTest, FailedWriteIsReportedAndLeavesNoTrace) {
  // The folder cannot be created: a file stands where it should be.
  WriteText(root_.Path() + "/blocker", "x");
  const std::string blocked = root_.Path() + "/blocker/IP_Test.xml";
  Set set(CreateConfigParametersXML("IP_Test", blocked.c_str()));
  ASSERT_NE(set, nullptr);
  int value = 0;
  set->addParameter("Count", 1, 1, 0, 9, &value);
  EXPECT_EQ(set->writeParameters(), 0);
  // A failed write keeps the changed mark, so the set tries to save again when it is deleted.
  EXPECT_TRUE(set->IsChanged());
  EXPECT_EQ(ReadText(root_.Path() + "/blocker"), "x");

  // The rename fails: the target is a folder. Nothing is left beside it.
  MakeFolder();
  ::mkdir(path_.c_str(), 0777);
  Set other = Open();
  other->addParameter("Count", 1, 1, 0, 9, &value);
  EXPECT_EQ(other->writeParameters(), 0);
  EXPECT_FALSE(Exists(path_ + ".temp"));
}

TEST_F(IConfigParametersXMLTest, AlarmsStayInTheXmlFile) {
  {
    Set set = Open();
    bool enabled = false;
    // The two numbers after the level are the alarm's codes, and the bool is the default for
    // whether it is enabled.
    ASSERT_EQ(set->addAlarm("StopAlarm", 2, 3, 4, true, &enabled), 1);
    EXPECT_TRUE(enabled);
    ASSERT_EQ(set->addAlarm("OffAlarm", 2, 5, 6, false, &enabled), 1);
    EXPECT_FALSE(enabled);
    ConfigAlarm alarms[4] = {};
    int count = -1;
    // Only enabled alarms are reported: StopAlarm with its codes 3 and 4 fills the first slot, and
    // OffAlarm is left out of the count.
    EXPECT_EQ(set->getAlarms(4, &count, alarms), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(alarms[0].code1, 3);
    EXPECT_EQ(alarms[0].code2, 4);
    // Room for no alarms is not an error: the call still returns 1 and sets the count to 0.
    EXPECT_EQ(set->getAlarms(0, &count, alarms), 1);
    EXPECT_EQ(count, 0);
  }
  XmlTree file = Entries();
  ASSERT_NE(file, nullptr) << ReadText(path_);
  EXPECT_STREQ(file->GetChild(0)->GetAttributeStringRef("Var"), "StopAlarm");
}

// Stays at -1 unless the exit function runs. It is a global because that function is a plain
// pointer and can carry no state of its own.
int g_exitStatus = -1;
void RecordExit(int status) { g_exitStatus = status; }

// Store errors reach the event log (switched on under a test root) as errors the caller sees, never as the
// fatal event that would end the process.
TEST_F(IConfigParametersXMLTest, StoreErrorsAreNotFatal) {
  g_exitStatus = -1;
  SetFatalExitFunction(&RecordExit);
  {
    IConfigParameters store("Module", (root_.Path() + "/store/settings.ini").c_str());
    char name[kConfigTextSize] = "";
    char value[kConfigTextSize] = "";
    int level = 0, readOnly = 0;
    EXPECT_EQ(store.setParameter("Nothing", "x"), 0);
    EXPECT_EQ(store.getParameters(0, name, value, &level, &readOnly), 0);
    WriteText(root_.Path() + "/blocker", "x");
    Set blocked(CreateConfigParametersXML("IP_Test", (root_.Path() + "/blocker/IP_Test.xml").c_str()));
    ASSERT_NE(blocked, nullptr);
    int count = 0;
    blocked->addParameter("Count", 1, 1, 0, 9, &count);
    EXPECT_EQ(blocked->writeParameters(), 0);
  }  // the changed set fails once more at deletion
  // Reset only after the block above, so that the failing save in the set's deletion still runs
  // with RecordExit in place.
  SetFatalExitFunction(nullptr);
  EXPECT_EQ(g_exitStatus, -1);
}

TEST(IConfigParametersTest, SettingsStoreSection) {
  TempRoot root;
  const std::string path = root.Path() + "/store/settings.ini";
  IConfigParameters set("Module", path.c_str());  // creates the folder
  // Written after the set was constructed, so the 5 below proves that addParameter reads the store
  // when it is called.
  WriteText(path, "[Module]\nCount=9\n");
  int number = 0;
  bool flag = false;
  char text[kConfigTextSize] = {};
  ASSERT_EQ(set.addParameter("Count", 1, 3, 0, 5, &number), 1);
  EXPECT_EQ(number, 5);  // the stored 9 clamped
  ASSERT_EQ(set.addParameter("Debug", 2, true, &flag), 1);
  ASSERT_EQ(set.addParameter("Name", 2, "west", text), 1);
  EXPECT_STREQ(text, "west");
  EXPECT_EQ(set.getNbParameters(), 3);
  // This store finds Name under another case and keeps the original spelling in the file, whereas
  // the XML set wants exact names.
  EXPECT_EQ(set.setParameter("NAME", "east"), 1);
  EXPECT_EQ(set.setParameter("Nothing", "x"), 0);
  ASSERT_EQ(set.writeParameters(), 1);
  const std::string ini = ReadText(path);
  EXPECT_NE(ini.find("[Module]"), std::string::npos);
  EXPECT_NE(ini.find("Name=east"), std::string::npos);
  // The clamped 5 replaces the 9 that the file held.
  EXPECT_NE(ini.find("Count=5"), std::string::npos);

  char name[kConfigTextSize] = "untouched";
  int level = 0, readOnly = 0;
  // Three entries were requested, so index 3 is the first one past the end.
  EXPECT_EQ(set.getParameters(3, name, text, &level, &readOnly), 0);
  EXPECT_STREQ(name, "untouched");
  ASSERT_EQ(set.getParameters(0, name, text, &level, &readOnly), 1);
  EXPECT_STREQ(name, "Count");
  EXPECT_EQ(level, 1);
}

}  // namespace
