/*
 * Checks reading and writing of INI files: where entries are placed, how lines are interpreted,
 * how section names are listed and how typed getters store defaults. A write rebuilds the whole
 * file, so the later tests look at what that means for other threads, for readers in the middle of
 * a rewrite and for descriptors opened earlier. Expected contents are compared byte for byte.
 * Reading and listing treat carriage returns differently, and the tests fix both behaviours.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FileCallsProbe.h"
#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/IniFile.h"

namespace {

// Each test gets its own temporary folder, so Path() names a file that does not exist until the
// test writes it.
class IniFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name = "test.ini") const { return root_.Path() + "/" + name; }
  TempRoot root_;
};

struct WriteCase {
  const char* name;
  const char* before;  // null: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST_F(IniFileTest, WriteProfileStringPlacesEntries) {
  // An empty section name addresses the lines before the first header. The key "x " with a blank
  // is a different key from "x", so that line stays and a new one is added. A rewrite also
  // normalises the file: CRLF becomes LF, and a last line without a line end is lost.
  const WriteCase cases[] = {
      {"new file", nullptr, "S", "a", "1", "[S]\na=1\n"},
      {"key before next header", "[A]\nx=1\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\nz=3\n[B]\ny=2\n"},
      {"key at end of last section", "[A]\nx=1\n[B]\ny=2\n", "B", "z", "3", "[A]\nx=1\n[B]\ny=2\nz=3\n"},
      {"new section appended", "[A]\nx=1\n", "C", "k", "v", "[A]\nx=1\n[C]\nk=v\n"},
      {"every duplicate replaced", "[A]\nx=1\ny=0\nx=2\n[B]\nx=9\n", "A", "x", "5", "[A]\nx=5\ny=0\nx=5\n[B]\nx=9\n"},
      {"only exact key", "[A]\nxy=1\nx =2\n", "A", "x", "3", "[A]\nxy=1\nx =2\nx=3\n"},
      {"CRLF becomes LF", "[A]\r\nx=1\r\ny=2\r\n", "A", "x", "7", "[A]\nx=7\ny=2\n"},
      {"unterminated last line dropped", "[A]\nx=1\ntail", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"lines before first header", "top=1\n[A]\n", "", "k", "v", "top=1\nk=v\n[A]\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path();
    // The cases share one path, and a case without earlier content must start with no file.
    unlink(file.c_str());
    if (c.before != nullptr) WriteAll(file, c.before);
    EXPECT_TRUE(WriteProfileString(c.section, c.key, c.value, file.c_str()));
    EXPECT_EQ(c.after, ReadAll(file));
  }
}

TEST_F(IniFileTest, WriteRefusesLineBreaksAndLeavesFileAlone) {
  const std::string file = Path();
  WriteAll(file, "[A]\nx=1\n");
  // Written as it stands, this value would become three lines, adding a section and a key of its
  // own.
  EXPECT_FALSE(WriteProfileString("A", "x", "1\n[Evil]\nroot=yes", file.c_str()));
  EXPECT_FALSE(WriteProfileString("A", "x", "a\rb", file.c_str()));
  EXPECT_FALSE(WriteProfileString("A\n", "x", "1", file.c_str()));
  EXPECT_FALSE(WriteProfileString("A", "x\n", "1", file.c_str()));
  // The reader splits at the first equals sign, so a key "x=y" with value 1 would read back as key
  // x with value "y=1".
  EXPECT_FALSE(WriteProfileString("A", "x=y", "1", file.c_str()));
  EXPECT_FALSE(WriteProfileString("A", "[B]", "1", file.c_str()));  // would read back as a header
  EXPECT_FALSE(WriteProfileString(nullptr, "x", "1", file.c_str()));
  EXPECT_FALSE(WriteProfileString("A", "x", "1", nullptr));
  int out = 0;
  // The getter tries to store its default, but the key would look like a header and the write is
  // refused. The caller still receives 5.
  EXPECT_FALSE(IniGetInt(file.c_str(), "A", "[k", 5, 0, 10, &out));  // default kept in memory only
  EXPECT_EQ(out, 5);
  EXPECT_EQ("[A]\nx=1\n", ReadAll(file));
}

TEST_F(IniFileTest, WriteIntoMissingFolderFails) {
  EXPECT_FALSE(WriteProfileString("A", "x", "1", Path("nofolder/test.ini").c_str()));
}

TEST_F(IniFileTest, ReadProfileStringFollowsTheGrammar) {
  const std::string file = Path();
  // The last character of a header line is taken as the bracket, so "[abc" names section "ab".
  // Values start after the first equals sign, the first duplicate wins, and a section that appears
  // twice is searched in both places. The final line has no line end and is ignored.
  WriteAll(file, "pre=0\n[abc\nk=v\n[A]\r\nx=a=b\r\nx=second\nempty=\n[A]\nlate=1\ntail=9");
  struct {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  } const cases[] = {
      {"", "pre", true, "0"},    {"ab", "k", true, "v"},    {"A", "x", true, "a=b"},
      {"A", "empty", true, ""},  {"A", "late", true, "1"},  {"A", "tail", false, "dflt"},
      {"a", "x", false, "dflt"}, {"A", "X", false, "dflt"}, {"A", "x=a", false, "dflt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // The filled buffer shows that an empty value is really written, instead of looking like an
    // untouched output.
    char out[32] = "untouched";
    EXPECT_EQ(c.found, ReadProfileString(c.section, c.key, "dflt", out, sizeof out, file.c_str()));
    EXPECT_STREQ(c.value, out);
  }
}

TEST_F(IniFileTest, ReadCopiesAreBoundedByTheBuffer) {
  const std::string file = Path();
  WriteAll(file, "[A]\nlong=0123456789abcdef\n");
  char out[8];
  std::memset(out, 'X', sizeof out);
  // A size of 5 leaves room for four characters and the terminator. The byte at index 5 must keep
  // its X, for values and defaults alike.
  EXPECT_TRUE(ReadProfileString("A", "long", nullptr, out, 5, file.c_str()));
  EXPECT_STREQ("0123", out);
  EXPECT_EQ('X', out[5]);
  EXPECT_FALSE(ReadProfileString("A", "none", "a-long-default", out, 5, file.c_str()));
  EXPECT_STREQ("a-lo", out);
  EXPECT_EQ('X', out[5]);

  // A missing file differs from a missing key: not even the default is copied, and the buffer
  // keeps its content.
  char missing[8] = "same";
  EXPECT_FALSE(ReadProfileString("A", "long", "dflt", missing, sizeof missing, Path("absent.ini").c_str()));
  EXPECT_STREQ("same", missing);
}

TEST_F(IniFileTest, SectionNamesListTestAndDelete) {
  const std::string file = Path();
  WriteAll(file, "x=0\n[A]\na=1\n[B]\nb=2\n");
  char list[64];
  // Each name ends with a zero and one more zero closes the list: A, 0, B, 0, 0 makes 5 bytes. The
  // line before the first header adds no name.
  ASSERT_EQ(5, ReadProfileSectionNames(list, sizeof list, file.c_str()));
  EXPECT_EQ(0, std::memcmp("A\0B\0\0", list, 5));
  // A name that does not fit whole is cut and ends the list.
  std::memset(list, 'X', sizeof list);
  WriteAll(file, "[Alpha]\n[Beta]\n");
  // Two of the 6 bytes are needed for the terminators, so four letters of Alpha remain and Beta is
  // not listed.
  ASSERT_EQ(6, ReadProfileSectionNames(list, 6, file.c_str()));
  EXPECT_EQ(0, std::memcmp("Alph\0\0", list, 6)) << "the first name is cut to the room left";
  EXPECT_EQ('X', list[6]);
  EXPECT_EQ(0, ReadProfileSectionNames(list, sizeof list, Path("absent.ini").c_str()));

  WriteAll(file, "[A]\r\nk=1\r\n");
  ASSERT_EQ(4, ReadProfileSectionNames(list, sizeof list, file.c_str()));
  EXPECT_STREQ("A]", list) << "the lister keeps the CR, so the bracket stays in the name";
  EXPECT_TRUE(ProfileSectionExists("A]", file.c_str()));
  EXPECT_FALSE(ProfileSectionExists("A", file.c_str()));

  WriteAll(file, "top=1\n[A]\na=1\n[B]\nb=2\n[A]\nc=3\n");
  EXPECT_TRUE(ProfileSectionListed(file.c_str(), "B"));
  EXPECT_FALSE(ProfileSectionListed(file.c_str(), "C"));
  // Both sections named A go with their keys, while the lines before the first header stay.
  EXPECT_TRUE(DeleteProfileSection("A", file.c_str()));
  EXPECT_EQ("top=1\n[B]\nb=2\n", ReadAll(file));
  EXPECT_FALSE(DeleteProfileSection("A", Path("absent.ini").c_str()));
}

TEST_F(IniFileTest, TypedGettersWriteDefaultsBack) {
  const std::string file = Path();
  WriteAll(file, "[S]\nnul=null\nbig=500\nsmall=-4\nok=42\nword=abc\nyes=Yes\nbad=maybe\ntext=hello\n");
  const char* f = file.c_str();
  struct {
    const char* key;
    bool used;
    int out;
    const char* stored;  // what the file holds afterwards
  } const ints[] = {
      {"nul", false, 7, "7"}, {"big", false, 300, "300"}, {"small", false, 10, "10"},
      {"ok", true, 42, "42"}, {"missing", false, 7, "7"},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(c.key);
    int out = -1;
    EXPECT_EQ(c.used, IniGetInt(f, "S", c.key, 7, 10, 300, &out));
    EXPECT_EQ(c.out, out);
    char stored[16] = "";
    ReadProfileString("S", c.key, nullptr, stored, sizeof stored, f);
    EXPECT_STREQ(c.stored, stored);
  }

  bool flag = false;
  EXPECT_TRUE(IniGetBool(f, "S", "yes", false, &flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(IniGetBool(f, "S", "bad", true, &flag));
  EXPECT_TRUE(flag);
  char stored[16] = "";
  ReadProfileString("S", "bad", nullptr, stored, sizeof stored, f);
  EXPECT_STREQ("yes", stored);

  char text[8];
  EXPECT_TRUE(IniGetString(f, "S", "text", "d", text, sizeof text));
  EXPECT_STREQ("hello", text);
  // The caller's 8 bytes hold seven characters, but the file receives the full default. The check
  // below sees 15 characters of it because its own buffer has 16 bytes.
  EXPECT_FALSE(IniGetString(f, "S", "newtext", "a-default-longer", text, sizeof text));
  EXPECT_STREQ("a-defau", text);
  ReadProfileString("S", "newtext", nullptr, stored, sizeof stored, f);
  EXPECT_STREQ("a-default-longe", stored);

  int out = 0;
  // Without a file nothing can be read or stored, yet the output still gets the default.
  EXPECT_FALSE(IniGetInt(nullptr, "S", "ok", 3, 0, 10, &out));
  EXPECT_EQ(3, out);
}

TEST_F(IniFileTest, YesNoTexts) {
  struct {
    const char* text;
    bool accepted;
    bool value;
  } const cases[] = {{"YES", true, true},  {"Yes", true, true}, {"yes", true, true},
                     {"NO", true, false},  {"No", true, false}, {"no", true, false},
                     {"yES", false, true}, {"", false, true},   {nullptr, false, true}};
  for (const auto& c : cases) {
    // Starting from true shows both effects: "no" must change it, and a refused text must leave it
    // alone.
    bool out = true;
    EXPECT_EQ(c.accepted, ParseYesNo(c.text, &out)) << (c.text ? c.text : "null");
    EXPECT_EQ(c.value, out);
  }
}

TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
  const std::string file = Path();
  constexpr int kThreads = 6;
  constexpr int kKeys = 20;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it. The path can be a
    // reference, since the threads are joined before it goes out of scope.
    writers.emplace_back([&file, t] {
      for (int k = 0; k < kKeys; ++k) {
        // Keys are spread over three sections that the threads share. Since a write rewrites the
        // whole file, two writers that overlapped would drop each other's keys; 6 * 20 = 120 must
        // remain.
        const std::string section = "S" + std::to_string(k % 3);
        const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
        WriteProfileString(section.c_str(), key.c_str(), key.c_str(), file.c_str());
      }
    });
  }
  for (std::thread& w : writers) w.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string section = "S" + std::to_string(k % 3);
      const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
      char out[32] = "";
      EXPECT_TRUE(ReadProfileString(section.c_str(), key.c_str(), nullptr, out, sizeof out, file.c_str())) << key;
      EXPECT_EQ(key, out);
    }
  }
}

TEST_F(IniFileTest, AnotherReaderSeesTheWholeOldOrNewFileAtEveryStepOfARewrite) {
  // A reader outside this process's lock (another process) looks at the file before each file call of the
  // writer and once it is done: every state it can meet is one complete file.
  const std::string file = Path();
  // The file is made long and given a last section, so that a partly written copy would differ
  // clearly from both complete versions.
  ASSERT_TRUE(WriteProfileString("Z", "sentinel", "present", file.c_str()));
  for (int i = 0; i < 50; ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(WriteProfileString("A", key.c_str(), "some value to make the file longer", file.c_str()));
  }
  const std::string before = ReadAll(file);
  std::vector<std::string> seen;
  FileCallsProbe probe;
  // Runs before each file call of the writer and stores the content another process would find at
  // that moment.
  probe.before = [&](int, const std::string&) { seen.push_back(ReadAll(file)); };
  {
    ScopedFileCalls scoped(&probe);
    ASSERT_TRUE(WriteProfileString("A", "k7", "changed", file.c_str()));
  }
  seen.push_back(ReadAll(file));
  const std::string after = seen.back();
  // Were both contents equal, the comparison below could not tell an old file from a new one.
  ASSERT_NE(before, after);
  // The last state is taken after the write, so 6 states mean at least five observed file calls.
  // Without this check, a writer that bypassed the probe would pass unnoticed.
  ASSERT_GE(seen.size(), 6U) << "the rewrite went around the seam";
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i] == before || seen[i] == after) << "state " << i << ": " << seen[i].size() << " bytes";
  }
}

TEST_F(IniFileTest, RewriteReplacesTheFileInsteadOfTruncatingIt) {
  // A file still open from before the write keeps the complete old content: the new file was written
  // beside it and renamed over it, so a crash mid-write cannot leave an empty store.
  const std::string file = Path();
  WriteAll(file, "[A]\nx=1\n");
  // The descriptor stays tied to the file it opened, even after another file takes over the name.
  // Truncating in place would change what it reads.
  const int before = open(file.c_str(), O_RDONLY);
  ASSERT_GE(before, 0);
  ASSERT_TRUE(WriteProfileString("A", "x", "2", file.c_str()));
  char old[16] = "";
  // One byte is held back, and the zeroed buffer ends the text. The old content is 8 bytes: two
  // lines of three characters plus two line feeds.
  const ssize_t n = read(before, old, sizeof old - 1);
  close(before);
  EXPECT_EQ(8, n);
  EXPECT_STREQ("[A]\nx=1\n", old);
  EXPECT_EQ("[A]\nx=2\n", ReadAll(file));

  DIR* dir = opendir(root_.Path().c_str());
  ASSERT_NE(nullptr, dir);
  // Names that begin with a dot are skipped, which leaves out the entries for the folder itself
  // and its parent. The one remaining entry is the INI file.
  int entries = 0;
  while (struct dirent* e = readdir(dir)) entries += e->d_name[0] != '.';
  closedir(dir);
  EXPECT_EQ(1, entries) << "no temporary file is left behind";
}

}  // namespace
