/*
 * Checks the reader and the writers of ".cfg" text files on real files in a temporary folder.
 * Reading goes through Open and then ReadNext until it returns false, with Key and Value giving
 * the entry just read. The writer calls run as one chain on a single file, so each expected text
 * builds on the calls before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ConfigFixture.h"
#include "core/CfgFile.h"

namespace {

class CfgFileTest : public ConfigFixture {
 protected:
  std::vector<std::pair<std::string, std::string>> ReadAll(const char* name) {
    std::vector<std::pair<std::string, std::string>> entries;
    CfgFile file;
    if (!file.Open(name)) return entries;
    while (file.ReadNext()) entries.emplace_back(file.Key(), file.Value());
    return entries;
  }
};

}  // namespace

TEST_F(CfgFileTest, ReadsLinesAsKeysAndValues) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // "key=" takes four characters, so the whole line is exactly 600 long.
  const std::string longValue(600 - 4, 'v');
  // The first row shows that an empty line ends the reading: b=2 after it is not returned.
  struct Case {
    std::string text;
    Entries expected;
  } cases[] = {
      {"a=1\n\nb=2\n", {{"a", "1"}}},
      {"key\nx=y\n", {{"key", ""}, {"x", "y"}}},
      {"k=a=b\n", {{"k", "a=b"}}},
      {"p=50%s\n", {{"p", "50%s"}}},
      {"crlf=v\r\nnext=w\r\n", {{"crlf", "v\r"}, {"next", "w\r"}}},
      {"last=no line end", {{"last", "no line end"}}},
      // 600 characters: the first 511 are one line whose value is cut to 255, the rest is a line of its own.
      {"key=" + longValue + "\n", {{"key", std::string(255, 'v')}, {std::string(600 - 511, 'v'), ""}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Write(ConfigPath("case.cfg"), c.text);
    EXPECT_EQ(ReadAll("case"), c.expected) << c.text.substr(0, 40);
  }
  EXPECT_TRUE(ReadAll("missing").empty());
}

TEST_F(CfgFileTest, WritersRewriteTheFileSafely) {
  Write(ConfigPath("w.cfg"), "a=1\nflag\nb=2\n");
  EXPECT_TRUE(CfgFile::SetString("w", "b", "3"));
  EXPECT_EQ(Read(ConfigPath("w.cfg")), "a=1\nflag\nb=3\n");
  // On a key that exists, -1 takes the value away and leaves the bare key; on a missing key, as
  // with c below, it is written out as c=-1.
  EXPECT_TRUE(CfgFile::SetInt("w", "a", -1));
  EXPECT_EQ(Read(ConfigPath("w.cfg")), "a\nflag\nb=3\n");
  EXPECT_TRUE(CfgFile::SetInt("w", "c", -1));
  EXPECT_EQ(Read(ConfigPath("w.cfg")), "a\nflag\nb=3\nc=-1\n");
  EXPECT_TRUE(CfgFile::SetFloat("w", "f", 1.5f));
  EXPECT_TRUE(CfgFile::AppendKey("w", "b", "4"));
  EXPECT_EQ(Read(ConfigPath("w.cfg")), "a\nflag\nb=3\nc=-1\nf=1.500000\nb=4\n");
  // With a value given, the entry b=3 goes and the appended b=4 stays.
  EXPECT_TRUE(CfgFile::RemoveKey("w", "b", "3"));
  EXPECT_EQ(Read(ConfigPath("w.cfg")), "a\nflag\nc=-1\nf=1.500000\nb=4\n");
  EXPECT_TRUE(CfgFile::RemoveKey("w", "b", ""));
  EXPECT_EQ(Read(ConfigPath("w.cfg")), "a\nflag\nc=-1\nf=1.500000\n");
  EXPECT_FALSE(FileExists(ConfigPath("w.cfg.temp").c_str()));
  EXPECT_EQ(CfgFile::GetPath("/abs/config"), "/abs/config");
  EXPECT_EQ(CfgFile::GetPath("log"), ConfigPath("log.cfg"));
}
