/*
 * Exercises lane masks, which are stacks of left and right points ordered from the near end of a
 * lane to the far end, on a synthetic calibrated road. The tests cover creation and copying, the
 * point test, widening by percent or by road length, and the operations that extend, replace or
 * cut the ends. Masks come from a segment description through Make, are changed in place and are
 * then read back point by point. Expected positions follow from the fixture's perspective, in
 * which a fixed road length covers fewer pixels higher up in the image. Extensions and length
 * limits need the geometry object as well as the mask.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "SceneEventRecorder.h"
#include "SceneFixtures.h"
#include "imaging/ICMasque.h"

namespace {

// Masks are released by the library's close function; the ICMasque pointer converts to the CMasque
// base that it takes.
struct MaskDeleter {
  void operator()(CMasque* m) const { CMASQUE_CloseMasqueC(m); }
};
using MaskPtr = std::unique_ptr<ICMasque, MaskDeleter>;

// Gives an empty pointer when the description is refused, so tests that dereference the result
// rely on a valid description.
MaskPtr Make(const MasqueSegments& d) { return MaskPtr(CMASQUE_CreateMasqueC(&d)); }

class ICMasqueTest : public ::testing::Test {
 protected:
  ICGeo geo_{scene::Calibration()};
  SceneEventRecorder events_;
};

// Road length along the centre line of a mask, from its first to its last midpoint.
double CentreLength(CGeo& geo, CMasque& m) {
  double total = 0.0;
  for (unsigned i = 1; i < m.GetNbSegments(); ++i) {
    const ImagePoint a = m.GetPointGauche(i - 1), b = m.GetPointDroit(i - 1);
    const ImagePoint c = m.GetPointGauche(i), d = m.GetPointDroit(i);
    total += geo.DistancePoints((a.row + b.row) / 2, (a.col + b.col) / 2, (c.row + d.row) / 2, (c.col + d.col) / 2);
  }
  return total;
}

TEST_F(ICMasqueTest, DescriptionCountMustFitTheArrays) {
  MasqueSegments d = scene::StraightLane({400, 300, 200});
  // The arrays hold 33 segments, so 34 is the first count too large; -1 covers a negative count.
  for (int count : {-1, 34, 1000}) {
    d.count = count;
    events_.Clear();
    // The C entry point turns the failure into a null result and one logged event. The
    // constructor, tried below with the same description, throws instead.
    EXPECT_EQ(CMASQUE_CreateMasqueC(&d), nullptr) << count;
    ASSERT_EQ(events_.All().size(), 1u) << count;
    EXPECT_EQ(events_.All()[0].module, "VN_Scene");
    EXPECT_EQ(events_.All()[0].code, SceneEventLog::kSystemException);
  }
  EXPECT_THROW(ICMasque{d}, ImagingError);

  // Coordinates far outside any image would overflow the sums of the geometry.
  MasqueSegments far = scene::StraightLane({400, 300});
  far.rightCol[1] = 2000000000;
  events_.Clear();
  EXPECT_EQ(CMASQUE_CreateMasqueC(&far), nullptr);
  EXPECT_EQ(events_.All().size(), 1u);

  // Fills the arrays to their last index, 32, where the row is 470 - 320 = 150 and the right
  // column 600 - 32 = 568.
  for (int i = 0; i < kMaxMasqueSegments; ++i) {
    d.leftRow[i] = d.rightRow[i] = 470 - 10 * i;
    d.leftCol[i] = 10 + i;
    d.rightCol[i] = 600 - i;
  }
  d.count = kMaxMasqueSegments;
  MaskPtr full = Make(d);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->GetNbSegments(), 33u);
  EXPECT_EQ(full->GetPointDroit(32), (ImagePoint{150, 568}));
  EXPECT_EQ(CMASQUE_CreateMasqueC(nullptr), nullptr);
}

TEST_F(ICMasqueTest, GettersAndCopies) {
  MaskPtr m = Make(scene::StraightLane({400, 300, 200}));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetNbSegments(), 3u);
  EXPECT_EQ(m->GetPointGauche(1), (ImagePoint{300, 280}));
  EXPECT_EQ(m->GetPointDroit(2), (ImagePoint{200, 340}));
  // The first index past the end, the largest unsigned value, and one beyond the capacity of the
  // arrays.
  for (unsigned bad : {3u, static_cast<unsigned>(-1), 40u}) {
    EXPECT_EQ(m->GetPointGauche(bad), kNoPoint) << bad;
    EXPECT_EQ(m->GetPointDroit(bad), kNoPoint) << bad;
  }

  MaskPtr copy(CMASQUE_DuplicateMasqueC(m.get()));
  ASSERT_NE(copy, nullptr);
  // Changing the original after duplicating shows that the copy has its own points: row 250
  // replaces row 200 in m only.
  m->RemplacerFin({250, 290}, {250, 350});
  EXPECT_EQ(copy->GetPointGauche(2), (ImagePoint{200, 300}));
  EXPECT_EQ(CMASQUE_DuplicateMasqueC(nullptr), nullptr);
  EXPECT_EQ(CMASQUE_CloseMasqueC(nullptr), 0);
}

TEST_F(ICMasqueTest, PointTestFollowsTheCurrentOutline) {
  MaskPtr m = Make(scene::StraightLane({400, 300, 200}));
  struct Probe {
    ImagePoint point;
    int inside;
  };
  // The left edge is at column 280 and the right edge at 360 on row 300, so 275 and 365 fall just
  // outside. Rows 190 and 410 lie past the two ends.
  const Probe probes[] = {{{300, 320}, 1}, {{390, 265}, 1}, {{250, 300}, 1}, {{300, 275}, 0},
                          {{300, 365}, 0}, {{190, 320}, 0}, {{410, 320}, 0}};
  for (const Probe& p : probes) EXPECT_EQ(m->EstDansMasque(p.point), p.inside) << p.point.row << "," << p.point.col;

  // Doubling the width brings the left neighbour in: the cached outline must be rebuilt.
  EXPECT_EQ(m->ElargirPourcent(200, 0), 1);
  EXPECT_EQ(m->EstDansMasque({300, 275}), 1);
  // Row 350 lies before rows 300 and 200, so both go and the mask spans rows 400 to 350. Row 300
  // is then outside and row 370 inside.
  m->RemplacerFin({350, 250}, {350, 390});
  EXPECT_EQ(m->EstDansMasque({300, 320}), 0);
  EXPECT_EQ(m->EstDansMasque({370, 320}), 1);

  MaskPtr empty = Make(scene::StraightLane({}));
  EXPECT_EQ(empty->EstDansMasque({300, 320}), 0);
}

TEST_F(ICMasqueTest, WideningByPercent) {
  // The slightly tilted segments have midpoints at exactly (400, 320), (300, 320) and (200, 320),
  // so the collapsed case can be compared exactly while the others allow one pixel of rounding.
  const MasqueSegments d = scene::Lane({{401, 261, 399, 379}, {300, 280, 300, 360}, {201, 301, 199, 339}});
  MaskPtr same = Make(d);
  EXPECT_EQ(same->ElargirPourcent(100, 16), 1);
  MaskPtr collapsed = Make(d);
  // At 0 percent both ends of a segment meet at its midpoint.
  collapsed->ElargirPourcent(0, 0);
  MaskPtr doubled = Make(d);
  doubled->ElargirPourcent(200, 0);
  for (unsigned i = 0; i < 3; ++i) {
    const ImagePoint l{d.leftRow[i], d.leftCol[i]};
    const ImagePoint r{d.rightRow[i], d.rightCol[i]};
    const ImagePoint mid{(l.row + r.row) / 2, (l.col + r.col) / 2};
    EXPECT_LE(std::abs(same->GetPointGauche(i).row - l.row), 1);
    EXPECT_LE(std::abs(same->GetPointGauche(i).col - l.col), 1);
    EXPECT_LE(std::abs(same->GetPointDroit(i).col - r.col), 1);
    EXPECT_EQ(collapsed->GetPointGauche(i), mid);
    EXPECT_EQ(collapsed->GetPointDroit(i), mid);
    EXPECT_NEAR(doubled->GetPointDroit(i).col - doubled->GetPointGauche(i).col, 2 * (r.col - l.col), 1);
  }
}

TEST_F(ICMasqueTest, WideningByRoadLength) {
  MaskPtr m = Make(scene::StraightLane({400, 300, 200}));
  // 5 road units are 15 pixels at row 400, 10 at row 300 and 5 at row 200 on this road.
  EXPECT_EQ(m->ElargirMetres(&geo_, 5), 1);
  // The length is added on each side: at row 400, 260 - 15 = 245 and 380 + 15 = 395. The lane is
  // 40 units wide before, so each segment measures 40 + 2 * 5 = 50 afterwards.
  const int expected[][2] = {{245, 395}, {270, 370}, {295, 345}};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_NEAR(m->GetPointGauche(i).col, expected[i][0], 1) << i;
    EXPECT_NEAR(m->GetPointDroit(i).col, expected[i][1], 1) << i;
    EXPECT_EQ(m->GetPointGauche(i).row, m->GetPointDroit(i).row);
    EXPECT_NEAR(geo_.DistancePoints(m->GetPointGauche(i).row, m->GetPointGauche(i).col, m->GetPointDroit(i).row,
                                    m->GetPointDroit(i).col),
                50.0, 0.5);
  }
  // A segment reduced to a point has no direction: it stays.
  MaskPtr point = Make(scene::Lane({{400, 320, 400, 320}, {300, 280, 300, 360}}));
  // The call still reports success, because one segment without a direction does not stop the
  // others from being widened.
  EXPECT_EQ(point->ElargirMetres(&geo_, 5), 1);
  EXPECT_EQ(point->GetPointGauche(0), (ImagePoint{400, 320}));
  EXPECT_EQ(point->ElargirMetres(nullptr, 5), 0);
}

TEST_F(ICMasqueTest, ExtendingTheNearEndStaysInsideTheImage) {
  // One road unit before row 400 is 60 rows lower on this road.
  MaskPtr m = Make(scene::StraightLane({400, 300, 200}));
  EXPECT_EQ(m->ProlongerDebut(&geo_, 1), 1);
  EXPECT_NEAR(m->GetPointGauche(0).row, 460, 1);
  EXPECT_NEAR(m->GetPointGauche(0).col, 248, 1);
  EXPECT_NEAR(m->GetPointDroit(0).col, 392, 1);
  // Extending moves the end segment outward along the line of the lane and adds no new one.
  EXPECT_EQ(m->GetNbSegments(), 3u);

  // Asking for more than the image holds stops at the last unit step that fits.
  MaskPtr far = Make(scene::StraightLane({400, 300, 200}));
  // With steps of about 60 rows, the first lands near row 460 and a second would pass the last
  // row, 479. The other nine units asked for are dropped without an error.
  EXPECT_EQ(far->ProlongerDebut(&geo_, 10), 1);
  EXPECT_LE(far->GetPointGauche(0).row, 479);
  EXPECT_GE(far->GetPointGauche(0).row, 459);
}

TEST_F(ICMasqueTest, ExtendingTheFarEndByRoadLength) {
  MaskPtr m = Make(scene::StraightLane({400, 300, 200}));
  // Unit steps from row 200 toward row 300 are 20 rows: 3 units out lands at row 180 (2.5 units).
  EXPECT_EQ(m->ProlongerFin(&geo_, 3), 1);
  EXPECT_EQ(m->GetPointGauche(2), (ImagePoint{180, 304}));
  EXPECT_EQ(m->GetPointDroit(2), (ImagePoint{180, 336}));
  // The result may fall short of the length asked for but not exceed it: the search keeps the last
  // whole step whose measured distance still fits.
  const double added = geo_.DistancePoints(180, 304, 200, 300);
  EXPECT_LE(added, 3.0);
  EXPECT_GT(added, 2.0);
}

TEST_F(ICMasqueTest, ExtensionsRefuseWhatTheyCannotMeasure) {
  // Fewer than two segments.
  MaskPtr one = Make(scene::StraightLane({400}));
  // The direction comes from the end segment and its neighbour, so one segment is not enough. A
  // refusal returns 0 and leaves the points as they were.
  EXPECT_EQ(one->ProlongerDebut(&geo_, 5), 0);
  EXPECT_EQ(one->ProlongerFin(&geo_, 5), 0);
  EXPECT_EQ(one->GetPointGauche(0), (ImagePoint{400, 260}));
  // Two identical end segments: no direction.
  MaskPtr flat = Make(scene::StraightLane({300, 300}));
  EXPECT_EQ(flat->ProlongerDebut(&geo_, 5), 0);
  EXPECT_EQ(flat->ProlongerFin(&geo_, 5), 0);
  // A lane left of the image: no unit step ever brings it in, and the search must end.
  MaskPtr outside = Make(scene::Lane({{400, -50, 400, -20}, {300, -40, 300, -30}}));
  // The large length makes the search long enough to show that it is bounded even when no step
  // gives a usable position.
  EXPECT_EQ(outside->ProlongerDebut(&geo_, 1000), 0);
  EXPECT_EQ(outside->ProlongerFin(&geo_, 1000), 0);
  EXPECT_EQ(outside->GetPointGauche(0), (ImagePoint{400, -50}));
  EXPECT_EQ(outside->GetPointGauche(1), (ImagePoint{300, -40}));
  EXPECT_EQ(one->ProlongerFin(nullptr, 5), 0);
}

TEST_F(ICMasqueTest, ReplacingTheLastSegmentDropsThoseBeyondIt) {
  struct Case {
    int newRow;
    unsigned count;
    int lastRows[3];
  };
  const Case cases[] = {
      {250, 3, {400, 300, 250}},  // between the last two: only the last is replaced
      {350, 2, {400, 350, 0}},    // below segment 1: it goes
      {450, 1, {450, 0, 0}},      // below every segment: the new one alone
  };
  for (const Case& c : cases) {
    MaskPtr m = Make(scene::StraightLane({400, 300, 200}));
    // Segments at or beyond the new row are dropped from the far end, then the new one is put
    // last, so rows still decrease along the mask.
    m->RemplacerFin({c.newRow, scene::LeftCol(c.newRow)}, {c.newRow, scene::RightCol(c.newRow)});
    ASSERT_EQ(m->GetNbSegments(), c.count) << c.newRow;
    for (unsigned i = 0; i < c.count; ++i) EXPECT_EQ(m->GetPointGauche(i).row, c.lastRows[i]) << c.newRow;
    EXPECT_EQ(m->GetPointDroit(c.count - 1), (ImagePoint{c.newRow, scene::RightCol(c.newRow)}));
  }
  MaskPtr one = Make(scene::StraightLane({400}));
  // A mask with a single segment is left unchanged by this call.
  one->RemplacerFin({100, 100}, {100, 200});
  EXPECT_EQ(one->GetPointGauche(0), (ImagePoint{400, 260}));
}

TEST_F(ICMasqueTest, ReplacingTheFirstSegmentDropsThoseBeforeIt) {
  MaskPtr m = Make(scene::StraightLane({400, 350, 300, 250, 200}));
  // Rows 400 and 350 come before 320 and go; the new segment takes their place, giving 5 - 2 + 1 =
  // 4.
  m->RemplacerDebut({320, scene::LeftCol(320)}, {320, scene::RightCol(320)});
  ASSERT_EQ(m->GetNbSegments(), 4u);
  const int rows[] = {320, 300, 250, 200};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(m->GetPointGauche(i).row, rows[i]);

  // At most max(1, (n - 1) / 2) segments are examined: 2 of 5 here, so row 300 stays.
  MaskPtr far = Make(scene::StraightLane({400, 350, 300, 250, 200}));
  far->RemplacerDebut({220, scene::LeftCol(220)}, {220, scene::RightCol(220)});
  // The result is rows 220, 250 and 200. Row 250 stays although it comes before the new row 220,
  // because the search has ended by then, so rows need not decrease along the mask after this
  // call.
  ASSERT_EQ(far->GetNbSegments(), 3u);
  EXPECT_EQ(far->GetPointGauche(1).row, 250);
}

TEST_F(ICMasqueTest, LengthLimitMeasuresAlongTheCentreLine) {
  MaskPtr m = Make(scene::StraightLane({400, 300, 200}));
  // Taken before the call, because the limit changes m in place and the full length is checked
  // below.
  ICMasque before(*m);
  unsigned int limit = 4;
  // From row 400, row 300 is about 1.7 units away and row 200 about 6.7, so a limit of 4 falls in
  // the second stretch and moves only the last segment.
  EXPECT_EQ(m->limiteLongueurMasque(&geo_, &limit), 1);
  ASSERT_EQ(m->GetNbSegments(), 3u);
  // The cut lies between rows 300 and 200, and the lane now measures at least 4 and less than 5 units.
  EXPECT_LT(m->GetPointGauche(2).row, 300);
  EXPECT_GT(m->GetPointGauche(2).row, 200);
  const double length = CentreLength(geo_, *m);
  EXPECT_GE(length, 4.0);
  EXPECT_LT(length, 5.0);
  EXPECT_NEAR(CentreLength(geo_, before), 10.0 - 10.0 / 3.0, 1e-9);

  unsigned int beyond = 100;
  MaskPtr same = Make(scene::StraightLane({400, 300, 200}));
  // A limit longer than the mask counts as success and changes nothing.
  EXPECT_EQ(same->limiteLongueurMasque(&geo_, &beyond), 1);
  EXPECT_EQ(same->GetPointGauche(2), (ImagePoint{200, 300}));
  EXPECT_EQ(same->limiteLongueurMasque(&geo_, nullptr), 0);
  EXPECT_TRUE(events_.All().empty());
}

}  // namespace
