/*
 * Checks how image windows store their pixels, how they are created and closed, and how they pass
 * through raw files, using bytes, ints, floats and fixed-point values. Storage tests pin the row
 * stride, the reuse of a block at an unchanged size and the refusal of sizes or positions out of
 * range. File tests save a window, examine its bytes or load it into another one, and then feed in
 * damaged files that must leave the window alone. Failures are observed through exceptions, return
 * values, a log recorder or a replaced exit function, depending on the call.
 */
#include "imaging/ICFenetre.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FenetreLogRecorder.h"
#include "FenetreTestUtil.h"
#include "TempRoot.h"
#include "foundation/FatalExit.h"

#include "imaging/ImagingError.h"

namespace {

// Reads the bytes unformatted, so whitespace and line ends are kept. A file that cannot be opened
// gives an empty vector, which then fails the size checks.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content; the stream closes when it leaves scope, so the bytes are on file
// before a caller loads them.
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(ICFenetreStorage, StrideAndRowTable) {
  struct Case {
    bool byteType;
    int rows, cols, stride;
  };
  // Strides count elements. Above one column a row always gets at least one spare element, up to
  // the next 16-byte boundary: 15 bytes take 16, but 16 take 32, and 4 Fixed_t take 8. A single
  // column is packed with stride 1, which is why the alignment check below skips it.
  const Case cases[] = {{true, 5, 16, 32}, {true, 3, 1, 1}, {true, 2, 15, 16}, {true, 2, 17, 32},
                        {false, 2, 12, 16}, {false, 3, 1, 1}, {false, 1, 3, 4}, {false, 1, 4, 8}};
  for (const Case& c : cases) {
    if (c.byteType) {
      ICFenetre<unsigned char> w;
      w.init(c.rows, c.cols);
      EXPECT_EQ(w.Stride(), c.stride) << c.cols;
      EXPECT_EQ(w.BlockSize(), static_cast<size_t>(c.rows * c.stride));
      for (int r = 0; r < c.rows; ++r) EXPECT_EQ(w.GetRows()[r], w.Data() + r * c.stride);
    } else {
      ICFenetre<Fixed_t> w;
      w.init(c.rows, c.cols);
      EXPECT_EQ(w.Stride(), c.stride) << c.cols;
      for (int r = 0; r < c.rows; ++r) {
        EXPECT_EQ(w.GetRows()[r], w.Data() + r * c.stride);
        if (c.cols > 1) {
          EXPECT_EQ((r * c.stride * sizeof(Fixed_t)) % 16, 0u) << "rows start 16 bytes apart";
        }
      }
    }
  }
}

TEST(ICFenetreStorage, InitKeepsContentsAtSameSizeAndRejectsEmpty) {
  auto w = MakeWindow<int>(3, 4, 7);
  int* before = w->GetRows()[0];
  w->init(3, 4);
  // Asking for the same size again is not a reset: the row address and the old pixels both
  // survive, so a caller wanting an empty window has to fill it.
  EXPECT_EQ(w->GetRows()[0], before);
  EXPECT_EQ(w->GetPixel(2, 3), 7);
  // Each refused size must throw before anything is released or resized, as the row count checked
  // after the loop shows.
  for (auto size : {std::make_pair(0, 4), std::make_pair(3, 0), std::make_pair(-1, 4)}) {
    try {
      w->init(size.first, size.second);
      ADD_FAILURE() << "init accepted " << size.first << "x" << size.second;
    } catch (const ImagingError& error) {
      EXPECT_EQ(ImagingError::Kind::kAlloc, error.kind());
      EXPECT_STREQ(error.what(), "Alloc error : in Matrice::init");
    }
  }
  EXPECT_EQ(w->GetNbRows(), 3) << "a refused size leaves the window as it was";
  w->init(2, 9);
  EXPECT_EQ(w->GetNbRows(), 2);
  EXPECT_EQ(w->GetNbCols(), 9);
}

TEST(ICFenetreStorage, AccessOutsideThrows) {
  auto w = MakeWindow<unsigned char>(4, 5, 1);
  const std::pair<int, int> outside[] = {{-1, 0}, {4, 0}, {0, 5}, {0, -1}};
  for (auto p : outside) {
    try {
      // Indices are unsigned, so -1 arrives as 4294967295 and a single upper-bound check can
      // reject it. The other two cases are the first row and first column past the end.
      w->GetPixelPtr(static_cast<unsigned>(p.first), static_cast<unsigned>(p.second));
      ADD_FAILURE() << p.first << "," << p.second;
    } catch (const ImagingError& error) {
      EXPECT_EQ(ImagingError::Kind::kAccess, error.kind());
      EXPECT_STREQ(error.what(), "Acces Error");
    }
    EXPECT_ANY_THROW(w->GetPixel(static_cast<unsigned>(p.first), static_cast<unsigned>(p.second)));
  }
  *w->GetPixelPtr(3, 4) = 9;
  EXPECT_EQ(w->GetPixel(3, 4), 9);
}

TEST(ICFenetreApi, CreateAndCloseEachType) {
  FenetreLogRecorder log;
  // The caller owns each returned pointer until it passes it to the Close function of the same
  // type. Close accepts null and still returns 0.
  ICFenetre<unsigned char>* u = CFENETREUCHAR_Create(5, 16);
  ICFenetre<int>* i = CFENETREINT_Create(2, 3);
  ICFenetre<Fixed_t>* f = CFENETREFRACT16_Create(4, 12);
  ASSERT_NE(u, nullptr);
  ASSERT_NE(i, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetNbRows(), 4);
  EXPECT_EQ(f->GetNbCols(), 12);
  EXPECT_EQ(CFENETREUCHAR_Close(u), 0);
  EXPECT_EQ(CFENETREINT_Close(i), 0);
  EXPECT_EQ(CFENETREFRACT16_Close(f), 0);
  EXPECT_EQ(CFENETREUCHAR_Close(nullptr), 0);
  EXPECT_EQ(CFENETREINT_Close(nullptr), 0);
  EXPECT_EQ(CFENETREFRACT16_Close(nullptr), 0);
  EXPECT_TRUE(log.All().empty());
}

TEST(ICFenetreApi, FailedCreateIsLoggedAndReturnsNull) {
  struct Case {
    int rows, cols;
    int which;
    const char* text;
  };
  // The last case asks for 0x7FFFFFFF rows and columns, whose product overflows 32 bits; it must
  // fail like an empty size and not allocate a small wrapped block.
  const Case cases[] = {{0, 10, 2, "CFENETREFRACT16_Create"},
                        {10, 0, 0, "CFENETREUCHAR_Create"},
                        {-3, 4, 1, "CFENETREINT_Create"},
                        {0x7FFFFFFF, 0x7FFFFFFF, 2, "CFENETREFRACT16_Create"}};
  for (const Case& c : cases) {
    // A new recorder for each case, so exactly one entry, carrying the name of the failed
    // function, is expected every time.
    FenetreLogRecorder log;
    void* w = c.which == 0 ? static_cast<void*>(CFENETREUCHAR_Create(c.rows, c.cols))
              : c.which == 1 ? static_cast<void*>(CFENETREINT_Create(c.rows, c.cols))
                             : static_cast<void*>(CFENETREFRACT16_Create(c.rows, c.cols));
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(log.Only(), c.text);
    EXPECT_EQ(log.OnlyCode(), FenetreLog::kFatalException);
  }
}

TEST(ICFenetreRawFile, SaveWritesHeaderAndRowsWithoutPadding) {
  TempRoot root;
  const std::string path = root.Path() + "/w.raw";
  auto w = MakeWindowFrom<Fixed_t>(2, 3, [](int r, int c) { return Fixed_t(r * 0x10000 + c - 1); });
  ASSERT_EQ(w->SaveRaw(path.c_str()), 1);
  const std::vector<unsigned char> bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 16u + 24u);
  // Four little-endian 32-bit fields: a fixed mark, the type code (4 for Fixed_t), the rows and
  // the columns. The pixels start at byte 16, so (1, 2), the sixth value, is at 16 + 5 * 4 = 36.
  const std::vector<unsigned char> header = {0xC4, 0x2C, 0x1D, 0x00, 4, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 16), header);
  // (0, 0) is -1; (1, 2) is 0x10001, little-endian.
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 16, bytes.begin() + 20),
            (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 36, bytes.end()),
            (std::vector<unsigned char>{0x01, 0x00, 0x01, 0x00}));

  auto u = MakeWindowFrom<unsigned char>(2, 17, [](int r, int c) { return static_cast<unsigned char>(r * 17 + c); });
  ASSERT_EQ(u->SaveRaw(path.c_str()), 1);
  // Each 17-byte row occupies 32 bytes in memory, but only 2 * 17 = 34 pixel bytes are written;
  // saving whole strides would give 64.
  EXPECT_EQ(ReadFile(path).size(), 16u + 34u);
  EXPECT_EQ(w->SaveRaw((root.Path() + "/missing/w.raw").c_str()), 0);
}

