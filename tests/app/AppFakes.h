// Fakes of the analysis engine and the capture stream that record what the capture loop asks of them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AnalysisEngine.h"
#include "app/CaptureSource.h"
#include "app/PresetDriver.h"

class FakeEngine : public AnalysisEngine {
 public:
  int Create(const AnalysisParams&, Handle* handle) override {
    if (failCreate) {
      *handle = nullptr;
      return -1;
    }
    instances.push_back(std::make_unique<int>(static_cast<int>(instances.size()) + 1));
    *handle = instances.back().get();
    calls.push_back("Create " + Name(*handle));
    return 0;
  }
  void SetPreset(Handle h, const std::string& name, int number) override {
    calls.push_back("SetPreset " + Name(h) + " " + name + " " + std::to_string(number));
  }
  void SetImageInfo(Handle h, const std::string&) override { calls.push_back("SetImageInfo " + Name(h)); }
  void PostCommand(Handle h, const char* text) override { calls.push_back("Post " + Name(h) + " " + text); }
  void ProcessFrame(Handle h, const unsigned char*, const std::string&) override {
    calls.push_back("Frame " + Name(h));
  }
  void CopySettings(Handle from, Handle to) override { calls.push_back("Copy " + Name(from) + " " + Name(to)); }
  void Free(Handle h) override { calls.push_back("Free " + Name(h)); }
  IXML_Node* GetConfigXml(Handle) override { return nullptr; }

  static std::string Name(Handle h) { return h ? "#" + std::to_string(*static_cast<int*>(h)) : "null"; }
  // Calls that start with prefix, in order.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }

  bool failCreate = false;
  std::vector<std::string> calls;
  std::vector<std::unique_ptr<int>> instances;
};

// Gives a frame per call unless the script says null (true) for that call; opens fail while failOpens > 0.
class FakeCapture : public CaptureSource {
 public:
  bool Open(int, int, int) override {
    if (onOpen) onOpen(failOpens == 0);
    ++opens;
    if (failOpens > 0) {
      --failOpens;
      return false;
    }
    open = true;
    return true;
  }
  bool IsOpen() const override { return open; }
  const unsigned char* NextFrame() override {
    if (onFrame) onFrame();
    bool null = false;
    if (!nullScript.empty()) {
      null = nullScript.front();
      nullScript.pop_front();
    }
    return null ? nullptr : frame;
  }
  void ReleaseFrame() override {}
  void Close() override {
    if (open) ++closes;
    open = false;
  }

  unsigned char frame[16] = {};
  std::deque<bool> nullScript;
  int failOpens = 0;
  std::function<void(bool opens)> onOpen;  // at each attempt, told whether it opens
  std::function<void()> onFrame;           // as each frame is asked for, before it is given
  int opens = 0;
  int closes = 0;
  bool open = false;
};

// A preset manager that activates preset 3 "Gate" once when an event is pending.
class FakePresets : public PresetDriver {
 public:
  bool HasPendingEvent() override { return pending; }
  bool ActivateCurrentPreset(std::string* name, int* number) override {
    pending = false;
    *name = "Gate";
    *number = 3;
    current = 3;
    return true;
  }
  void AfterActivation() override { ++afterActivation; }
  std::string CurrentPresetName() override { return current == 3 ? "Gate" : ""; }
  int CurrentPresetNumber() override { return current; }
  void MovementStep(const std::function<std::string()>&) override { ++movementSteps; }

  bool pending = false;
  int current = 0;
  int afterActivation = 0;
  int movementSteps = 0;
};
