/*
 * Covers the life of an incident, from the event that begins it to the XML file that keeps it.
 * Vexo::Incident parses events and renders XML; IncidentManager holds the started incidents,
 * matches an end to its begin, and queues file writes that are carried out later. Because of that
 * delay, tests either wait for a file or call Stop, which finishes the queued writes, before they
 * read the folder. Other tests cover file names, the purge of old files, and the repair at Start
 * of files that lack a stop time. The last part runs random actions against the real store and a
 * small model side by side.
 */
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigFixture.h"
#include "LogSettle.h"
#include "PropertyCheck.h"
#include "WaitFor.h"
#include "core/Incident.h"
#include "core/IncidentManager.h"
#include "core/IncidentVocabulary.h"
#include "foundation/LogClientScope.h"
#include "foundation/ManualTimeSource.h"

namespace {

using Node = std::unique_ptr<IXML_Node, int (*)(IXML_Node*)>;

// Parses a one-element event from its attribute text; the returned Node owns the tree and frees it
// with DeleteXMLNode.
Node Event(const std::string& attributes) {
  return Node(ImportXMLNode(("<Incident " + attributes + " />").c_str()), DeleteXMLNode);
}

const char kBegin[] =
    "type=\"STOP_F\" Event=\"begin\" x=\"120\" y=\"80\" LaneId=\"2\" pos=\"0.25\" timestampEvt=\"20240131235959123\" "
    "timestampStart=\"20240131235959123\" PtzPreset=\"3\" Base64JPEGImage=\"QUJD\"";
// The same incident as kBegin, with equal type, lane, position and start, so the store can pair
// the two. It ends 65 seconds after the start, across midnight and the end of a month, and carries
// neither preset nor image.
const char kEnd[] =
    "type=\"STOP_F\" Event=\"end\" x=\"120\" y=\"80\" LaneId=\"2\" pos=\"0.25\" timestampEvt=\"20240131235959123\" "
    "timestampStart=\"20240131235959123\" timestampEnd=\"20240201000104123\" timestampSequence=\"x\"";

class IncidentStoreTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // Only the path is set here: the folder does not have to exist yet, and tests that need files
    // before Start create it themselves.
    folder_ = std::string(GetPackageDir()) + "/Workdir/Incidents";
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  std::string folder_;
};

