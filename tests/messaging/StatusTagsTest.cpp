/*
 * Checks the XML of status Tags by building them with the Create functions, changing them in place
 * and comparing their text with expected strings. The expected text is put together from a shared
 * opening element and a helper that writes one trigger, so element order and spelling count as
 * well as values. The last test takes another path: it installs the builders as hooks, lets alarm
 * sources raise updates through an EventManager, and reads the Tag that a listener receives. There
 * the install has to come before the first value is set, and the hooks are reset at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/EventManager.h"
#include "core/IAlarmSource.h"
#include "core/StatusTagHooks.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/StatusTags.h"

namespace {

// Frees the node through DeleteXMLNode when the owning pointer goes out of scope, also when an
// assertion ends the test early.
struct NodeDeleter {
  void operator()(IXML_Node* node) const { DeleteXMLNode(node); }
};
using Node = std::unique_ptr<IXML_Node, NodeDeleter>;

// A null node becomes the text "(null)", so a builder that returns nothing shows up as a mismatch
// instead of a crash.
std::string Xml(IXML_Node* node) { return node ? node->XmlToStringRef() : "(null)"; }

const std::string kOpen =
    "<Tag xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";

// The type is passed without its xsd: prefix, and v goes in unescaped, so pass only text that
// needs no XML escaping. Triggers of category 0 have a shorter form and are spelled out in the
// tests.
std::string Trigger(const std::string& cat, const std::string& op, const std::string& type, const std::string& v) {
  return "<TagTrigger><TriggerCat>" + cat + "</TriggerCat><TriggerOperator>" + op +
         "</TriggerOperator><TriggerValue xsi:type=\"xsd:" + type + "\">" + v + "</TriggerValue></TagTrigger>";
}

}  // namespace

TEST(StatusTags, IntTagAsXml) {
  Node tag(CreateIntTag("CPU Load %", 12, 1, 2, 80));
  EXPECT_EQ(Xml(tag.get()), kOpen +
                                "<Name>CPU Load %</Name><DataType>Int</DataType>"
                                "<Value xsi:type=\"xsd:int\">12</Value><Category>NA</Category><TriggerList>" +
                                Trigger("WARNING", "GREATERTHAN", "int", "80") + "</TriggerList></Tag>");
  SetTagIntValue(tag.get(), -7);
  EXPECT_NE(Xml(tag.get()).find("<Value xsi:type=\"xsd:int\">-7</Value>"), std::string::npos);
}

TEST(StatusTags, ValueFormsOfEachKind) {
  const struct {
    // Raw pointers: the table owns nothing, and the loop below hands each node to a Node that
    // frees it.
    IXML_Node* tag;
    const char* dataType;
    const char* value;
  } cases[] = {
      {CreateFloatTag("f", 4.0f, 1, 1, 27.46f), "<DataType>Float</DataType>",
       "<Value xsi:type=\"xsd:float\">4.0</Value>"},
      {CreateBoolTag("b", true, 1, 1, false), "<DataType>Boolean</DataType>",
       "<Value xsi:type=\"xsd:boolean\">true</Value>"},
      {CreateStringTag("s", "OK", 1, 7, "OK"), "<DataType>String</DataType>",
       "<Value xsi:type=\"xsd:string\">OK</Value>"},
      {CreateBase64Tag("i", "QUJD"), "<DataType>base64Binary</DataType>",
       "<Value xsi:type=\"xsd:base64Binary\">QUJD</Value>"},
  };
  for (const auto& c : cases) {
    Node owner(c.tag);
    std::string xml = Xml(c.tag);
    EXPECT_NE(xml.find(c.dataType), std::string::npos) << xml;
    EXPECT_NE(xml.find(c.value), std::string::npos) << xml;
  }
  // Floats are written with one decimal, thresholds included: 27.46 becomes 27.5, and the value
  // 0.04 set below becomes 0.0.
  Node f(CreateFloatTag("f", 4.0f, 1, 1, 27.46f));
  EXPECT_NE(Xml(f.get()).find(Trigger("WARNING", "EQUAL", "float", "27.5")), std::string::npos);
  SetTagFloatValue(f.get(), 0.04f);
  EXPECT_NE(Xml(f.get()).find(">0.0</Value>"), std::string::npos);
  Node b(CreateBoolTag("b", true, 2, 7, false));
  EXPECT_NE(Xml(b.get()).find(Trigger("ERROR", "DIFFERENT", "boolean", "false")), std::string::npos);
  // Setting an int on a Boolean Tag keeps the xsd:boolean type but writes the digit 0, where the
  // builder wrote a word.
  SetTagIntValue(b.get(), 0);
  EXPECT_NE(Xml(b.get()).find("<Value xsi:type=\"xsd:boolean\">0</Value>"), std::string::npos);
}

TEST(StatusTags, TriggerCategoryAndOperatorNames) {
  // Category 0 means no trigger: operator 2 and threshold 80 are dropped and only the NA category
  // remains. The empty name gives a self-closed element.
  Node noCategory(CreateIntTag("", 1, 0, 2, 80));
  EXPECT_EQ(Xml(noCategory.get()), kOpen +
                                       "<Name /><DataType>Int</DataType><Value xsi:type=\"xsd:int\">1</Value>"
                                       "<Category>NA</Category><TriggerList><TagTrigger><TriggerCat>NA</TriggerCat>"
                                       "</TagTrigger></TriggerList></Tag>");
  // Category 4 is also written as NA, but unlike category 0 it keeps its operator and value
  // elements.
  Node unknownCategory(CreateIntTag("x", 1, 4, 0, 5));
  EXPECT_NE(Xml(unknownCategory.get()).find(Trigger("NA", "NA", "int", "5")), std::string::npos);
  Node communication(CreateIntTag("x", 1, 3, 8, 5));
  EXPECT_NE(Xml(communication.get()).find(Trigger("COMMUNICATION", "NA", "int", "5")), std::string::npos);
  const char* const operators[] = {
      "NA", "EQUAL", "GREATERTHAN", "LESSTHAN", "GREATERTHANEQUAL", "LESSTHANEQUAL", "CONTAIN", "DIFFERENT", "NA"};
  // Runs one past the named operators 1 to 7 at both ends; 0 and 8 both give NA.
  for (int op = 0; op <= 8; ++op) EXPECT_STREQ(TriggerOperatorName(op), operators[op]);
  Node noTrigger(CreateStringTagNoTrigger("ActivePtzPreset", "Gate"));
  EXPECT_NE(
      Xml(noTrigger.get()).find("<TriggerList><TagTrigger><TriggerCat>NA</TriggerCat></TagTrigger></TriggerList>"),
      std::string::npos);
}

TEST(StatusTags, AddedTriggersFollowInOrder) {
  Node tag(CreateStringTag("PtzStatus", "OK", 1, 7, "OK"));
  AddTagTriggerString(tag.get(), 2, 1, "OutOfPreset");
  // A trigger of category 0 loses its operator and its 9, yet still takes its place between its
  // neighbours.
  AddTagTriggerInt(tag.get(), 0, 3, 9);
  AddTagTriggerBool(tag.get(), 3, 1, true);
  std::string xml = Xml(tag.get());
  EXPECT_NE(xml.find("<TriggerList>" + Trigger("WARNING", "DIFFERENT", "string", "OK") +
                     Trigger("ERROR", "EQUAL", "string", "OutOfPreset") +
                     "<TagTrigger><TriggerCat>NA</TriggerCat></TagTrigger>" +
                     Trigger("COMMUNICATION", "EQUAL", "boolean", "true") + "</TriggerList>"),
            std::string::npos)
      << xml;

  // A Tag without a TriggerList gets one.
  tag->DeleteChild("TriggerList");
  AddTagTriggerString(tag.get(), 1, 7, "OK");
  EXPECT_NE(Xml(tag.get()).find("<TriggerList>" + Trigger("WARNING", "DIFFERENT", "string", "OK") + "</TriggerList>"),
            std::string::npos);
}

TEST(StatusTags, UpdateFirstTriggerDropsAndRecreatesOperatorAndValue) {
  Node tag(CreateIntTag("n", 1, 2, 2, 10));
  // Category 0 strips the operator and value from the existing trigger, so the next update has to
  // create both again, in the order the comparison expects.
  UpdateTagTriggerInt(tag.get(), 0, 2, 10);
  EXPECT_NE(Xml(tag.get()).find("<TriggerList><TagTrigger><TriggerCat>NA</TriggerCat></TagTrigger></TriggerList>"),
            std::string::npos);
  UpdateTagTriggerInt(tag.get(), 1, 3, 20);
  EXPECT_NE(Xml(tag.get()).find("<TriggerList>" + Trigger("WARNING", "LESSTHAN", "int", "20") + "</TriggerList>"),
            std::string::npos);
}

// The alarm sources of the core build their Tags with these builders once they are installed.
TEST(StatusTags, AlarmSourceTagsAreBuiltByTheseBuilders) {
  InstallStatusTagBuilders();
  EventManager events;
  struct Keep : StatusUpdateEventListener {
    std::string xml;
    // Keeps the text rather than the node, so the checks don't depend on how long the node lives
    // after the call. Each update overwrites the last.
    void OnStatusUpdate(const std::vector<IXML_Node*>& tags) override { xml = tags[0]->XmlToStringRef(); }
    void OnSendNotification(const char*, IXML_Node*, int) override {}
  } keep;
  events.AddListener(&keep);
  IAlarmSource source(&events, "CPU Load %");
  source.AddIntRule(1, 2, 80);
  source.AddIntRule(2, 2, 95);
  // 97 is above both thresholds, 80 and 95; the Tag lists both rules in the order they were added.
  source.SetIntValue(97);
  EXPECT_EQ(keep.xml, kOpen +
                          "<Name>CPU Load %</Name><DataType>Int</DataType>"
                          "<Value xsi:type=\"xsd:int\">97</Value><Category>NA</Category><TriggerList>" +
                          Trigger("WARNING", "GREATERTHAN", "int", "80") +
                          Trigger("ERROR", "GREATERTHAN", "int", "95") + "</TriggerList></Tag>");
  IAlarmSource preset(&events, "PtzStatus");
  preset.AddStringRule(1, 7, "OK");
  preset.SetStringValue("OutOfPreset");
  EXPECT_NE(keep.xml.find("<Value xsi:type=\"xsd:string\">OutOfPreset</Value>"), std::string::npos);
  // Clears the hooks so that the install doesn't carry over into later tests. The checks above are
  // EXPECTs, so a mismatch there still reaches this line.
  RegisterStatusTagBuilders(nullptr);
}