TEST(ICFenetreRawFile, LoadChecksTypeAndResizes) {
  TempRoot root;
  const std::string path = root.Path() + "/w.raw";
  auto saved = MakeWindowFrom<Fixed_t>(2, 3, [](int r, int c) { return Fixed_t(-r * 1000 + c * 7); });
  ASSERT_EQ(saved->SaveRaw(path.c_str()), 1);

  auto other = MakeWindow<unsigned char>(4, 4, 5);
  // The type code in the file must match the window's type. The mismatch returns 0 and keeps the
  // old size and pixels, whereas a matching load below shrinks a 7 x 9 window to 2 x 3.
  EXPECT_EQ(other->LoadRaw(path.c_str()), 0);
  EXPECT_EQ(other->GetNbRows(), 4);
  EXPECT_EQ(other->GetPixel(3, 3), 5);

  auto loaded = MakeWindow<Fixed_t>(7, 9, Fixed_t(0));
  ASSERT_EQ(loaded->LoadRaw(path.c_str()), 1);
  ASSERT_EQ(loaded->GetNbRows(), 2);
  ASSERT_EQ(loaded->GetNbCols(), 3);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(loaded->GetPixel(r, c), saved->GetPixel(r, c));
  }
  EXPECT_EQ(loaded->LoadRaw((root.Path() + "/none.raw").c_str()), 0);

  auto f = MakeWindowFrom<float>(3, 2, [](int r, int c) { return r * 0.5f - c * 1.25f; });
  ASSERT_EQ(f->SaveRaw(path.c_str()), 1);
  auto g = MakeWindow<float>(1, 1, 0.0f);
  ASSERT_EQ(g->LoadRaw(path.c_str()), 1);
  // The expected -0.25 and the values it comes from are exact in binary, so the saved float can be
  // compared without a tolerance.
  EXPECT_EQ(g->GetPixel(2, 1), 2 * 0.5f - 1.25f);
}

