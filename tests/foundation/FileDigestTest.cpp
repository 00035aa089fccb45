/*
 * Checks the MD5 code against known digests and with input fed in pieces, then the table entries
 * that compare a file with its expected digest. The fixture writes small files with chosen modes
 * under a temporary root, and the entries name them by their path below it. A match may also
 * change the file's mode, so both the result and the mode are compared. Tables end at an entry
 * whose path is null.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "FileContents.h"
#include "TempRoot.h"
#include "foundation/CXml.h"
#include "foundation/FileDigest.h"
#include "foundation/IXML_Node.h"
#include "foundation/Md5.h"

TEST(Md5Test, KnownDigests) {
  struct Case {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.text.data(), c.text.size()), c.hex) << c.text;
}

TEST(Md5Test, PiecesAcrossBlockBoundariesGiveTheSameDigest) {
  std::string text;
  // Multiplying by 7 runs through all 256 byte values, zero included, so the digest must rely on
  // the length given and not on a terminator.
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>(i * 7));
  std::string whole = Md5Hex(text.data(), text.size());
  // MD5 works in 64-byte blocks and keeps the last 8 bytes of the final one for the length, hence
  // the sizes around 56 and 64. The text is 46 blocks and 56 bytes long, so its padding spills
  // into one more block.
  for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 1024u}) {
    Md5Context context;
    Md5Init(&context);
    for (size_t at = 0; at < text.size(); at += piece) {
      // The last piece is cut to what is left: pieces of 1024 give 1024, 1024 and 952.
      Md5Update(&context, text.data() + at, std::min(piece, text.size() - at));
    }
    Md5Final(&context);
    EXPECT_EQ(std::string(context.hex), whole) << piece;
  }
}

namespace {

class FileDigestTest : public ::testing::Test {
 protected:
  void Write(const char* path, const std::string& content, mode_t mode) {
    WriteAll(root_(path), content);
    // Set explicitly because the mode of a newly created file depends on the umask.
    chmod(root_(path).c_str(), mode);
  }
  // Keeps the permission bits and drops the file type; a missing file gives 0.
  mode_t Mode(const char* path) {
    struct stat info;
    return stat(root_(path).c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }
  TempRoot root_;
};

const char kAbc[] = "900150983cd24fb0d6963f7d28e17f72";

}  // namespace

TEST_F(FileDigestTest, CheckComparesAndMakesExecutableOnlyOnAMatch) {
  Write("/tool", "abc", 0644);
  Write("/other", "abd", 0644);
  Write("/script", "abc", 0700);
  // The second field asks for the file to be made executable. With 0 the digest matches and the
  // mode stays 0644; with 1 the same file becomes 0755 further down.
  EXPECT_EQ((FileDigest{"/tool", 0, "Tool", kAbc}.Check()), 0);
  EXPECT_EQ(Mode("/tool"), 0644u);
  EXPECT_EQ((FileDigest{"/other", 1, "Other", kAbc}.Check()), 1);
  EXPECT_EQ(Mode("/other"), 0644u);
  EXPECT_EQ((FileDigest{"/tool", 1, "Tool", kAbc}.Check()), 0);
  EXPECT_EQ(Mode("/tool"), 0755u);
  EXPECT_EQ((FileDigest{"/script", 1, "Script", kAbc}.Check()), 0);
  EXPECT_EQ(Mode("/script"), 0700u);  // already executable by someone: left alone
  EXPECT_EQ((FileDigest{"/missing", 1, "Missing", kAbc}.Check()), 1);
}

TEST_F(FileDigestTest, TablesUpToTheirEndMarker) {
  Write("/tool", "abc", 0644);
  EXPECT_TRUE(CheckFileDigests());  // the process-wide table holds only its end marker
  const FileDigest good[] = {{"/tool", 0, "Tool", kAbc}, {nullptr, 0, nullptr, nullptr}};
  // The first entry matches, so the failure must come from the second and shows that the walk goes
  // past the first.
  const FileDigest bad[] = {{"/tool", 0, "Tool", kAbc}, {"/gone", 0, "Gone", kAbc}, {nullptr, 0, nullptr, nullptr}};
  EXPECT_TRUE(CheckFileDigests(good));
  EXPECT_FALSE(CheckFileDigests(bad));
}

TEST_F(FileDigestTest, MissingElementNamesTheEntry) {
  FileDigest entry{"/usr/local/packages/app/tool", 1, "Tool", kAbc};
  IXML_Node* node = entry.ToXml();
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->GetNameRef(), "Missing");
  EXPECT_STREQ(node->GetAttributeStringRef("name"), "Tool");
  EXPECT_STREQ(node->GetAttributeStringRef("full"), "/usr/local/packages/app/tool");
  EXPECT_STREQ(node->GetAttributeStringRef("md5"), kAbc);
  // The caller owns the element that ToXml returns.
  DeleteXMLNode(node);
}