// Trailing line ends are cut, so a fixture file may end with a newline although the store's text
// does not. A file that cannot be opened gives an empty text, which makes the comparison fail.
std::string Golden(const char* name) {
  std::ifstream in(std::string(CURBWARDEN_FIXTURES) + "/core/incidents/" + name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

TEST(IncidentRecord, FromEventAndToXml) {
  Node begin = Event(kBegin);
  std::unique_ptr<Vexo::Incident> incident(Vexo::Incident::FromEvent(begin.get(), 640, 480));
  EXPECT_TRUE(incident->IsBegin());
  EXPECT_EQ(incident->GetCategory(), "Aid");
  // The false argument leaves out the image that kBegin carries; x becomes Column and y becomes
  // Line.
  Node xml(incident->ToXml(false), DeleteXMLNode);
  EXPECT_STREQ(xml->XmlToStringRef(),
               "<Incident><IncType>StopF</IncType><LaneId>2</LaneId><IncCategory>Aid</IncCategory>"
               "<StartDateTimeUtc>2024-01-31T23:59:59.123Z</StartDateTimeUtc>"
               "<EventDateTimeUtc>2024-01-31T23:59:59.123Z</EventDateTimeUtc><Width>640</Width><Height>480</Height>"
               "<Line>80</Line><Column>120</Column><PtzPreset>3</PtzPreset></Incident>");
  // Type names are matched with their case: STOP_F is known as StopF above, while stop_f keeps its
  // own text and gets the code -1. ParkingViolation is already a public name and has a code, but
  // no category.
  struct {
    const char* type;
    const char* category;
    const char* publicName;
    int code;
  } types[] = {{"USER", "Record", "User", -1},
               {"ParkingViolation", "", "ParkingViolation", 20},
               {"stop_f", "Aid", "stop_f", -1},
               {"DEP_VITESSE", "Aid", "OverSpeed", 14}};
  for (const auto& t : types) {
    Node event = Event(std::string("type=\"") + t.type + "\"");
    std::unique_ptr<Vexo::Incident> record(Vexo::Incident::FromEvent(event.get(), -1, -1));
    EXPECT_EQ(record->GetCategory(), t.category) << t.type;
    EXPECT_STREQ(record->GetPublicTypeName(), t.publicName);
    EXPECT_EQ(record->GetTypeCode(), t.code) << t.type;
  }
  // The position differs by just 0.0000001, yet that is enough to make it another incident, so
  // matching has no tolerance of that size.
  Node other = Event(std::string(kEnd).replace(std::string(kEnd).find("0.25"), 4, "0.2500001"));
  std::unique_ptr<Vexo::Incident> moved(Vexo::Incident::FromEvent(other.get(), -1, -1));
  EXPECT_FALSE(incident->IsSameIncident(*moved));
}

TEST_F(IncidentStoreTest, BeginAndEndWriteOneFileAgainstTheGoldenText) {
  IncidentManager store;
  ASSERT_TRUE(store.Start(folder_.c_str()));
  Node begin = Event(kBegin);
  store.OnIncidentStart(Vexo::Incident::FromEvent(begin.get(), 640, 480));
  // Built from the start time to the millisecond, the lane, and the public type name.
  const std::string name = "20240131_235959123_2_StopF.xml";
  ASSERT_TRUE(WaitFor([&] { return FileExists(Path(name).c_str()); }));
  EXPECT_EQ(Read(Path(name)), Golden("begin.xml"));
  Node end = Event(kEnd);
  std::unique_ptr<Vexo::Incident> endRecord(Vexo::Incident::FromEvent(end.get(), 640, 480));
  Node completed(store.OnIncidentStop(*endRecord), DeleteXMLNode);
  ASSERT_NE(completed, nullptr);
  // The first stop took the record out of the started ones, so the same end finds nothing to
  // complete a second time.
  EXPECT_EQ(store.OnIncidentStop(*endRecord), nullptr);
  // The write of the end may still be queued; Stop returns after it has reached the file.
  store.Stop();
  EXPECT_EQ(Read(Path(name)), Golden("end.xml"));
  EXPECT_EQ(store.GetStartedCount(), 0u);
}

TEST_F(IncidentStoreTest, FileNamesAndValidity) {
  struct {
    const char* attributes;
    const char* name;
  } names[] = {
      {kBegin, "20240131_235959123_2_StopF.xml"},
      {"type=\"a/b\" LaneId=\"1\" timestampStart=\"2024\" timestampEvt=\"20240102030405006\"",
       "20240102_030405006_1_a_b.xml"},
      {"type=\"../../x\" LaneId=\"0\"", "20231114_221320000_0_______x.xml"},
  };
  // In the second row the start stamp 2024 is too short to use, so the event stamp gives the time,
  // and the slash in the type becomes an underscore. The third row has no stamps and falls back on
  // 20231114_221320000, the instant the repair test also finds as its stop time. Its type ../../x
  // turns into six underscores and an x, so it cannot lead out of the folder.
  for (const auto& n : names) {
    Node event = Event(n.attributes);
    std::unique_ptr<Vexo::Incident> incident(Vexo::Incident::FromEvent(event.get(), -1, -1));
    EXPECT_EQ(IncidentManager::FileNameFor(*incident), n.name);
  }
  struct {
    const char* name;
    bool valid;
  } files[] = {{"20240131_235959123_2_StopF.xml", true},
               {"abc.xml", false},
               {"2024013_235959_x.xml", false},
               {"20240131_235959123_2_StopF.txt", false},
               {"20240131-235959123_2_StopF.xml", false}};
  // A valid name has eight digits, an underscore, the time digits and the xml ending; each
  // rejected row breaks one of these.
  for (const auto& f : files) EXPECT_EQ(IncidentManager::IsIncidentFileName(f.name), f.valid) << f.name;
  // Names compare by whole seconds: .123 and .999 of the same second are equal.
  EXPECT_EQ(IncidentManager::CompareIncidentFileNames("20240131_235959123_2_A.xml", "20240131_235959999_2_A.xml"), 0);
  // The older name compares as greater, which sorts the newest first; a name that cannot be read
  // goes behind a valid one.
  EXPECT_GT(IncidentManager::CompareIncidentFileNames("20240131_235958000_2_A.xml", "20240131_235959999_2_A.xml"), 0);
  EXPECT_EQ(IncidentManager::CompareIncidentFileNames("x.xml", "20240131_235959999_2_A.xml"), 1);
}

TEST_F(IncidentStoreTest, FifoKeepsTheNewestFiles) {
  MakeDirs(folder_.c_str());
  // 100 files a minute apart, plus files the store must never touch.
  for (int k = 0; k < 100; ++k) {
    char name[64];
    // One file per minute from 00:00 on, so k = 99 gives 01:39; the five zeros fill up the seconds
    // and milliseconds.
    std::snprintf(name, sizeof name, "20240101_%02d%02d00000_1_StopF.xml", k / 60, k % 60);
    Write(Path(name), "<Incident />");
  }
  Write(Path("abc.xml"), "x");
  MakeDirs((folder_ + "/sub").c_str());
  Write(folder_ + "/sub/20240101_000000000_1_StopF.xml", "<Incident />");
  IncidentManager store;
  LogCapture& capture = SettledLogCapture();
  ASSERT_TRUE(store.Start(folder_.c_str()));
  Node begin = Event(kBegin);
  store.OnIncidentStart(Vexo::Incident::FromEvent(begin.get(), 640, 480));
  // 100 old files and the new one make 101, and a single purge record follows, so the limit before
  // SetFifoSize is 100.
  ASSERT_EQ(capture.WaitFor(1, "Incident").size(), 1u);
  store.SetFifoSize(10);
  Node second = Event(std::string(kBegin).replace(std::string(kBegin).find("LaneId=\"2\""), 10, "LaneId=\"3\""));
  store.OnIncidentStart(Vexo::Incident::FromEvent(second.get(), 640, 480));
  // The second begin again makes 101 files, of which 91 must go to leave 10; with the one purged
  // before, that is 92 records. The oldest goes first, hence the file of 00:00 in the first
  // record.
  std::vector<LogRecord> purged = capture.WaitFor(92, "Incident");
  store.Stop();
  EXPECT_EQ(purged.size(), 92u);
  EXPECT_EQ(purged[0].freeText, "Purged incident file 20240101_000000000_1_StopF.xml from FIFO");
  EXPECT_EQ(purged[0].event.code, 1007);
  std::vector<std::string> left = store.ListIncidentFiles();
  ASSERT_EQ(left.size(), 10u);
  EXPECT_EQ(left[0].substr(0, 8), "20240131");
  EXPECT_TRUE(FileExists(Path("abc.xml").c_str()));
  EXPECT_TRUE(FileExists((folder_ + "/sub/20240101_000000000_1_StopF.xml").c_str()));
}

TEST_F(IncidentStoreTest, StartRepairsOpenFilesAndLeavesClosedOnes) {
  MakeDirs(folder_.c_str());
  const std::string closed = Golden("end.xml");
  Write(Path("20240131_235959123_2_StopF.xml"), closed);
  // An incident without a stop time, as left by a run that ended before the incident did.
  Write(Path("20231114_221000000_1_StopF.xml"),
        "<Incident><IncType>StopF</IncType><EventDateTimeUtc>2023-11-14T22:10:00.000Z</EventDateTimeUtc></Incident>");
  // Cut off in the middle of an element, so it cannot be parsed; the repair must leave it as it
  // is.
  Write(Path("20231114_221100000_1_StopF.xml"), "<Incident><IncType>");
  IncidentManager store;
  ASSERT_TRUE(store.Start(folder_.c_str()));
  // The stop time is the moment of the repair and the duration is counted from the event: 22:10:00
  // to 22:13:20 is 200 seconds.
  const std::string repaired =
      "<Incident><IncType>StopF</IncType><EventDateTimeUtc>2023-11-14T22:10:00.000Z</EventDateTimeUtc>"
      "<StopDateTimeUtc>2023-11-14T22:13:20.000Z</StopDateTimeUtc><DurationSec>200</DurationSec></Incident>";
  // The repair goes on after Start has returned, so the result has to be awaited.
  EXPECT_TRUE(WaitFor([&] { return Read(Path("20231114_221000000_1_StopF.xml")) == repaired; }));
  store.Stop();
  EXPECT_EQ(Read(Path("20240131_235959123_2_StopF.xml")), closed);
  EXPECT_EQ(Read(Path("20231114_221100000_1_StopF.xml")), "<Incident><IncType>");
}

// A stop during the start's repair of many unfinished files ends without finishing it: the files not reached stay
// byte for byte as they were and the next start completes them; what a client was told of meanwhile is written.
TEST_F(IncidentStoreTest, AStopCutsTheStartsRepairShortAndTheNextStartCompletesIt) {
  MakeDirs(folder_.c_str());
  // 64 KiB in each of 90 files is more than 5 MB to read and rewrite, which keeps the repair busy
  // long enough for the stop to come in the middle.
  const std::string image(64 * 1024, 'A');
  std::vector<std::string> names;
  for (int k = 0; k < 90; ++k) {
    char name[64];
    std::snprintf(name, sizeof(name), "20231114_22%02d%02d000_1_StopF.xml", k / 60, k % 60);
    names.push_back(name);
    Write(Path(name), std::string("<Incident><IncType>StopF</IncType><EventDateTimeUtc>2023-11-14T22:") +
                          (k / 60 < 10 ? "0" : "") + std::to_string(k / 60) + ":" + (k % 60 < 10 ? "0" : "") +
                          std::to_string(k % 60) + ".000Z</EventDateTimeUtc><Image>" + image + "</Image></Incident>");
  }
  std::map<std::string, std::string> before;
  for (const std::string& name : names) before[name] = Read(Path(name));
  // Counts the files that already have a stop time; each comparison adds 0 or 1.
  auto completed = [&] {
    size_t count = 0;
    for (const std::string& name : names) count += Read(Path(name)).find("<StopDateTimeUtc>") != std::string::npos;
    return count;
  };
  {
    IncidentManager store;
    ASSERT_TRUE(store.Start(folder_.c_str()));
    // A client's incident told while the repair runs.
    Node begin = Event(kBegin);
    store.OnIncidentStart(Vexo::Incident::FromEvent(begin.get(), 640, 480));
    store.Stop();
    // The one extra file is the client's incident: cutting the repair short must not drop a write
    // that was queued meanwhile.
    EXPECT_EQ(store.ListIncidentFiles().size(), names.size() + 1);
  }
  const size_t reached = completed();
  EXPECT_LT(reached, names.size()) << "the stop waited for the whole repair";
  for (const std::string& name : names) {
    const std::string now = Read(Path(name));
    if (now.find("<StopDateTimeUtc>") == std::string::npos) {
      // A file still without a stop time must equal its first content, so a rewrite broken off
      // halfway would show here.
      EXPECT_EQ(now, before[name]) << name;
    }
  }
  IncidentManager again;
  ASSERT_TRUE(again.Start(folder_.c_str()));
  // Each look reads every file: a few looks a second, for up to a minute (the repair's time under ThreadSanitizer on
  // a loaded machine), leave the repair the processor.
  bool whole = false;
  // The condition stores the result of the latest look in whole before testing it, so the loop
  // ends at the first look that finds all files completed.
  for (int look = 0; look < 300 && !(whole = completed() == names.size()); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(whole);
  again.Stop();
}

TEST_F(IncidentStoreTest, WritesQueuedAtStopReachTheDisk) {
  IncidentManager store;
  ASSERT_TRUE(store.Start(folder_.c_str()));
  for (int lane = 1; lane <= 20; ++lane) {
    // Lanes 11 to 30 give 20 different file names; with one lane, the equal start times would lead
    // to a single name.
    Node begin = Event(std::string(kBegin).replace(std::string(kBegin).find("LaneId=\"2\""), 10,
                                                   "LaneId=\"" + std::to_string(lane + 10) + "\""));
    store.OnIncidentStart(Vexo::Incident::FromEvent(begin.get(), 640, 480));
  }
  store.Stop();
  EXPECT_EQ(store.ListIncidentFiles().size(), 20u);
  // Stopped: the end still completes the record but writes nothing.
  Node end = Event(std::string(kEnd).replace(std::string(kEnd).find("LaneId=\"2\""), 10, "LaneId=\"11\""));
  std::unique_ptr<Vexo::Incident> endRecord(Vexo::Incident::FromEvent(end.get(), 640, 480));
  Node completed(store.OnIncidentStop(*endRecord), DeleteXMLNode);
  EXPECT_NE(completed, nullptr);
  // The file still holds the begin alone, although the caller received the completed record.
  EXPECT_EQ(Read(Path("20240131_235959123_11_StopF.xml")).find("StopDateTimeUtc"), std::string::npos);
}

// A write is queued only while the store runs; a mode other than new file (1) or update (0) writes nothing.
TEST_F(IncidentStoreTest, AWriteIsQueuedOnlyWhileRunningAndOnlyForAKnownMode) {
  Node begin = Event(kBegin);
  std::unique_ptr<Vexo::Incident> record(Vexo::Incident::FromEvent(begin.get(), 640, 480));
  const std::string name = IncidentManager::FileNameFor(*record);
  const struct {
    int mode;
    bool written;
  } cases[] = {{7, false}, {-1, false}, {1, true}};
  // The row that writes has to stay last, because the checks after the loop read the file it
  // leaves behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Clears away what an earlier row may have left, so the listing below shows this row's work
    // alone.
    std::remove(Path(name).c_str());
    IncidentManager store;
    EXPECT_EQ(store.QueueWrite(*record, c.mode), 0);  // not running: nothing queued
    ASSERT_TRUE(store.Start(folder_.c_str()));
    // The return value tells that the write was queued, not that a file results: it is 1 for an
    // unknown mode too, which is then dropped when its turn comes.
    EXPECT_EQ(store.QueueWrite(*record, c.mode), 1);
    store.Stop();
    EXPECT_EQ(store.ListIncidentFiles(), c.written ? std::vector<std::string>{name} : std::vector<std::string>{});
  }
  Node written(ImportXMLNode(Read(Path(name)).c_str()), DeleteXMLNode);
  ASSERT_NE(written, nullptr);
  EXPECT_FALSE(HasStopDateTime(written.get()));
  EXPECT_NE(written->GetChildByName("Base64JPEGImage"), nullptr);
}

// Copies of the started incidents come in order of arrival with the size asked, without preset or image, after
// what the list held; the started incidents stay as they were.
TEST_F(IncidentStoreTest, StartedIncidentsAreCopiedWithAnotherImageSize) {
  // Never started, as the started incidents are kept in memory whether or not the writer runs.
  IncidentManager store;
  Node first = Event(kBegin);
  Node second = Event(std::string(kBegin).replace(std::string(kBegin).find("LaneId=\"2\""), 10, "LaneId=\"5\""));
  store.OnIncidentStart(Vexo::Incident::FromEvent(first.get(), 640, 480));
  store.OnIncidentStart(Vexo::Incident::FromEvent(second.get(), 640, 480));
  std::vector<std::unique_ptr<Vexo::Incident>> copies;
  // Stands for what the list held before; it must stay in front, so the copies begin at index 1.
  copies.push_back(std::make_unique<Vexo::Incident>(160, 120));
  store.CopyStartedIncidents(&copies, 320, 240);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[1]->GetLane(), 2);
  EXPECT_EQ(copies[2]->GetLane(), 5);
  // The image is asked for here, so its absence from the text proves that the copy has none.
  Node copy(copies[1]->ToXml(true), DeleteXMLNode);
  EXPECT_STREQ(copy->XmlToStringRef(),
               "<Incident><IncType>StopF</IncType><LaneId>2</LaneId><IncCategory>Aid</IncCategory>"
               "<StartDateTimeUtc>2024-01-31T23:59:59.123Z</StartDateTimeUtc>"
               "<EventDateTimeUtc>2024-01-31T23:59:59.123Z</EventDateTimeUtc><Width>320</Width><Height>240</Height>"
               "<Line>80</Line><Column>120</Column></Incident>");
  Node started(ImportXMLNode("<List />"), DeleteXMLNode);
  store.AppendStartedIncidents(started.get());
  // The original still has its width of 640, so the copying did not resize it in place.
  EXPECT_NE(std::string(started->XmlToStringRef()).find("<Width>640</Width>"), std::string::npos);
  // A null list is accepted and has no effect.
  store.CopyStartedIncidents(nullptr, 320, 240);
}

TEST(IncidentElement, StopStampAndImageAsAsked) {
  const struct {
    const char* text;
    // What counts is that the element is there: an empty one also marks the incident as stopped,
    // and a null incident counts as not stopped.
    bool stopped;
  } cases[] = {{"<Incident><StopDateTimeUtc>x</StopDateTimeUtc></Incident>", true},
               {"<Incident><StopDateTimeUtc /></Incident>", true},
               {"<Incident><StartDateTimeUtc>x</StartDateTimeUtc></Incident>", false},
               {"<Incident />", false}};
  for (const auto& c : cases) {
    Node incident(ImportXMLNode(c.text), DeleteXMLNode);
    EXPECT_EQ(HasStopDateTime(incident.get()), c.stopped) << c.text;
  }
  EXPECT_FALSE(HasStopDateTime(nullptr));
  for (bool wanted : {true, false}) {
    Node incident(ImportXMLNode("<Incident><IncType>StopF</IncType><Base64JPEGImage>QUJD</Base64JPEGImage></Incident>"),
                  DeleteXMLNode);
    // The image goes only when it is not wanted, and the other children stay in both cases.
    RemoveImageUnlessWanted(incident.get(), wanted);
    EXPECT_EQ(incident->GetChildByName("Base64JPEGImage") != nullptr, wanted);
    EXPECT_NE(incident->GetChildByName("IncType"), nullptr);
  }
  RemoveImageUnlessWanted(nullptr, false);
}

// The incident writer's queue shared by the clients whose requests make incidents, over random begins (a client's
// user alarm asked as the HTTP "startuser" asks it, or the analysis's own incident), ends (by any client) and
// writer steps, on the real IncidentManager carried on the test's thread, the clock a manual one. After every step:
//  - a client's begin is refused exactly when the writes queued for it hold its share (kClientShare), the
//    program's never; the writes queued, in all and per client, are as counted by the model below;
//  - a write of an incident still queued takes the earlier one's place: one write per incident, so the stop has
//    at most one file to write per incident, whatever was asked;
//  - every file on disk holds what was asked of it last among the writes carried out, in the order queued: none
//    before its first write, the begin, then the end;
// and the stop writes every incident told, ended ones with their end.
namespace {
namespace shares {

// Loops over the clients with a share stop before the last index, and code that needs the program
// compares with kClients - 1.
constexpr int kClients = 3;  // the last one is the program itself (the analysis's own incidents)
const char* const kAddresses[kClients] = {"10.0.0.1", "10.0.0.2", ""};

enum class Step { kBegin, kEnd, kWrite };

struct Action {
  Step step = Step::kWrite;
  int client = 0;
  int which = 0;  // kEnd: which started incident (modulo their number)
};

// RapidCheck finds this by argument type and uses it to print the actions of a failing case.
void showValue(const Action& a, std::ostream& os) {
  const char* who = a.client == kClients - 1 ? "the program" : kAddresses[a.client];
  if (a.step == Step::kBegin) os << "begin by " << who;
  if (a.step == Step::kEnd) os << "end #" << a.which << " by " << who;
  if (a.step == Step::kWrite) os << "writer step";
}

rc::Gen<Action> GenAction() {
  return rc::gen::exec([] {
    Action a;
    // Begins are drawn five times in ten and writer steps twice, so the queue tends to grow, as it
    // must to reach a client's share.
    a.step = *rc::gen::weightedElement<Step>({{5, Step::kBegin}, {3, Step::kEnd}, {2, Step::kWrite}});
    // The first client floods: its share's edge comes in most cases.
    a.client = *rc::gen::weightedElement<int>({{4, 0}, {1, 1}, {1, 2}});
    a.which = *rc::gen::inRange(0, 64);
    return a;
  });
}

enum class State { kNone, kBegun, kEnded };

// One entry of the model's queue, which has to match the store's in order and length; the front is
// the next write to be carried out.
struct Queued {
  std::string name;
  int client;  // whose share it counts in
  State state;
};

// Applies each action to the store and to a plain model of it, then compares the two. The model
// has four parts: started_ for incidents that can still end, queue_ for writes not yet carried
// out, written_ for what the files should hold, and told_ for what they must hold after the stop.
class Rig {
 public:
  explicit Rig(const std::string& folder) : folder_(folder) {
    store_.SetFifoSize(1 << 20);  // no purge: every file told stays to be looked at
    // With false, the writes wait for CarryNext on the calling thread, so a case has no timing of
    // its own and can be repeated exactly.
    RC_ASSERT(store_.Start(folder.c_str(), false));
  }

  void Apply(const Action& a) {
    switch (a.step) {
      case Step::kBegin: Begin(a.client); break;
      case Step::kEnd: End(a.client, a.which); break;
      case Step::kWrite: {
        // Returns false when nothing is queued, which must happen exactly when the model's queue
        // is empty too.
        const bool carried = store_.CarryNext();
        RC_ASSERT(carried == !queue_.empty());
        if (carried) {
          written_[queue_.front().name] = queue_.front().state;
          queue_.erase(queue_.begin());
        }
        break;
      }
    }
    Check();
  }

  void StopAndCheck() {
    store_.Stop();
    // Replays the rest of the queue in the model, as Stop has just done on disk. After that the
    // last state told for each incident must be in its file.
    for (const Queued& q : queue_) written_[q.name] = q.state;
    queue_.clear();
    for (const auto& incident : told_) RC_ASSERT(OnDisk(incident.first) == incident.second);
  }

 private:
  static int Count(const std::vector<Queued>& queue, int client) {
    return static_cast<int>(
        std::count_if(queue.begin(), queue.end(), [client](const Queued& q) { return q.client == client; }));
  }

  void Begin(int client) {
    const bool program = client == kClients - 1;
    // The share is asked for before the incident is made: in this test the caller does the
    // refusing, and OnIncidentStart is not called once the share is held. The program's address is
    // the empty one, which is never held back.
    const bool held = store_.ClientShareHeld(kAddresses[client]);
    RC_ASSERT(held == (!program && Count(queue_, client) >= IncidentManager::kClientShare));
    if (held) return;  // the user alarm is refused
    ++serial_;
    char stamp[32];
    // Serial 1 gives 23:50:00.007 and the next one comes 7 ms later; the serial is the lane as
    // well, so two incidents do not share a file name.
    std::snprintf(stamp, sizeof stamp, "20240131235%06d", serial_ * 7 % 1000000);
    const std::string attributes = std::string("type=\"USER\" Event=\"begin\" LaneId=\"") + std::to_string(serial_) +
                                   "\" timestampEvt=\"" + stamp + "\" timestampStart=\"" + stamp + "\"";
    Node event(ImportXMLNode(("<Incident " + attributes + " />").c_str()), DeleteXMLNode);
    std::unique_ptr<Vexo::Incident> incident(Vexo::Incident::FromEvent(event.get(), -1, -1));
    const std::string name = IncidentManager::FileNameFor(*incident);
    {
      // The scope names the client whose share the queued write counts in, and it covers nothing
      // but that call.
      const LogClientScope scope(kAddresses[client]);
      // Ownership passes to the store here, which is why the file name was taken from the incident
      // beforehand.
      store_.OnIncidentStart(incident.release());
    }
    started_.push_back({name, attributes});
    told_[name] = State::kBegun;
    queue_.push_back({name, client, State::kBegun});
  }

  void End(int client, int which) {
    if (started_.empty()) return;
    // Brings the drawn number into range: 10 with three started incidents picks index 1.
    const size_t at = static_cast<size_t>(which) % started_.size();
    std::string attributes = started_[at].second;
    // The rest of the attributes stays as in the begin, so the store recognises the same incident.
    attributes.replace(attributes.find("begin"), 5, "end");
    Node event(ImportXMLNode(("<Incident " + attributes + " timestampEnd=\"20240201000000000\" />").c_str()),
               DeleteXMLNode);
    std::unique_ptr<Vexo::Incident> end(Vexo::Incident::FromEvent(event.get(), -1, -1));
    Node completed(nullptr, DeleteXMLNode);
    {
      const LogClientScope scope(kAddresses[client]);
      completed.reset(store_.OnIncidentStop(*end));
    }
    RC_ASSERT(completed != nullptr);
    const std::string name = started_[at].first;
    started_.erase(started_.begin() + static_cast<long>(at));
    told_[name] = State::kEnded;
    // If the begin is still queued, the end takes over its entry, with its place in the queue and
    // the client it counts for, even when another client asks for the end. Otherwise the end joins
    // at the back and counts for the client that asked.
    auto same = std::find_if(queue_.begin(), queue_.end(), [&name](const Queued& q) { return q.name == name; });
    if (same != queue_.end()) {
      same->state = State::kEnded;
    } else {
      queue_.push_back({name, client, State::kEnded});
    }
  }

  // Reads the state from the file itself: no file means not written yet, a stop time means ended,
  // and anything else means begun.
  State OnDisk(const std::string& name) const {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    if (!in) return State::kNone;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("StopDateTimeUtc") != std::string::npos ? State::kEnded : State::kBegun;
  }

  void Check() {
    RC_ASSERT(store_.QueuedWrites() == queue_.size());
    // The program is left out of the counts per client; its writes are covered by the total above.
    for (int client = 0; client + 1 < kClients; ++client) {
      RC_ASSERT(static_cast<int>(store_.QueuedWritesOf(kAddresses[client])) == Count(queue_, client));
    }
    for (const auto& incident : told_) {
      auto written = written_.find(incident.first);
      // An incident without an entry in written_ must have no file yet, so a write carried out too
      // early fails here as surely as a missing one.
      RC_ASSERT(OnDisk(incident.first) == (written == written_.end() ? State::kNone : written->second));
    }
  }

  std::string folder_;
  IncidentManager store_;
  int serial_ = 0;
  std::vector<std::pair<std::string, std::string>> started_;  // file name, begin attributes
  std::map<std::string, State> told_;     // every incident begun, as last told
  std::map<std::string, State> written_;  // as the writes carried out left it
  std::vector<Queued> queue_;
};

}  // namespace shares
}  // namespace

TEST_F(IncidentStoreTest, OneClientsIncidentsHoldItsShareOfTheWriterAndTheStopWritesEachOnce) {
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  int cases = 0;
  CheckProperty(100, [&] {
    const auto actions = *rc::gen::container<std::vector<shares::Action>>(shares::GenAction());
    // A folder of its own for each case, because the fixture is set up once for the whole property
    // and files of an earlier case would otherwise be found by the store.
    const std::string folder = folder_ + "/case" + std::to_string(++cases);
    shares::Rig rig(folder);
    for (const shares::Action& action : actions) rig.Apply(action);
    rig.StopAndCheck();
  });
}
