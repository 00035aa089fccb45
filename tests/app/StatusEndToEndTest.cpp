// The status answer of the built program on the demo layout, over HTTP ("getstatus") and XML-over-TCP
// ("ReqStatus"): the figures are the machine's (the layout has no "/proc" of its own) and a changed Tag is in the
// next answer of either. What clients reading the configuration in turn cost a status answer is measured by
// bench/status_cost.py on a Release build: under the sanitizers a child process of the program costs seconds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "AppProcess.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::ReadAll;
using app_test::RunToEnd;
using app_test::WaitUntil;

using app_test::kDeviceName;
std::string Head(const std::string& source) { return "<VNX source=\"" + source + "\" dest=\"" + kDeviceName + "\">"; }

// The Tag of that name among the children of list, or null.
IXML_Node* TagNamed(IXML_Node* list, const std::string& name) {
  for (int i = 0; list != nullptr && i < list->GetNbChilds(); ++i) {
    IXML_Node* tag = list->GetChild(i);
    IXML_Node* tagName = tag->GetChildByName("Name");
    const char* text = tagName != nullptr ? tagName->XmlToStringRef() : nullptr;
    if (text != nullptr && std::string(text) == "<Name>" + name + "</Name>") return tag;
  }
  return nullptr;
}

// The text of the named Tag's child ("Value", the first "TriggerValue"), or "" when there is none.
std::string TagText(IXML_Node* list, const std::string& name, const char* child) {
  IXML_Node* tag = TagNamed(list, name);
  if (tag != nullptr && std::string(child) == "TriggerValue") {
    IXML_Node* triggers = tag->GetChildByName("TriggerList");
    IXML_Node* first = triggers != nullptr ? triggers->GetChildByName("TagTrigger") : nullptr;
    tag = first;
  }
  IXML_Node* node = tag != nullptr ? tag->GetChildByName(child) : nullptr;
  char* text = node != nullptr ? node->GetText() : nullptr;
  std::string copy = text != nullptr ? text : "";
  DeleteXMLBuffer(text);
  return copy;
}

class StatusEndToEnd : public app_test::DemoProgramTest {
 protected:
  void Start() {
    StartOnDemo();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil(60, [&] { return !program_->Running() || client_.Connect("127.0.0.1", port_); }));
    ASSERT_TRUE(program_->Running()) << program_->Output();
  }
  // Sends children under source on client and waits for the answer addressed to it whose first child is kind.
  std::unique_ptr<IXML_Node> Ask(VnxClient* client, const std::string& source, const std::string& children,
                                 const char* kind, int seconds = 60) {
    if (!client->Send(Head(source) + children + "</VNX>")) return nullptr;
    return app_test::AwaitVnxMessage(
        *client,
        [&](IXML_Node* m) {
          const char* dest = m->GetAttributeStringRef("dest");
          return dest != nullptr && dest == source && m->GetChildByName(kind) != nullptr;
        },
        seconds);
  }
  // The "Status" of a "ReqStatus" answer (its Tags are its children), null when none came.
  std::unique_ptr<IXML_Node> ReqStatus() {
    std::unique_ptr<IXML_Node> answer = Ask(&client_, "e2e", "<ReqStatus />", "Status");
    if (!answer) return nullptr;
    std::unique_ptr<IXML_Node> status(ImportXMLNode(answer->GetChildByName("Status")->XmlToStringRef()));
    return status;
  }
  // The "TagList" of a "getstatus" answer's body, null when the body is no status.
  std::unique_ptr<IXML_Node> GetStatus() {
    const std::string body = base_ + "/getstatus.body";
    const std::string url = "http://127.0.0.1:" + std::to_string(httpPort_) + "/getstatus";
    if (RunToEnd({"curl", "-s", "--max-time", "20", "-o", body, url}, "", base_ + "/curl.out") != 0) return nullptr;
    std::unique_ptr<IXML_Node> status(ImportXMLNode(ReadAll(body).c_str()));
    IXML_Node* list = status ? status->GetChildByName("TagList") : nullptr;
    return std::unique_ptr<IXML_Node>(list != nullptr ? ImportXMLNode(list->XmlToStringRef()) : nullptr);
  }

  VnxClient client_;
};

// One start: both answers show the machine's RAM use; a threshold set through "SetConfig" is the next answer's
// trigger on either service.
TEST_F(StatusEndToEnd, FiguresAreTheMachinesAndAChangedTagIsInTheNextAnswer) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::unique_ptr<IXML_Node> tags = ReqStatus();
  ASSERT_TRUE(tags) << program_->Output();
  std::unique_ptr<IXML_Node> list = GetStatus();
  ASSERT_TRUE(list) << program_->Output();
  for (IXML_Node* answer : {tags.get(), list.get()}) {
    const std::string ram = TagText(answer, "RAM occupation %", "Value");
    EXPECT_GT(std::atoi(ram.c_str()), 0) << "RAM occupation % = \"" << ram << "\"";
    EXPECT_GE(std::atoi(TagText(answer, "NAND occupation %", "Value").c_str()), 0);
    EXPECT_EQ(TagText(answer, "RAM occupation %", "TriggerValue"), "90");
  }

  // Each threshold set is in the very next answer of the same client, and in the next "getstatus".
  for (const char* threshold : {"77", "78"}) {
    ASSERT_TRUE(client_.Send(Head("e2e") + "<SetConfig><Config><Pars Module=\"triggers\"><Par Var=\"RAM_Occupation\" "
                             "Type=\"Int\" Val=\"" + threshold + "\" /></Pars></Config></SetConfig></VNX>"));
    tags = ReqStatus();
    ASSERT_TRUE(tags) << program_->Output();
    EXPECT_EQ(TagText(tags.get(), "RAM occupation %", "TriggerValue"), threshold);
    list = GetStatus();
    ASSERT_TRUE(list) << program_->Output();
    EXPECT_EQ(TagText(list.get(), "RAM occupation %", "TriggerValue"), threshold);
  }

  EXPECT_TRUE(program_->Running());
}

}  // namespace
