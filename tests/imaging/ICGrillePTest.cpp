/*
 * Exercises the regular pixel grid: building it from steps and an image size or from a lane mask,
 * then reading images through it into windows and matrices. Sampling maps grid points to pixels of
 * the record, applying the record's reduction and offsets, and stores either one value per point
 * or one mean per row. The sampling calls answer 1 on success and 0 on refusal, and a refused call
 * must leave its target untouched.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FenetreLogRecorder.h"
#include "GrilleTestImages.h"
#include "SceneEventRecorder.h"
#include "SceneFixtures.h"
#include "imaging/ICFenetre.h"
#include "imaging/ICGrilleP.h"

namespace {

using grille_test::Grey;
using grille_test::GreyImage;

struct GridDeleter {
  void operator()(CGrilleP* g) const { CGRILLEP_CloseGrilleC(g); }
};
using GridPtr = std::unique_ptr<CGrilleP, GridDeleter>;

template <typename T>
struct WindowDeleter {
  void operator()(ICFenetre<T>* w) const { delete w; }
};
template <typename T>
using WindowPtr = std::unique_ptr<ICFenetre<T>, WindowDeleter<T>>;

// The fill value tells written cells from untouched ones: a test that starts from 99 can see
// whether a sampler stored a 0 or stored nothing.
WindowPtr<unsigned char> UcharWindow(int rows, int cols, unsigned char fill) {
  WindowPtr<unsigned char> w(CFENETREUCHAR_Create(rows, cols));
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) *w->GetPixelPtr(i, j) = fill;
  return w;
}

TEST(ICGrilleP, RegularGridCoversTheImage) {
  GridPtr g(CGRILLEP_CreateGrilleC(8, 8, 240, 320));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetNbLignes(), 30);
  EXPECT_EQ(g->GetNbColonnes(), 40);
  EXPECT_EQ(g->GetPas(), 8);
  EXPECT_EQ(g->GetPoint(2, 3), (ImagePoint{16, 24}));
  // The last point is one step short of the image border: 29 * 8 = 232 and 39 * 8 = 312.
  EXPECT_EQ(g->GetPoint(29, 39), (ImagePoint{232, 312}));
  for (ImagePoint p : {g->GetPoint(-1, 0), g->GetPoint(30, 0), g->GetPoint(0, 40), g->GetPointMilieu(30)})
    EXPECT_EQ(p, kNoPoint);

  GridPtr five(CGRILLEP_CreateGrilleC(1, 2, 3, 10));
  EXPECT_EQ(five->GetNbColonnes(), 5);
  // Of five points the middle one has index 2, hence column 2 * 2 = 4.
  EXPECT_EQ(five->GetPointMilieu(1), (ImagePoint{1, 4}));

  // Steps below 1 would divide by zero; a grid of more than kMaxPoints points would exhaust memory.
  SceneEventRecorder events;
  EXPECT_THROW(ICGrilleP(0, 8, 240, 320), ImagingError);
  EXPECT_EQ(CGRILLEP_CreateGrilleC(0, 8, 240, 320), nullptr);
  EXPECT_EQ(CGRILLEP_CreateGrilleC(8, -1, 240, 320), nullptr);
  // These steps ask for 10^10 points, which does not fit a 32-bit int, so the limit check must not
  // rely on a product computed in int.
  EXPECT_EQ(CGRILLEP_CreateGrilleC(1, 1, 100000, 100000), nullptr);
  // Four refusals but three events: one for each null result of the entry point, none for the
  // exception that reached the caller directly.
  EXPECT_EQ(events.All().size(), 3u);
  EXPECT_TRUE(events.NoneFatal());
  EXPECT_EQ(CGRILLEP_CloseGrilleC(nullptr), 0);
}

TEST(ICGrilleP, SamplingAGreyImageReadsTheGridPoints) {
  GridPtr g(CGRILLEP_CreateGrilleC(4, 5, 120, 160));
  WindowPtr<unsigned char> w = UcharWindow(30, 32, 0);
  WindowPtr<int> wi(CFENETREINT_Create(30, 32));
  grille_test::RecordPtr full = GreyImage(120, 160);
  ASSERT_EQ(g->Echantillonner2DFenetre(full.get(), w.get()), 1);
  ASSERT_EQ(g->Echantillonner2DInt(full.get(), wi.get()), 1);
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 32; ++j) {
      EXPECT_EQ(w->GetPixel(i, j), Grey(4 * i, 5 * j)) << i << "," << j;
      EXPECT_EQ(wi->GetPixel(i, j), Grey(4 * i, 5 * j)) << i << "," << j;
    }

  // The same grid on a record reduced by 2 reads pixel (r / 2, c / 2): the index table is rebuilt.
  grille_test::RecordPtr half = GreyImage(60, 80, 2);
  ASSERT_EQ(g->Echantillonner2DFenetre(half.get(), w.get()), 1);
  // The division comes last: j = 3 is column 15 and reads pixel 7, whereas halving the step first
  // would give 3 * (5 / 2) = 6.
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 32; ++j) EXPECT_EQ(w->GetPixel(i, j), Grey(2 * i, 5 * j / 2)) << i << "," << j;

  // Back to the full image, and with the record's row and column offsets (aux 1 and aux 2).
  full->aux[1] = 1;
  // The offset is stored in an unsigned byte but has to be read back as signed, otherwise -2 would
  // act as 254.
  full->aux[2] = static_cast<uint8_t>(-2);
  ASSERT_EQ(g->Echantillonner2DFenetre(full.get(), w.get()), 1);
  // Point (3, 3) is row 12, column 15; the offsets 1 and -2 move it to (13, 13).
  EXPECT_EQ(w->GetPixel(3, 3), Grey(13, 13));
  EXPECT_EQ(w->GetPixel(0, 0), 0);  // column -2 lies outside
}

TEST(ICGrilleP, PointsOutsideTheRecordSampleAsZero) {
  // The grid covers 8 x 8 pixels, the record only 4 x 6.
  GridPtr g(CGRILLEP_CreateGrilleC(2, 2, 8, 8));
  grille_test::RecordPtr small = GreyImage(4, 6);
  WindowPtr<unsigned char> w = UcharWindow(4, 4, 99);
  ASSERT_EQ(g->Echantillonner2DFenetre(small.get(), w.get()), 1);
  EXPECT_EQ(w->GetPixel(1, 2), Grey(2, 4));
  // Grid column 3 is pixel column 6, one past the record's last column; grid row 2 below is pixel
  // row 4, one past its last row.
  EXPECT_EQ(w->GetPixel(1, 3), 0);
  EXPECT_EQ(w->GetPixel(2, 0), 0);

  // Row means count outside points in the divisor.
  WindowPtr<unsigned char> profile = UcharWindow(4, 1, 99);
  ASSERT_EQ(g->EchantillonnerProfilEx(small.get(), profile.get(), 0), 1);
  // Three of the four points of row 0 lie inside the record, yet the sum is divided by 4, so the
  // mean drops towards zero at the border.
  EXPECT_EQ(profile->GetPixel(0, 0), (Grey(0, 0) + Grey(0, 2) + Grey(0, 4)) / 4);
  EXPECT_EQ(profile->GetPixel(3, 0), 0);
}

TEST(ICGrilleP, RecordsAndWindowsThatCannotBeSampledAreRefused) {
  GridPtr g(CGRILLEP_CreateGrilleC(2, 2, 8, 8));
  WindowPtr<unsigned char> w = UcharWindow(4, 4, 99);
  WindowPtr<Fixed_t> wf(CFENETREFRACT16_Create(4, 4));
  grille_test::RecordPtr zeroReduction = GreyImage(8, 8, 0);
  grille_test::RecordPtr headerOnly(AllocateImageHeader(8, 8, 1, 0));
  grille_test::RecordPtr good = GreyImage(8, 8);
  // A null record, a reduction of 0 that would be a divisor, and a record allocated as a header
  // alone.
  for (VN_OBJET2* bad : {static_cast<VN_OBJET2*>(nullptr), zeroReduction.get(), headerOnly.get()}) {
    EXPECT_EQ(g->Echantillonner2DFenetre(bad, w.get()), 0);
    EXPECT_EQ(g->Echantillonner2DEx(bad, wf.get()), 0);
    EXPECT_EQ(g->EchantillonnerTrameEx(bad, w.get(), 0), 0);
    EXPECT_EQ(g->EchantillonnerProfilEx(bad, w.get(), 0), 0);
  }
  // Three of the refused calls in each pass were given this window, so the surviving fill shows
  // that none of them wrote before checking the record.
  EXPECT_EQ(w->GetPixel(0, 0), 99);

  // A window smaller than the grid is refused before anything is written.
  WindowPtr<unsigned char> narrow = UcharWindow(4, 3, 99);
  WindowPtr<unsigned char> shallow = UcharWindow(3, 4, 99);
  EXPECT_EQ(g->Echantillonner2DFenetre(good.get(), narrow.get()), 0);
  EXPECT_EQ(g->Echantillonner2DFenetre(good.get(), shallow.get()), 0);
  EXPECT_EQ(g->EchantillonnerProfilEx(good.get(), shallow.get(), 0), 0);
  EXPECT_EQ(narrow->GetPixel(0, 0), 99);
  EXPECT_EQ(g->Echantillonner2DFenetre(good.get(), nullptr), 0);
}

TEST(ICGrilleP, ColourRecords) {
  GridPtr g(CGRILLEP_CreateGrilleC(2, 2, 8, 8));
  grille_test::RecordPtr colour = grille_test::ColourImage(8, 8, 10, 20, 30);
  WindowPtr<unsigned char> w = UcharWindow(4, 4, 0);
  ASSERT_EQ(g->Echantillonner2DFenetre(colour.get(), w.get()), 1);
  // Weights 3, 6 and 1 on the components 10, 20 and 30 give 180 / 10 = 18 in integer arithmetic.
  EXPECT_EQ(w->GetPixel(2, 3), (30 + 120 + 30) / 10);
  // No conversion of colour into fixed point; the note goes to the log, not to stdout.
  WindowPtr<Fixed_t> wf(CFENETREFRACT16_Create(4, 4));
  FenetreLogRecorder log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(g->Echantillonner2DEx(colour.get(), wf.get()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(log.Only(), "ICGrille::Echantillonner2DEx RVB conv => NOT IMPLEMENTED");
  EXPECT_EQ(log.OnlyCode(), 0);
}

TEST(ICGrilleP, FieldSamplingTakesEveryOtherRow) {
  GridPtr g(CGRILLEP_CreateGrilleC(1, 1, 6, 4));
  grille_test::RecordPtr image = GreyImage(6, 4);
  struct Case {
    int parity;
    int firstRow;
  };
  // Parity 0 takes the odd rows 1, 3, 5 and parity 1 the even rows 0, 2, 4.
  for (const Case& c : {Case{0, 1}, Case{1, 0}}) {
    // Five window rows are enough for a grid of six, because field sampling fills only three.
    WindowPtr<unsigned char> w = UcharWindow(5, 4, 99);
    ASSERT_EQ(g->EchantillonnerTrameEx(image.get(), w.get(), c.parity), 1);
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < 4; ++j) EXPECT_EQ(w->GetPixel(r, j), Grey(c.firstRow + 2 * r, j)) << c.parity;
    // Window rows past the grid's rows are left alone.
    EXPECT_EQ(w->GetPixel(3, 0), 99);
  }
}

TEST(ICGrilleP, MatrixSamplers) {
  GridPtr g(CGRILLEP_CreateGrilleC(2, 2, 8, 8));
  grille_test::RecordPtr image = GreyImage(8, 8);
  WindowPtr<unsigned char> w = UcharWindow(4, 4, 0);
  // The window converts to its matrix base, so the matrix samplers write into the same storage
  // that w reads back.
  CMatrice<unsigned char>* m = w.get();
  ASSERT_EQ(g->Echantillonner2D(image.get(), m), 1);
  EXPECT_EQ(w->GetPixel(3, 1), Grey(6, 2));
  ASSERT_EQ(g->EchantillonnerTrame(image.get(), m, 1), 1);
  // Parity 1 starts at grid row 0, so output row 1 is grid row 2, which is pixel row 4.
  EXPECT_EQ(w->GetPixel(1, 1), Grey(4, 2));
  ASSERT_EQ(g->EchantillonnerProfil(image.get(), m), 1);
  // The profile goes into column 0, one mean per grid row.
  EXPECT_EQ(w->GetPixel(2, 0), (Grey(4, 0) + Grey(4, 2) + Grey(4, 4) + Grey(4, 6)) / 4);
  // A matrix with fewer rows than the grid is refused.
  WindowPtr<unsigned char> small = UcharWindow(3, 4, 0);
  EXPECT_EQ(g->Echantillonner2D(image.get(), small.get()), 0);
  EXPECT_EQ(g->EchantillonnerProfil(image.get(), small.get()), 0);
}

TEST(ICGrilleP, GridsTallerThanTheMetricTableAreIndexedWhole) {
  // 700 rows: the index table follows the row count.
  GridPtr g(CGRILLEP_CreateGrilleC(1, 1, 700, 3));
  grille_test::RecordPtr image = GreyImage(700, 3);
  WindowPtr<unsigned char> w = UcharWindow(700, 3, 0);
  ASSERT_EQ(g->Echantillonner2DFenetre(image.get(), w.get()), 1);
  // Row 699 lies beyond the 576 rows that bound the table of ICGrilleM; an index table of that
  // fixed size would not reach this point.
  EXPECT_EQ(w->GetPixel(699, 2), Grey(699, 2));
}

TEST(ICGrilleP, GridOverAMaskSpansItsSegments) {
  ICMasque mask(scene::Lane({{400, 300, 400, 340}, {300, 300, 300, 340}, {200, 300, 200, 340}}));
  GridPtr g(CGRILLEP_CreateGrilleMasqueC(&mask, 10, 10));
  ASSERT_NE(g, nullptr);
  // The segments run from row 400 up to row 200, so a spacing of 10 gives 200 / 10 = 20 rows, and
  // the lane width of 40 gives 4 columns. Row 200 and column 340 themselves are not reached: the
  // last row is 400 - 19 * 10 = 210.
  EXPECT_EQ(g->GetNbLignes(), 20);
  EXPECT_EQ(g->GetNbColonnes(), 4);
  EXPECT_EQ(g->GetPoint(0, 0), (ImagePoint{400, 300}));
  EXPECT_EQ(g->GetPoint(0, 3), (ImagePoint{400, 330}));
  EXPECT_EQ(g->GetPoint(19, 1), (ImagePoint{210, 310}));

  // Rows along the centre line between row limits: 200 pixels at most 10 rows gives a step of 20.
  GridPtr limited(CGRILLEP_CreateGrilleMasqueExC(&mask, 10, 5, 10, 3));
  ASSERT_NE(limited, nullptr);
  ASSERT_EQ(limited->GetNbLignes(), 10);
  EXPECT_EQ(limited->GetPas(), 20);
  for (int k = 0; k < 10; ++k) {
    // Rows go up the image from the first segment, so the row number falls as k grows: k = 9 is
    // row 220.
    EXPECT_EQ(limited->GetPointMilieu(k), (ImagePoint{400 - 20 * k, 320})) << k;
    EXPECT_EQ(limited->GetPoint(k, 0).col, 300) << k;
  }
  // A mask that gives no grid is a null result and an event, never an exception through the C entry point.
  EXPECT_EQ(CGRILLEP_CreateGrilleMasqueExC(&mask, 10, 5, 10, 0), nullptr);

  ICMasque empty(scene::StraightLane({}));
  EXPECT_EQ(CGRILLEP_CreateGrilleMasqueC(&empty, 10, 10), nullptr);
  EXPECT_EQ(CGRILLEP_CreateGrilleMasqueC(nullptr, 10, 10), nullptr);
}

}  // namespace
