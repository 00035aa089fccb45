/*
 * Drives the event manager with a sender that stores its calls, then checks the stored key lists
 * as text. A declaration hands the sender a key list and gets an id back; later frames are
 * compared with the last active state, and a change goes out under that id. Which optional keys a
 * list carries comes from a static table shared by all managers, so the fixture resets it around
 * each test. The last tests check the mark codes and the key values of a single declaration
 * directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/VuroEventManager.h"

namespace {

// Records what would reach the platform's event service.
class RecordingSender : public PlatformEventSender {
 public:
  // Ids count up from 1, so lastId is the id of the newest declaration and a test can tell which
  // one an event was sent under.
  bool Declare(const char*, const std::vector<PlatformEventKey>& keys, unsigned* id) override {
    declared.push_back(keys);
    *id = ++lastId;
    return true;
  }
  void Undeclare(unsigned id) override { undeclared.push_back(id); }
  void Send(unsigned id, const std::vector<PlatformEventKey>& keys) override {
    sentIds.push_back(id);
    sent.push_back(keys);
  }

  unsigned lastId = 0;
  std::vector<std::vector<PlatformEventKey>> declared;
  std::vector<unsigned> undeclared;
  std::vector<unsigned> sentIds;
  std::vector<std::vector<PlatformEventKey>> sent;
};

std::string Describe(const std::vector<PlatformEventKey>& keys) {
  std::string out;
  for (const PlatformEventKey& k : keys) {
    out += k.key + "=" + k.value + (k.mark == 2 ? "(source)" : "") + ";";
  }
  return out;
}

const std::string kTopics = "topic0=RuleEngine;topic1=curbwarden;topic2=ParkingViolation;";

class VuroEventManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetTable(); }
  void TearDown() override { ResetTable(); }
  static void ResetTable() {
    for (const char* key : {"PTZPreset", "LaneId", "StartDateTimeUTC"}) {
      VuroEventManager::SetKeyEnabled(key, false);
      VuroEventManager::SetKeyType(key, "Data");
    }
  }
  void Frame(int active, int lane, const char* start, const char* preset) {
    manager_.SendEvent("ParkingViolation", active, lane, start, preset);
  }

  RecordingSender sender_;
  // Declared after sender_, whose address it takes, so the sender is built first and destroyed
  // last.
  VuroEventManager manager_{"curbwarden", &sender_};
};

}  // namespace

TEST_F(VuroEventManagerTest, SendsOnlyWhenActiveChanges) {
  manager_.DeclareEvents();
  ASSERT_EQ(sender_.declared.size(), 1u);
  EXPECT_EQ(Describe(sender_.declared[0]), kTopics + "active=0;");
  // Declaring leaves the state at 0, so leading inactive frames are no change.
  Frame(0, -1, "", "");
  Frame(0, -1, "", "");
  EXPECT_TRUE(sender_.sent.empty());
  Frame(1, 2, "2024-01-31T23:59:59.123Z", "Gate");
  // A new lane, start or preset sends nothing by itself while active stays 1.
  Frame(1, 3, "2024-01-31T23:59:59.999Z", "Other");
  Frame(0, -1, "", "");
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(Describe(sender_.sent[0]), kTopics + "active=1;");  // all optional keys disabled: none carried
  EXPECT_EQ(Describe(sender_.sent[1]), kTopics + "active=0;");
  EXPECT_EQ(sender_.sentIds[0], sender_.lastId);
}

TEST_F(VuroEventManagerTest, EnabledKeysFollowTheLastActiveEvent) {
  VuroEventManager::SetKeyEnabled("PTZPreset", true);
  VuroEventManager::SetKeyEnabled("LaneId", true);
  VuroEventManager::SetKeyEnabled("StartDateTimeUTC", true);
  VuroEventManager::SetKeyType("LaneId", "source");
  manager_.DeclareEvents();
  // Before the first active frame the text keys are empty and the lane is -1.
  EXPECT_EQ(Describe(sender_.declared[0]), kTopics + "active=0;PTZPreset=;LaneId=-1(source);StartDateTimeUTC=;");
  // 40 characters, longer than the 31 that an event carries.
  const std::string longPreset(40, 'p');
  Frame(1, 4, "2024-01-31T23:59:59.123Z", longPreset.c_str());
  Frame(0, -1, "", "");
  ASSERT_EQ(sender_.sent.size(), 2u);
  const std::string keys =
      "PTZPreset=" + std::string(31, 'p') + ";LaneId=4(source);StartDateTimeUTC=2024-01-31T23:59:59.123Z;";
  EXPECT_EQ(Describe(sender_.sent[0]), kTopics + "active=1;" + keys);
  EXPECT_EQ(Describe(sender_.sent[1]), kTopics + "active=0;" + keys);  // inactive keeps the last values
}

TEST_F(VuroEventManagerTest, KeyTableAccessors) {
  EXPECT_FALSE(VuroEventManager::GetKeyEnabled("LaneId"));
  VuroEventManager::SetKeyEnabled("LaneId", true);
  VuroEventManager::SetKeyEnabled("laneid", false);  // names are exact
  // A name that is not in the table is ignored, not added.
  VuroEventManager::SetKeyEnabled("Unknown", true);
  EXPECT_TRUE(VuroEventManager::GetKeyEnabled("LaneId"));
  EXPECT_FALSE(VuroEventManager::GetKeyEnabled("Unknown"));
  // Type names match in any case and read back in one spelling.
  VuroEventManager::SetKeyType("PTZPreset", "SOURCE");
  EXPECT_STREQ(VuroEventManager::GetKeyType("PTZPreset"), "Source");
  VuroEventManager::SetKeyType("PTZPreset", "DATA");
  EXPECT_STREQ(VuroEventManager::GetKeyType("PTZPreset"), "Data");
  // An unknown type name leaves the earlier type in place.
  VuroEventManager::SetKeyType("PTZPreset", "Other");
  EXPECT_STREQ(VuroEventManager::GetKeyType("PTZPreset"), "Data");
  EXPECT_EQ(VuroEventManager::GetKeyType("Unknown"), nullptr);
  EXPECT_EQ(VuroEventManager::EventKeyTypeName(3), nullptr);
}

TEST_F(VuroEventManagerTest, RedeclareSendsAStillActiveAlarmAgain) {
  manager_.DeclareEvents();
  Frame(1, 1, "", "");
  // Redeclaring withdraws id 1, declares under id 2 and forgets the last state, so the same active
  // frame counts as a change again.
  manager_.Redeclare();
  EXPECT_EQ(sender_.undeclared, (std::vector<unsigned>{1}));
  Frame(1, 1, "", "");
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(sender_.sentIds[1], 2u);
}

TEST_F(VuroEventManagerTest, UndeclaredEventOrMissingPlatformSendsNothing) {
  Frame(1, 1, "", "");  // not declared yet
  EXPECT_TRUE(sender_.sent.empty());
  // With no sender the calls must simply return; nothing is asserted on them, so this part would
  // fail only by crashing.
  VuroEventManager alone("curbwarden", nullptr);
  alone.DeclareEvents();
  alone.SendEvent("ParkingViolation", 1, 1, "", "");
  alone.SendEvent("Other", 1, 1, nullptr, nullptr);
}

TEST(EventKeyTypes, MarkTextToCode) {
  // The whole word must match, in any case; the other texts, null included, give code 0.
  const struct {
    const char* text;
    int code;
  } cases[] = {{"Data", 1}, {"data", 1}, {"SOURCE", 2}, {"Source", 2}, {"Sources", 0}, {"", 0}, {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(VuroEventManager::EventKeyTypeCode(c.text), c.code) << (c.text ? c.text : "(null)");
}

// A key's value made for a row is carried by the event whatever the table says, until it is removed; made twice
// it stays the one value.
TEST(EventDeclarationKeys, AValueMadeForARowIsCarriedUntilRemoved) {
  EventDeclaration declaration("ParkingViolation");
  const auto carried = [&declaration] {
    std::vector<std::string> names;
    for (const PlatformEventKey& key : declaration.Keys("curbwarden")) names.push_back(key.key);
    return names;
  };
  const std::vector<std::string> fixed = {"topic0", "topic1", "topic2", "active"};
  ASSERT_EQ(carried(), fixed);
  // The index depends on the table's order, so the name is asserted before the row is used.
  const EventKeyDef* lane = &EventKeyTable[1];
  ASSERT_STREQ(lane->name, "LaneId");
  IMetadataValue* value = declaration.CreateValue(lane);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(declaration.CreateValue(lane), value);
  EXPECT_EQ(declaration.FindValue("LaneId"), value);
  EXPECT_NE(declaration.CreateValue(&EventKeyTable[0]), nullptr);  // a string row
  // Keys come in table order, not in the order made: LaneId was made first but follows PTZPreset.
  EXPECT_EQ(carried(), (std::vector<std::string>{"topic0", "topic1", "topic2", "active", "PTZPreset", "LaneId"}));
  EXPECT_TRUE(declaration.RemoveKeyFromSet("LaneId"));
  // Removal reports whether there was a value to remove, so a second try and an unknown name both
  // give false.
  EXPECT_FALSE(declaration.RemoveKeyFromSet("LaneId"));
  EXPECT_FALSE(declaration.RemoveKeyFromSet("Unknown"));
  EXPECT_EQ(declaration.FindValue("LaneId"), nullptr);
  EXPECT_EQ(carried(), (std::vector<std::string>{"topic0", "topic1", "topic2", "active", "PTZPreset"}));
  // A row of a type the declaration cannot make gives null, as does a null row.
  const EventKeyDef unknownType = {"Other", nullptr, 7, 0, 1, 0};
  EXPECT_EQ(declaration.CreateValue(&unknownType), nullptr);
  EXPECT_EQ(declaration.CreateValue(nullptr), nullptr);
}
