/*
 * Checks the functions that build a Par, change its Val and read it back, on nodes in memory with
 * no files or manager. An update reads the input, converts it to the type of the Par and holds it
 * to Min and Max; the outcome against the present Val decides between changed and unchanged. Input
 * that cannot be converted is refused, which leaves Val alone and fills the error text. The typed
 * update functions are held to the same rules as the text one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/ConfigPar.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

using Node = std::unique_ptr<IXML_Node, int (*)(IXML_Node*)>;

// Takes ownership of the node, which is deleted when the returned pointer goes.
Node Par(IXML_Node* par) { return Node(par, DeleteXMLNode); }

// A missing Val gives a text of its own, so it cannot be mistaken for an empty one.
std::string Val(IXML_Node* par) {
  const char* val = par->GetAttributeStringRef("Val");
  return val ? val : "<none>";
}

}  // namespace

TEST(ConfigPar, BuildersWriteTheAttributesInOrder) {
  // Numeric Pars carry Min and Max, written in the same number form as Val, and the other types do
  // not. PossibleVal joins the choices with semicolons.
  struct Case {
    IXML_Node* par;
    const char* text;
  } cases[] = {
      {MakeIntPar("NbOfRetry", 3, 3, 1, 10, 1),
       R"(<Par Var="NbOfRetry" Val="3" Level="1" Default="3" Current="" Type="Int" Min="1" Max="10" />)"},
      {MakeFloatPar("LowFPS_Threshold", 4.0f, 4.0f, 1.0f, 10.0f, 2),
       R"(<Par Var="LowFPS_Threshold" Val="4.000000" Level="2" Default="4.000000" Current="" Type="Float" Min="1.000000" Max="10.000000" />)"},
      {MakeBoolPar("draw_OSD", true, false, 1),
       R"(<Par Var="draw_OSD" Val="yes" Level="1" Default="no" Current="" Type="Bool" />)"},
      {MakeStringPar("KEY", "a&b", "", 1),
       R"(<Par Var="KEY" Val="a&amp;b" Level="1" Default="" Current="" Type="String" />)"},
      {MakeChoiceParFromList("ViewArea", "", "", {}, 1),
       R"(<Par Var="ViewArea" Val="" Level="1" Default="" Current="" Type="String" />)"},
      {MakeChoiceParFromList("ViewArea", "A", "", {"A", "B"}, 1),
       R"(<Par Var="ViewArea" Val="A" Level="1" Default="" Current="" Type="String" PossibleVal="A;B" />)"},
  };
  for (const Case& c : cases) {
    // The row holds a raw pointer; taking it over here frees the node at the end of the pass.
    Node owner = Par(c.par);
    ASSERT_NE(owner, nullptr);
    EXPECT_STREQ(owner->XmlToStringRef(), c.text);
  }
  static const char* const kEmpty[] = {nullptr};
  // An array that holds just its closing null still gives a PossibleVal attribute, while a null
  // array gives none. The list form differs: the first ViewArea row passes an empty list and gets
  // no attribute.
  Node empty = Par(MakeChoicePar("T", "", "", kEmpty, 1));
  EXPECT_STREQ(empty->GetAttributeStringRef("PossibleVal"), "");
  Node none = Par(MakeChoicePar("T", "", "", nullptr, 1));
  EXPECT_EQ(none->GetAttributeStringRef("PossibleVal"), nullptr);
}

// Par type x received type x input: the result and the Val afterwards.
TEST(ConfigPar, ValueRules) {
  // The received type decides how the text is read, and the type of the Par decides how it is
  // stored. An int Par that receives the Float "7.9" drops the fraction and holds 7, and the Bool
  // "yes" makes it 1. A bool Par stores "true" and "1" as yes. A choice is matched without regard
  // to case but kept as sent, so "source" is stored for the listed Source. An unknown received
  // type is refused even by a text Par.
  struct Case {
    const char* par;  // builder: I int 1..1440 holding 5, F float 1..10 holding 4, B bool holding no, S text,
                      // C choice Data;Source holding Data, N int without Min and Max holding 7
    const char* received;
    // May be null, which an int Par refuses like any text that is not a number.
    const char* input;
    int result;
    const char* after;
  } cases[] = {
      {"I", "Int", "2000", kParChanged, "1440"},
      {"I", "Int", "0", kParChanged, "1"},
      {"I", "Int", "5", kParUnchanged, "5"},
      {"I", "Int", "12x", kParRefused, "5"},
      {"I", "Int", "", kParRefused, "5"},
      {"I", "Int", nullptr, kParRefused, "5"},
      {"I", "String", "60", kParChanged, "60"},
      {"I", "String", "abc", kParRefused, "5"},
      {"I", "Float", "7.9", kParChanged, "7"},
      {"I", "Bool", "yes", kParChanged, "1"},
      {"N", "Int", "-50", kParChanged, "-50"},
      {"F", "Float", "0.5", kParChanged, "1.000000"},
      {"F", "Int", "4", kParUnchanged, "4.000000"},
      {"F", "String", "2.5", kParChanged, "2.500000"},
      {"F", "Float", "nan", kParRefused, "4.000000"},
      {"B", "Bool", "YES", kParChanged, "yes"},
      {"B", "Bool", "true", kParChanged, "yes"},
      {"B", "Bool", "no", kParUnchanged, "no"},
      {"B", "Bool", "maybe", kParRefused, "no"},
      {"B", "String", "1", kParChanged, "yes"},
      {"B", "String", "yes", kParChanged, "yes"},
      {"B", "Int", "0", kParUnchanged, "no"},
      {"S", "String", "host.example", kParChanged, "host.example"},
      {"S", "String", "", kParUnchanged, ""},
      {"S", "Int", "12", kParChanged, "12"},
      {"S", "Unknown", "x", kParRefused, ""},
      {"C", "String", "source", kParChanged, "source"},
      {"C", "String", "Other", kParRefused, "Data"},
  };
  for (const Case& c : cases) {
    Node par(nullptr, DeleteXMLNode);
    // A new Par is built for each row, so no row sees a value left by another.
    switch (c.par[0]) {
      case 'I': par = Par(MakeIntPar("v", 5, 5, 1, 1440, 2)); break;
      case 'F': par = Par(MakeFloatPar("v", 4, 4, 1, 10, 2)); break;
      case 'B': par = Par(MakeBoolPar("v", false, false, 2)); break;
      case 'S': par = Par(MakeStringPar("v", "", "", 2)); break;
      case 'C': par = Par(MakeChoiceParFromList("v", "Data", "Data", {"Data", "Source"}, 2)); break;
      default:
        par = Par(MakeIntPar("v", 7, 7, 0, 0, 2));
        // MakeIntPar writes both bounds, so they are taken off again to get a Par without a range.
        // It then accepts -50 as it is.
        par->DeleteAttribute("Min");
        par->DeleteAttribute("Max");
    }
    std::string error;
    // The null input is replaced before it is joined, since a std::string cannot be built from a
    // null pointer.
    SCOPED_TRACE(std::string(c.par) + " " + c.received + " " + (c.input ? c.input : "(null)"));
    EXPECT_EQ(UpdateParFromText(par.get(), c.received, c.input, &error), c.result);
    EXPECT_EQ(Val(par.get()), c.after);
    // The error text is filled exactly when the value is refused.
    EXPECT_EQ(error.empty(), c.result != kParRefused);
  }
}

TEST(ConfigPar, RepeatingAnOutOfRangeValueChangesNothing) {
  Node node = Par(CreateXMLNode("Pars", nullptr));
  node->AddChild(MakeIntPar("statusPeriodSec", 900, 900, 1, 1440, 2));
  EXPECT_EQ(SetParValInt(node.get(), "STATUSPERIODSEC", 2000), 1);
  // The comparison comes after the limit: 2000 is first held to 1440, which is what Val already
  // holds, so nothing changes.
  EXPECT_EQ(SetParValInt(node.get(), "statusPeriodSec", 2000), 0);
  EXPECT_EQ(Val(node->GetChild(0)), "1440");
  // A name that is not found gives 0 and adds no Par, as the count of children after the removal
  // confirms.
  EXPECT_EQ(SetParValInt(node.get(), "missing", 3), 0);
  EXPECT_EQ(RemovePar(node.get(), "StatusPeriodSec"), 1);
  EXPECT_EQ(node->GetNbChilds(), 0);
}

TEST(ConfigPar, ReadersHoldValuesToTheProgramsRange) {
  Node par = Par(MakeIntPar("v", 5000, 0, 0, 0, 2));  // a file's own bounds are ignored
  // The arguments are the fallback, the lowest and the highest value. 5000 is held to 3600, while
  // text that is no number gives the fallback of 900.
  EXPECT_EQ(ReadParInt(par.get(), 900, 1, 3600), 3600);
  par->SetAttribute("Val", "junk");
  EXPECT_EQ(ReadParInt(par.get(), 900, 1, 3600), 900);
  par->SetAttribute("Val", "4");
  // The reader goes by Val and not by the declared type, so a Par built as an int can be read as a
  // float.
  EXPECT_FLOAT_EQ(ReadParFloat(par.get(), 1, 0, 10), 4.0f);
  par->DeleteAttribute("Val");
  // A missing Val gives the fallback too; the bool reader takes none and gives false.
  EXPECT_EQ(ReadParInt(par.get(), 20, 0, 100), 20);
  EXPECT_FALSE(ReadParBool(par.get()));
  EXPECT_EQ(ReadParString(par.get()), "");
}

// Each value form on a given Par follows the rules of the text received in that form.
TEST(ConfigPar, ValuesOfEachFormOnAGivenPar) {
  Node ints = Par(MakeIntPar("v", 5, 5, 1, 1440, 2));
  Node floats = Par(MakeFloatPar("v", 4, 4, 1, 10, 2));
  Node bools = Par(MakeBoolPar("v", false, false, 2));
  Node texts = Par(MakeStringPar("v", "", "", 2));
  // The rows run in order on shared Pars, and later rows count on earlier ones: "int same" and
  // "text into int" expect the 1440 that "int clamped" left.
  const struct {
    const char* what;
    // Wrapped in a function so that the update runs when its row is reached and not while the
    // table is being built.
    std::function<int()> update;
    IXML_Node* par;
    int result;
    const char* after;
  } cases[] = {
      {"int clamped", [&] { return UpdateParInt(ints.get(), 2000); }, ints.get(), kParChanged, "1440"},
      {"int same", [&] { return UpdateParInt(ints.get(), 1440); }, ints.get(), kParUnchanged, "1440"},
      {"float clamped", [&] { return UpdateParFloat(floats.get(), 0.5f); }, floats.get(), kParChanged, "1.000000"},
      {"float", [&] { return UpdateParFloat(floats.get(), 2.5f); }, floats.get(), kParChanged, "2.500000"},
      {"bool", [&] { return UpdateParBool(bools.get(), true); }, bools.get(), kParChanged, "yes"},
      {"bool same", [&] { return UpdateParBool(bools.get(), true); }, bools.get(), kParUnchanged, "yes"},
      {"text", [&] { return UpdateParString(texts.get(), "host.example"); }, texts.get(), kParChanged, "host.example"},
      {"text into int", [&] { return UpdateParString(ints.get(), "abc"); }, ints.get(), kParRefused, "1440"},
      {"int into text", [&] { return UpdateParInt(texts.get(), 12); }, texts.get(), kParChanged, "12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.update(), c.result) << c.what;
    EXPECT_EQ(Val(c.par), c.after) << c.what;
  }
  // A null Par is accepted and counts as unchanged, not as refused.
  EXPECT_EQ(UpdateParInt(nullptr, 1), kParUnchanged);
  EXPECT_EQ(UpdateParString(nullptr, "x"), kParUnchanged);
}