// Short, empty-sized or oversized files fail and leave the window as it was.
TEST(ICFenetreRawFile, MalformedFilesFailWithoutChangingTheWindow) {
  TempRoot root;
  const std::string path = root.Path() + "/bad.raw";
  // Builds a header with a valid mark and appends each field low byte first, so every damaged file
  // below differs from a loadable one in a chosen way.
  auto header = [](uint32_t type, uint32_t rows, uint32_t cols) {
    std::vector<unsigned char> h = {0xC4, 0x2C, 0x1D, 0x00};
    for (uint32_t v : {type, rows, cols}) {
      for (int k = 0; k < 4; ++k) h.push_back(static_cast<unsigned char>(v >> (8 * k)));
    }
    return h;
  };
  std::vector<unsigned char> shortData = header(1, 2, 3);
  shortData.resize(shortData.size() + 23, 0x11);  // one byte short of 6 ints
  std::vector<unsigned char> badMagic = header(1, 1, 1);
  badMagic[0] = 0;
  // The size of 20 is a full header plus one 4-byte pixel, which leaves the mark as the only
  // error.
  badMagic.resize(20, 0);
  std::vector<unsigned char> zeroRows = header(1, 0, 3);
  // Read as a signed number, 0xFFFFFFFF rows are -1. The huge case instead has positive sizes
  // whose product does not fit in 32 bits, with just 64 bytes of data behind them.
  std::vector<unsigned char> negative = header(1, 0xFFFFFFFF, 3);
  negative.resize(negative.size() + 12, 0);
  std::vector<unsigned char> huge = header(1, 0x7FFFFFFF, 0x7FFFFFFF);
  huge.resize(huge.size() + 64, 0);
  const std::vector<unsigned char> truncatedHeader = {0xC4, 0x2C, 0x1D};
  for (const auto& bytes : {shortData, badMagic, zeroRows, negative, huge, truncatedHeader}) {
    WriteFile(path, bytes);
    auto w = MakeWindow<int>(2, 2, 42);
    EXPECT_EQ(w->LoadRaw(path.c_str()), 0);
    EXPECT_EQ(w->GetNbRows(), 2);
    EXPECT_EQ(w->GetNbCols(), 2);
    EXPECT_EQ(w->GetPixel(1, 1), 42);
  }
}

namespace {

int g_exitStatus = -1;
// Records the status and returns, so the process survives a fatal failure and the test can look at
// it. The status lives in a global because a plain function pointer carries no state.
void RecordExit(int status) { g_exitStatus = status; }

}  // namespace

// Without a test sink, a failed creation is a fatal row of the event log (the process would end with 33),
// while a refused call is a non-fatal row.
TEST(ICFenetreApi, FailuresReachTheEventLog) {
  TempRoot root;
  g_exitStatus = -1;
  SetFatalExitFunction(&RecordExit);
  auto w = MakeWindow<int>(2, 2, 8);
  // Division by zero is refused without the exit function being called, and the pixels still hold
  // 8 at the end.
  for (int attempt = 0; attempt < 2; ++attempt) w->DivideBy(0);
  EXPECT_EQ(g_exitStatus, -1);
  // The loop ends as soon as a status has been recorded. The replaced exit function returns, so
  // the failed creation goes on to hand back null.
  for (int attempt = 0; attempt < 2 && g_exitStatus < 0; ++attempt) EXPECT_EQ(CFENETREFRACT16_Create(0, 10), nullptr);
  // Restores the default before the checks, so that later tests do not run with the recording
  // function.
  SetFatalExitFunction(nullptr);
  EXPECT_EQ(g_exitStatus, kFatalExitStatus);
  EXPECT_EQ(w->GetPixel(1, 1), 8);
}
