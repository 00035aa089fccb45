/*
 * Exercises lists of traffic measures through their exported functions: merging and lookup, the
 * flat binary buffer, the XML text, and behaviour on null or damaged input. Most tests build a
 * list with ListOf or Sample, send it through one representation and compare the result item by
 * item with ExpectSameLists. Measures, lists, buffers and texts each have their own release
 * function, so smart pointers with custom deleters hold the first two and the tests free the
 * others by hand. The fixture supplies an event recorder, which separates refusals that are logged
 * from silent ones. The layout constants checked here tie several tests together: a 1040-byte
 * header followed by 48-byte items.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SceneEventRecorder.h"
#include "imaging/ICListMesures.h"
#include "imaging/ListMesuresBuffer.h"
#include "imaging/VnMesures.h"

namespace {

// Lists go back through the library's own free function instead of delete. unique_ptr does not
// call a deleter for a null pointer, so a failed creation needs no special care.
struct ListDeleter {
  void operator()(MesuresDll::CListMesures* l) const { FreeCListMesures(l); }
};
using ListPtr = std::unique_ptr<MesuresDll::CListMesures, ListDeleter>;
struct MesureDeleter {
  void operator()(MesuresDll::CMesure* m) const { FreeCMesure(m); }
};
using MesurePtr = std::unique_ptr<MesuresDll::CMesure, MesureDeleter>;

// Members follow the argument order of CreateCMesure, so the brace lists in the tests read like
// calls to it.
struct MesureFields {
  int lane, subLane;
  const char* type;
  const char* subtype;
  int unit, method, category;
  float value;
};

// Goes through CumulMeasure, so entries that describe the same measure are merged and the list can
// end up shorter than the initializer.
ListPtr ListOf(std::initializer_list<MesureFields> fields) {
  ListPtr list(CreateCListMesures(nullptr));
  for (const MesureFields& s : fields) {
    // m is freed at the end of each pass while the list stays in use, so the list must not depend
    // on the caller's object.
    MesurePtr m(CreateCMesure(s.lane, s.subLane, s.type, s.subtype, s.unit, s.method, s.category, s.value));
    list->CumulMeasure(m.get());
  }
  return list;
}

// Compares by position, so order matters as well as content. A failed ASSERT leaves this helper
// alone, not the calling test, which then carries on.
void ExpectSameLists(MesuresDll::CListMesures& a, MesuresDll::CListMesures& b) {
  ASSERT_EQ(a.GetNbMeasures(), b.GetNbMeasures());
  for (int i = 0; i < a.GetNbMeasures(); ++i) {
    // The caller owns what GetMeasure returns and has to free it, hence the wrapper around each
    // result.
    MesurePtr x(a.GetMeasure(i));
    MesurePtr y(b.GetMeasure(i));
    EXPECT_STREQ(x->GetType(), y->GetType()) << i;
    EXPECT_STREQ(x->GetSubType(), y->GetSubType()) << i;
    EXPECT_EQ(x->GetLaneId(), y->GetLaneId()) << i;
    EXPECT_EQ(x->GetSubLaneId(), y->GetSubLaneId()) << i;
    EXPECT_EQ(x->GetUnit(), y->GetUnit()) << i;
    EXPECT_EQ(x->GetCategory(), y->GetCategory()) << i;
    // The aggregation method is reached through ICMesure. static_cast makes no run-time check, so
    // this relies on the measures being ICMesure objects underneath.
    EXPECT_EQ(static_cast<ICMesure*>(x.get())->GetAgregMethod(), static_cast<ICMesure*>(y.get())->GetAgregMethod());
    EXPECT_FLOAT_EQ(x->GetValue(), y->GetValue()) << i;
  }
}

// Three items that differ in each field, including an empty subtype, a sub-lane of -1 and, in the
// last one, the value -1, which stands for no value. A round trip that loses one of these shows up
// in ExpectSameLists.
ListPtr Sample() {
  return ListOf({{1, -1, "Speed", "", 1, kAgregMean, 1, 87.5f},
                 {2, 3, "Count", "Car", 0, kAgregSum, 3, 12.0f},
                 {4, 0, "IPMode", "Dai2", 0, kAgregMax, 4, -1.0f}});
}

class ICListMesuresTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so events from one test do not reach the next.
  SceneEventRecorder events_;
};

TEST_F(ICListMesuresTest, MergeRules) {
  ListPtr list = ListOf({{1, -1, "Speed", "", 1, kAgregMean, 1, 80.0f},
                         {1, -1, "Speed", "", 1, kAgregMean, 1, 90.0f},       // same measure: averaged
                         {2, -1, "Speed", "", 1, kAgregMean, 1, 50.0f},       // other lane
                         {1, 0, "Speed", "", 1, kAgregMean, 1, 40.0f},        // other sub-lane
                         {1, -1, "Speed", "Car", 1, kAgregMean, 1, 30.0f}});  // other subtype
  // Five entries give four measures: only the second matches an earlier one in type, subtype, lane
  // and sub-lane, and (80 + 90) / 2 = 85.
  ASSERT_EQ(list->GetNbMeasures(), 4);
  MesurePtr first(list->GetMeasure(0));
  EXPECT_FLOAT_EQ(first->GetValue(), 85.0f);

  ListPtr more = ListOf({{2, -1, "Speed", "", 1, kAgregMean, 1, 70.0f}, {9, -1, "Gap", "", 2, kAgregLast, 1, 1.5f}});
  // Lane 2 is already present and is averaged to (50 + 70) / 2 = 60, while the lane 9 gap is new,
  // which takes the list from 4 to 5. The source list keeps its two measures.
  EXPECT_EQ(list->AddMeasures(more.get()), 1);
  ASSERT_EQ(list->GetNbMeasures(), 5);
  MesurePtr lane2(list->GetMeasureEx("Speed", "", 2, -1));
  EXPECT_FLOAT_EQ(lane2->GetValue(), 60.0f);
  EXPECT_EQ(more->GetNbMeasures(), 2);

  // Lookups: null subtype and negative ids match anything.
  MesurePtr anyLane(list->GetMeasureEx("Speed", nullptr, -1, -1));
  // Several measures fit this request; the one returned is on lane 1, where the list begins.
  EXPECT_EQ(anyLane->GetLaneId(), 1);
  MesurePtr car(MES_GetMeasureInListEx(list.get(), "Speed", "Car", -1, -1));
  EXPECT_FLOAT_EQ(car->GetValue(), 30.0f);
  // The type is no wildcard: a null type finds nothing, unlike a null subtype.
  EXPECT_EQ(list->GetMeasureEx(nullptr, nullptr, -1, -1), nullptr);
  EXPECT_EQ(list->GetMeasureEx("Speed", "Bus", -1, -1), nullptr);
  EXPECT_EQ(list->GetMeasure(-1), nullptr);
  // Valid indices run from 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(list->GetMeasure(5), nullptr);
}

TEST_F(ICListMesuresTest, BufferLayoutAndRoundTrip) {
  ListPtr empty(CreateCListMesuresEx(nullptr));
  int size = -1;
  void* buffer = empty->ToBuffer(&size);
  // An empty list still produces the full header: 16 bytes of leading fields plus 256 offsets of 4
  // bytes, 16 + 1024 = 1040.
  EXPECT_EQ(size, 1040);
  EXPECT_EQ(ListMesuresBuffer::Count(buffer), 0);
  EXPECT_EQ(ListMesuresBuffer::DataSize(buffer), 0);
  empty->FreeBuffer(buffer);

  ListPtr list = Sample();
  buffer = list->ToBuffer(&size);
  // 1040 + 3 * 48 = 1184. The offset table keeps its full size however few items there are.
  ASSERT_EQ(size, 1184);
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  // The number is put together byte by byte, so the check fixes the byte order in the buffer
  // whatever the host uses.
  EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, 20012007);  // little-endian magic
  // Offsets count from the start of the data area at byte 1040, not from the start of the buffer.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ListMesuresBuffer::Offset(buffer, k), 48 * k);
  // Item 1 starts at 1040 + 48, and its subtype follows a 12-byte type slot.
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 1040 + 48 + 12), "Car");
  EXPECT_EQ(GetListMesuresBufferSize(buffer), 1184);

  ListPtr copy(CreateCListMesuresEx(buffer));
  ASSERT_NE(copy, nullptr);
  ExpectSameLists(*list, *copy);
  MesurePtr noValue(copy->GetMeasure(2));
  // A value of -1 comes back as a measure with no accumulated values, so a later real value is not
  // averaged with -1.
  EXPECT_EQ(static_cast<ICMesure*>(noValue.get())->GetValueCount(), 0);
  list->FreeBuffer(buffer);

  ListPtr viaCopy(CreateCListMesures(list.get()));
  ExpectSameLists(*list, *viaCopy);
  EXPECT_TRUE(events_.All().empty());
}

TEST_F(ICListMesuresTest, CorruptBuffersAreRefused) {
  ListPtr list = Sample();
  int size = 0;
  void* good = list->ToBuffer(&size);
  // Each case overwrites one 32-bit header field: count at byte 4, data size at 8, maximum data
  // size at 12, and the offset table from 16. For three items the data size is 144, so an offset
  // of 97 would end at 97 + 48 = 145, one byte too far.
  struct Corruption {
    const char* what;
    int at;
    int32_t value;
  };
  const Corruption cases[] = {
      {"count above 256", 4, 257},
      {"negative count", 4, -1},
      {"data size beyond its maximum", 8, 200},
      {"negative data size", 8, -48},
      {"huge maximum and data", 12, 0x7fffffff},
      {"offset past the data", 16 + 8, 100},
      {"negative offset", 16 + 4, -48},
      {"offset splitting the last item", 16 + 8, 97},
  };
  for (const Corruption& c : cases) {
    // A fresh copy for each case keeps the damage from adding up and leaves the good buffer
    // intact.
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(good), static_cast<unsigned char*>(good) + size);
    std::memcpy(bytes.data() + c.at, &c.value, 4);
    // The data size is raised along with the maximum; otherwise the two would still agree as 144
    // within a huge limit and the case would test nothing.
    if (c.at == 12) std::memcpy(bytes.data() + 8, &c.value, 4);
    events_.Clear();
    EXPECT_EQ(CreateCListMesuresEx(bytes.data()), nullptr) << c.what;
    // Exactly one event is expected, so the recorder is cleared before the call. The conversion to
    // records below comes after this check, and whatever it logs does not count here.
    ASSERT_EQ(events_.All().size(), 1u) << c.what;
    EXPECT_EQ(events_.All()[0].code, SceneEventLog::kSystemException) << c.what;
    EXPECT_EQ(events_.All()[0].module, "Mesure");
    VnMesures records{};
    EXPECT_EQ(VN_ListeMesuresToVnMesures(bytes.data(), &records), 0) << c.what;
  }
  // Without the magic: no list, nothing logged.
  std::vector<unsigned char> unmarked(static_cast<unsigned char*>(good), static_cast<unsigned char*>(good) + size);
  // Changing one byte of the magic is enough for the buffer not to be recognised as a list at all,
  // which is treated as an ordinary answer and not as corruption.
  unmarked[0] ^= 0xff;
  events_.Clear();
  EXPECT_EQ(CreateCListMesuresEx(unmarked.data()), nullptr);
  EXPECT_EQ(GetListMesuresBufferSize(unmarked.data()), 0);
  EXPECT_EQ(VN_DuplicateListMesures(unmarked.data()), nullptr);
  EXPECT_TRUE(events_.NoneFatal());
  list->FreeBuffer(good);
}

TEST_F(ICListMesuresTest, TextsInItemsAreReadWithinTheirSlot) {
  ListPtr list = Sample();
  int size = 0;
  void* buffer = list->ToBuffer(&size);
  // An item whose type fills all 12 bytes without a terminator.
  std::memset(static_cast<unsigned char*>(buffer) + 1040, 'A', 24);
  ListPtr read(CreateCListMesuresEx(buffer));
  ASSERT_NE(read, nullptr);
  MesurePtr m(read->GetMeasure(0));
  EXPECT_STREQ(m->GetType(), "AAAAAAAAAAA");
  EXPECT_STREQ(m->GetSubType(), "AAAAAAAAAAA");
  list->FreeBuffer(buffer);
}

TEST_F(ICListMesuresTest, ListsBeyond256MeasuresDoNotFitABuffer) {
  ListPtr list(CreateCListMesures(nullptr));
  // Distinct lane numbers prevent merging, so the list really holds 257 measures, one more than
  // the offset table has room for.
  for (int lane = 0; lane < 257; ++lane) {
    MesurePtr m(CreateCMesure(lane, -1, "Speed", "", 1, kAgregMean, 1, 1.0f));
    list->CumulMeasure(m.get());
  }
  int size = -1;
  EXPECT_EQ(list->ToBuffer(&size), nullptr);
  // size starts at -1, which shows that the refusal itself writes 0.
  EXPECT_EQ(size, 0);
  // Copying such a list is refused too, although the list itself can hold that many measures.
  EXPECT_EQ(CreateCListMesures(list.get()), nullptr);
  EXPECT_FALSE(events_.All().empty());
  EXPECT_TRUE(events_.NoneFatal());
}

TEST_F(ICListMesuresTest, XmlForm) {
  ListPtr list = ListOf({{3, -1, "Speed", "", 1, kAgregMean, 3, 12.5f}});
  char* xml = list->ToXml();
  ASSERT_NE(xml, nullptr);
  // Codes are written as names and the value with two decimals, so a value with finer digits would
  // not survive the trip through text.
  EXPECT_STREQ(xml,
               "<CListMesures><Mesure type=\"Speed\" subtype=\"\" laneID=\"3\" subLaneID=\"-1\" agregMethod=\"Mean\" "
               "unit=\"Kmh\" category=\"Tra,MT\" value=\"12.50\" /></CListMesures>");
  list->FreeText(xml);

  ListPtr sample = Sample();
  xml = sample->ToXml();
  ListPtr back(CreateCListMesuresEx2(xml));
  sample->FreeText(xml);
  ASSERT_NE(back, nullptr);
  ExpectSameLists(*sample, *back);

  // Shows what the reader tolerates: element names are not checked, a missing subtype becomes an
  // empty string, and the unknown unit name falls back to 0.
  ListPtr read(CreateCListMesuresEx2(
      "<L><Mesure type=\"Occ\" laneID=\"2\" subLaneID=\"1\" category=\"Bus\" unit=\"Parsec\" value=\"7.25\" />"
      "<Other type=\"Gap\" laneID=\"5\" subLaneID=\"-1\" agregMethod=\"Sum\" /></L>"));
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->GetNbMeasures(), 2);
  char type[12], subtype[12];
  int lane = 0, subLane = 0, unit = -1, category = -1;
  float value = 0.0f;
  ASSERT_EQ(MES_GetMeasureInList(read.get(), 0, type, subtype, &lane, &subLane, &unit, &category, &value), 1);
  EXPECT_STREQ(type, "Occ");
  EXPECT_STREQ(subtype, "");
  EXPECT_EQ(lane, 2);
  EXPECT_EQ(subLane, 1);
  EXPECT_EQ(unit, 0);
  EXPECT_EQ(category, 1);
  EXPECT_FLOAT_EQ(value, 7.25f);
  MesurePtr second(MES_GetMeasureInListEx1(read.get(), 1));
  EXPECT_STREQ(second->GetType(), "Gap");
  EXPECT_FLOAT_EQ(second->GetValue(), -1.0f);  // no value attribute: no value
  // Output pointers other than the type may be null here; index 2 is past the two measures and
  // gives 0.
  EXPECT_EQ(MES_GetMeasureInList(read.get(), 2, type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  // Broken XML gives no list, whereas a null text gives an empty one.
  EXPECT_EQ(CreateCListMesuresEx2("<CListMesures><Mesure"), nullptr);
  EXPECT_TRUE(events_.NoneFatal());
  ListPtr none(CreateCListMesuresEx2(nullptr));
  EXPECT_EQ(none->GetNbMeasures(), 0);
}

TEST_F(ICListMesuresTest, FixedSizeBuffersAndCopies) {
  // 26640 = 1040 + 25600, which leaves more data space than 256 items of 48 bytes (12288) take.
  EXPECT_EQ(GetListMesuresMaxBufferSize(), 26640);
  std::vector<unsigned char> fixed(26640);
  ASSERT_EQ(InitListMesuresBuffer(fixed.data()), 1);
  EXPECT_EQ(GetListMesuresBufferSize(fixed.data()), 1040);
  EXPECT_EQ(ListMesuresBuffer::MaxDataSize(fixed.data()), 25600);

  ListPtr list = Sample();
  int size = 0;
  void* source = list->ToBuffer(&size);
  ASSERT_EQ(VN_CopyListMesures(source, fixed.data()), 1);
  // Copying into a prepared buffer keeps the capacity of the destination; taking over the 144 of
  // the source would make later, larger copies fail.
  EXPECT_EQ(ListMesuresBuffer::MaxDataSize(fixed.data()), 25600);
  ListPtr fromFixed(CreateCListMesuresEx(fixed.data()));
  ExpectSameLists(*list, *fromFixed);

  void* duplicate = VN_DuplicateListMesures(fixed.data());
  ASSERT_NE(duplicate, nullptr);
  // A duplicate is sized for its content, so its maximum drops from 25600 to 144 and it equals the
  // original buffer byte for byte.
  EXPECT_EQ(ListMesuresBuffer::MaxDataSize(duplicate), 144);
  EXPECT_EQ(std::memcmp(duplicate, source, 1184), 0);
  ListPtr fromDuplicate(CreateCListMesuresEx(duplicate));
  ExpectSameLists(*list, *fromDuplicate);

  // A destination too small for the source: 0 and one non-fatal event.
  ListPtr one = ListOf({{1, -1, "Speed", "", 1, kAgregMean, 1, 1.0f}});
  // A buffer made from one measure has room for 48 data bytes, while the source needs 3 * 48 =
  // 144.
  void* small = one->ToBuffer(&size);
  events_.Clear();
  EXPECT_EQ(VN_CopyListMesures(source, small), 0);
  ASSERT_EQ(events_.All().size(), 1u);
  EXPECT_EQ(events_.All()[0].code, 0);
  EXPECT_EQ(events_.All()[0].text, "VN_CopyListMesures: buffer size overflow (size max=48 < buffer size=144");
  EXPECT_EQ(VN_CopyListMesures(nullptr, small), 0);
  EXPECT_EQ(InitListMesuresBuffer(nullptr), 0);

  // The duplicate is released with std::free, whereas buffers from ToBuffer go back through the
  // list's FreeBuffer.
  std::free(duplicate);
  one->FreeBuffer(small);
  list->FreeBuffer(source);
}

TEST_F(ICListMesuresTest, SingleItemsMatchTheBufferItems) {
  ListPtr list = Sample();
  int size = 0;
  void* buffer = list->ToBuffer(&size);
  EXPECT_EQ(GetMesureItemSize(), 48);
  for (int k = 0; k < 3; ++k) {
    MesurePtr m(list->GetMeasure(k));
    void* item = CreateMesureItem(m.get());
    ASSERT_NE(item, nullptr);
    // memcmp compares whole 48-byte items, so unused bytes and padding must be the same on both
    // paths too.
    EXPECT_EQ(std::memcmp(item, static_cast<unsigned char*>(buffer) + 1040 + 48 * k, 48), 0) << k;
    FreeMesureItem(item);
  }
  list->FreeBuffer(buffer);
  EXPECT_EQ(CreateMesureItem(nullptr), nullptr);

  MesurePtr a(CreateCMesure(1, 2, "Speed", "Car", 0, 0, 0, 1.0f));
  // Differs from a in unit, method, category and value, which do not count towards identity; type,
  // subtype, lane and sub-lane do.
  MesurePtr b(CreateCMesure(1, 2, "Speed", "Car", 5, 3, 2, 9.0f));
  MesurePtr c(CreateCMesure(1, 3, "Speed", "Car", 0, 0, 0, 1.0f));
  EXPECT_EQ(IsSameMesure(a.get(), b.get()), 1);
  EXPECT_EQ(IsSameMesure(a.get(), c.get()), 0);
  EXPECT_EQ(IsSameMesure(a.get(), nullptr), 0);
}

TEST_F(ICListMesuresTest, NullListsInEntryPoints) {
  EXPECT_EQ(MES_GetNbMeasuresInList(nullptr), 0);
  EXPECT_EQ(MES_CumulMeasureToList(nullptr, nullptr), 0);
  EXPECT_EQ(MES_GetMeasureInListEx(nullptr, "Speed", nullptr, -1, -1), nullptr);
  EXPECT_EQ(MES_GetMeasureInListEx1(nullptr, 0), nullptr);
  EXPECT_EQ(FreeCListMesures(nullptr), 1);
  ListPtr list(CreateCListMesures(nullptr));
  MesurePtr m(CreateCMesure(1, -1, "Speed", "", 1, kAgregSum, 1, 2.0f));
  EXPECT_EQ(MES_CumulMeasureToList(list.get(), m.get()), 1);
  // Adding the same object twice is allowed: the sum method merges it into 2 + 2 = 4 and the list
  // stays at one measure.
  EXPECT_EQ(MES_CumulMeasureToList(list.get(), m.get()), 1);
  ASSERT_EQ(MES_GetNbMeasuresInList(list.get()), 1);
  MesurePtr sum(list->GetMeasure(0));
  EXPECT_FLOAT_EQ(sum->GetValue(), 4.0f);
}

}  // namespace
