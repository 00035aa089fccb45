/*
 * Runs the event manager through a real Platform and compares, as text, what the platform
 * recorded. The fixture starts and stops the platform around each test and clears the static key
 * table at both ends, since keys set by one test would otherwise show up in the next. A test sets
 * its keys first, then declares, sends frames and undeclares, and the order of the records is part
 * of the check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempRoot.h"
#include "camera/VuEventSender.h"
#include "camera/VuroEventManager.h"
#include "vuro/Platform.h"

namespace {

class VuEventSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTable();
    vuro::PlatformConfig config;
    config.controlFifo = false;
    platform_ = std::make_unique<vuro::Platform>(config, false);
    ASSERT_TRUE(platform_->Start());
  }
  void TearDown() override {
    platform_->Stop();
    ResetTable();
  }
  static void ResetTable() {
    for (const char* key : {"PTZPreset", "LaneId", "StartDateTimeUTC"}) {
      VuroEventManager::SetKeyEnabled(key, false);
      VuroEventManager::SetKeyType(key, "Data");
    }
  }
  // "kind text" of every recorded declaration, event and undeclaration.
  std::vector<std::string> Records() {
    std::vector<std::string> out;
    for (const vuro::EventRecord& record : platform_->Events().Records()) {
      if (record.kind == "declare" || record.kind == "send" || record.kind == "undeclare")
        out.push_back(record.kind + " " + record.keys.Describe());
    }
    return out;
  }

  TempRoot root_;
  std::unique_ptr<vuro::Platform> platform_;
};

const std::string kTopics =
    "topic0@tns1:string=RuleEngine topic1@tnsvuro:string=curbwarden topic2@tnsvuro:string=ParkingViolation ";

TEST_F(VuEventSenderTest, DeclarationsAndStateChangesReachThePlatformWithTypesNamespacesAndMarks) {
  VuroEventManager::SetKeyEnabled("PTZPreset", true);
  VuroEventManager::SetKeyEnabled("LaneId", true);
  VuroEventManager::SetKeyType("LaneId", "Source");
  std::unique_ptr<VuEventSender> sender = VuEventSender::Create();
  ASSERT_NE(sender, nullptr);
  VuroEventManager manager("curbwarden", sender.get());
  manager.DeclareEvents();
  const std::string longPreset(40, 'g');
  // Six frames make two sends: the leading zeros match the declared false, the first 1 sends true,
  // its repeats send nothing, and the last 0 sends false.
  for (int active : {0, 0, 1, 1, 1, 0}) manager.SendEvent("ParkingViolation", active, 7, "", longPreset.c_str());
  manager.Redeclare();
  manager.UndeclareAll();

  const std::string declared = kTopics + "active@tnsvuro:bool=false!data PTZPreset:string=\"\"!data LaneId:int=-1!source";
  // The 40 letters given arrive cut to 31.
  const std::string optional = "PTZPreset:string=" + std::string(31, 'g') + "!data LaneId:int=7!source";
  // Redeclare records an undeclare, then a declare with the starting values again: LaneId is -1,
  // not the 7 last sent. An undeclare carries no keys, so its text ends at the space.
  EXPECT_EQ(Records(), (std::vector<std::string>{
                           "declare " + declared,
                           "send " + kTopics + "active@tnsvuro:bool=true!data " + optional,
                           "send " + kTopics + "active@tnsvuro:bool=false!data " + optional,
                           "undeclare ",
                           "declare " + declared,
                           "undeclare ",
                       }));
}

}  // namespace
