/*
 * Checks an XML element tree: writing it to text, parsing text into it, and looking up and editing
 * its attributes and children. Text goes in through StringToXml, which reports the characters
 * consumed, or through ImportXMLNode, which yields a new tree or null; it comes back out through
 * XmlToString or XmlToStringRef. The round-trip test joins both halves and requires that awkward
 * texts survive writing and reading. Ownership runs through the tests: a parent owns the children
 * added to it, returned copies must be freed, and the Ref getters lend memory that the node keeps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/IXML_Node.h"

namespace {

// Lets unique_ptr release a tree through DeleteXMLNode, the counterpart of CreateXMLNode and
// ImportXMLNode.
struct NodeDeleter {
  void operator()(IXML_Node* node) const { DeleteXMLNode(node); }
};
using NodePtr = std::unique_ptr<IXML_Node, NodeDeleter>;

// Takes a text handed out by the tree and frees it.
std::string Take(char* text) {
  // A visible marker keeps a missing text apart from an empty one in comparisons, and avoids
  // building a string from a null pointer.
  if (text == nullptr) return "<null>";
  std::string copy(text);
  DeleteXMLBuffer(text);
  return copy;
}

std::string Write(IXML_Node* node) { return Take(node->XmlToString()); }

// A refused text gives an empty pointer, so callers check for null before they use the result.
NodePtr Import(const std::string& text) { return NodePtr(ImportXMLNode(text.c_str())); }

// Each level adds 3 characters for the opening tag and 4 for the closing one, so the text is 7 *
// depth long.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// An input and what the tree makes of it.
struct TextCase {
  const char* input;
  const char* expected;
};

// Compares two trees element by element (names, texts, attributes as written).
void ExpectSameTree(IXML_Node* expected, IXML_Node* actual, const std::string& path = "") {
  // A fatal assertion leaves just this call, so a null node is never dereferenced while the caller
  // goes on with the next child. The child count is asserted for the same reason, before the loop
  // indexes both trees.
  ASSERT_NE(actual, nullptr) << path;
  std::string here = path + "/" + Take(expected->GetName());
  EXPECT_EQ(Take(expected->GetName()), Take(actual->GetName())) << here;
  EXPECT_EQ(Take(expected->GetText()), Take(actual->GetText())) << here;
  ASSERT_EQ(expected->GetNbChilds(), actual->GetNbChilds()) << here;
  for (int i = 0; i < expected->GetNbChilds(); ++i) ExpectSameTree(expected->GetChild(i), actual->GetChild(i), here);
}

}  // namespace

// ---- writing ----

TEST(IXML_NodeWrite, FormsOfElements) {
  struct Case {
    const char* what;
    std::function<NodePtr()> build;
    const char* expected;
  };
  // Each case builds a fresh tree and states its exact serialised form. A null text gives the
  // short self-closing form, while an empty text at creation gives an opening and a closing tag.
  const Case cases[] = {
      {"no text", [] { return NodePtr(CreateXMLNode("A", nullptr)); }, "<A />"},
      {"empty text", [] { return NodePtr(CreateXMLNode("A", "")); }, "<A></A>"},
      {"int attribute",
       [] {
         NodePtr n(CreateXMLNode("A", nullptr));
         n->SetAttribute("n", 1);
         return n;
       },
       "<A n=\"1\" />"},
      {"float attribute",
       [] {
         // Floats are written with six decimals, so 1.5 becomes 1.500000.
         NodePtr n(CreateXMLNode("A", nullptr));
         n->SetAttribute("f", 1.5f);
         return n;
       },
       "<A f=\"1.500000\" />"},
      {"null value stored as empty text",
       [] {
         // A null value creates the attribute s with an empty value and empties the existing t.
         // Setting it as T finds t regardless of case and keeps the spelling first used.
         NodePtr n(CreateXMLNode("A", nullptr));
         EXPECT_EQ(n->SetAttribute("s", static_cast<const char*>(nullptr)), 1);
         n->SetAttribute("t", "before");
         EXPECT_EQ(n->SetAttribute("T", static_cast<const char*>(nullptr)), 1);
         return n;
       },
       "<A s=\"\" t=\"\" />"},
      {"markup escaped",
       [] {
         // The apostrophe stays as it is because values are written between double quotes, where
         // it cannot end the value.
         NodePtr n(CreateXMLNode("A", "a<b>&\"c'"));
         n->SetAttribute("v", "<&\">'");
         return n;
       },
       "<A v=\"&lt;&amp;&quot;&gt;'\">a&lt;b&gt;&amp;&quot;c'</A>"},
      {"white space the reader would drop",
       [] {
         // The reader drops leading blanks and breaks text at tabs and line feeds, so these go out
         // as numeric references. The trailing blank survives reading and is written plainly. In
         // the attribute value the leading blank also stays plain, and here only the line feed is
         // turned into a reference.
         NodePtr n(CreateXMLNode("A", " x\ty\r\nz "));
         n->SetAttribute("v", " a\nb");
         return n;
       },
       "<A v=\" a&#10;b\">&#32;x&#9;y&#13;&#10;z </A>"},
      {"children in order, text first",
       [] {
         NodePtr n(CreateXMLNode("R", "t"));
         n->AddChild(CreateXMLNode("C1", nullptr));
         // The raw pointer is handed to the parent by AddChild, which then owns it, so nothing
         // here frees c2.
         IXML_Node* c2 = CreateXMLNode("C2", "u");
         c2->SetAttribute("k", "v");
         n->AddChild(c2);
         return n;
       },
       "<R>t<C1 /><C2 k=\"v\">u</C2></R>"},
  };
  for (const Case& c : cases) {
    NodePtr node = c.build();
    ASSERT_NE(node, nullptr) << c.what;
    EXPECT_EQ(Write(node.get()), c.expected) << c.what;
    EXPECT_STREQ(node->XmlToStringRef(), c.expected) << c.what;
  }
}

TEST(IXML_NodeWrite, RefBufferIsReusedAndFollowsChanges) {
  NodePtr node(CreateXMLNode("Status", nullptr));
  node->SetAttribute("value", "a long value that sizes the buffer");
  const char* first = node->XmlToStringRef();
  ASSERT_NE(first, nullptr);
  node->SetAttribute("value", "short");
  const char* second = node->XmlToStringRef();
  // Equal pointers mean that the second call overwrote the text of the first. A caller must
  // therefore use or copy the result before it serialises the node again.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "<Status value=\"short\" />");
  // This text may need a larger buffer, so from here on only the newly returned pointer is used,
  // not first or second.
  node->SetText("grown well beyond the first serialisation of this element");
  EXPECT_STREQ(node->XmlToStringRef(),
               "<Status value=\"short\">grown well beyond the first serialisation of this element</Status>");
}

// ---- reading ----

TEST(IXML_NodeRead, CharactersConsumed) {
  struct Case {
    const char* text;
    int consumed;
  };
  // The count includes leading white space and stops right after the element: two blanks plus 7
  // characters give 9, and "and more" is not counted. Zero means failure. Closing names must match
  // in case, unlike lookups; values need double quotes directly after the equals sign; and a bare
  // closing bracket inside text is refused.
  const Case cases[] = {
      {"<A/>", 4},
      {"<A />", 5},
      {"  <A></A>", 9},
      {"<A/>and more", 4},
      {"<A>x</A><B/>", 8},
      {"\r\n<A b=\"1\" c=\"2\"/>", 18},
      {"< A >x</ A >", 12},
      // failures
      {"", 0},
      {"   ", 0},
      {"A", 0},
      {"<A", 0},
      {"<A ", 0},
      {"<A/", 0},
      {"<A/x>", 0},
      {"<A b='1'/>", 0},
      {"<A b=1/>", 0},
      {"<A b= \"1\"/>", 0},
      {"<A b/>", 0},
      {"<A b=\"1/>", 0},
      {"<A>x</a>", 0},
      {"<A>x</AB>", 0},
      {"<A></B>", 0},
      {"<A>x>y</A>", 0},
      {"<A>>", 0},
      {"<A>text", 0},
      {"<A><B></B>", 0},
      {"<A><B></A>", 0},
      {"<A><B/>", 0},
      {"<A></A", 0},
  };
  for (const Case& c : cases) {
    IXML_Node node;
    EXPECT_EQ(node.StringToXml(c.text), c.consumed) << "'" << c.text << "'";
  }
}

TEST(IXML_NodeRead, AttributesAreTakenAsWritten) {
  IXML_Node node;
  ASSERT_GT(node.StringToXml("<A b =\"x\" b=\"1\" b=\"2\" v=\"a/b=c>d\"/>"), 0);
  EXPECT_STREQ(node.GetAttributeStringRef("b "), "x");  // the blank belongs to the name
  EXPECT_EQ(node.GetAttributeInt("B"), 1);              // first match of the duplicates
  EXPECT_STREQ(node.GetAttributeStringRef("V"), "a/b=c>d");
  EXPECT_EQ(node.SetAttribute("B", 3), 1);
  // The new value points into the old one, two characters in, so it must be copied before the old
  // storage is released or overwritten. "a/b=c>d" becomes "b=c>d".
  EXPECT_EQ(node.SetAttribute("v", node.GetAttributeStringRef("v") + 2), 1);  // a value from itself
  // Only the first b changes to 3; the duplicate keeps 2. The bracket that was read as written
  // inside the value goes out escaped.
  EXPECT_EQ(Write(&node), "<A b =\"x\" b=\"3\" b=\"2\" v=\"b=c&gt;d\" />");
}

TEST(IXML_NodeRead, TextKeepsTheLastRun) {
  // Line feeds, tabs and child elements split the text into runs, and the last run that is not
  // blank wins. Leading blanks of a run are dropped and trailing ones kept. A carriage return
  // before the line feed stays in the run, and an element holding nothing but white space has no
  // text.
  const TextCase cases[] = {
      {"<A>first\nsecond</A>", "second"},
      {"<A>line\r\n</A>", "line\r"},
      {"<A>  lead and trail  </A>", "lead and trail  "},
      {"<A>a\tb</A>", "b"},
      {"<A>before<B/>after</A>", "after"},
      {"<A>\n  <B/>\n</A>", "<null>"},
  };
  for (const TextCase& c : cases) {
    IXML_Node node;
    ASSERT_GT(node.StringToXml(c.input), 0) << c.input;
    EXPECT_EQ(Take(node.GetText()), c.expected) << c.input;
  }
}

TEST(IXML_NodeRead, EntitiesAndReferencesDecoded) {
  // Decoding happens once, so the result of an escaped ampersand is not decoded again. References
  // stay as written when they name no usable character: 0 would end a C string, D800 is half of a
  // surrogate pair, 1114112 is one past the last Unicode code point, and 99999999999 does not fit
  // 32 bits.
  const TextCase cases[] = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#65;&#x42;&#X43;&#0000068;", "ABCD"},
      {"&#xE9;&#8364;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"&amp;amp;", "&amp;"},
      // not references: kept as they stand, as older writers left them
      {"a & b", "a & b"},
      {"&bogus;&amp", "&bogus;&amp"},
      {"&#;&#x;&#12a;&#0;&#xD800;&#1114112;&#99999999999;", "&#;&#x;&#12a;&#0;&#xD800;&#1114112;&#99999999999;"},
      {"tail&", "tail&"},
      {"&#65", "&#65"},
  };
  for (const TextCase& c : cases) {
    // The same input serves as value and as text, which shows that both places decode alike.
    std::string text = std::string("<A v=\"") + c.input + "\">" + c.input + "</A>";
    IXML_Node node;
    ASSERT_GT(node.StringToXml(text.c_str()), 0) << text;
    EXPECT_EQ(Take(node.GetText()), c.expected) << text;
    EXPECT_STREQ(node.GetAttributeStringRef("v"), c.expected) << text;
  }
}

TEST(IXML_NodeRead, FailureLeavesTheNodeEmpty) {
  IXML_Node node("Old", "content");
  node.SetAttribute("a", 1);
  // The missing end of C is noticed after A, x and B have been read. Neither the old content nor
  // this partial result may remain in the node.
  EXPECT_EQ(node.StringToXml("<A x=\"1\"><B>kept?</B><C>"), 0);
  EXPECT_EQ(node.GetNameRef(), nullptr);
  EXPECT_EQ(node.GetNbChilds(), 0);
  EXPECT_EQ(node.GetAttributeStringRef("x"), nullptr);
  EXPECT_EQ(node.GetText(), nullptr);
}

TEST(IXML_NodeRead, ReplacesEarlierContent) {
  IXML_Node node("Old", "content");
  node.SetAttribute("a", 1);
  node.AddChild(CreateXMLNode("Child", nullptr));
  // Name, text, attribute and child of the old element must all be gone after a successful parse,
  // not merged with the new one.
  ASSERT_EQ(node.StringToXml("<New/>"), 6);
  EXPECT_EQ(Write(&node), "<New />");
}

TEST(IXML_NodeRead, NestingDepthIsBounded) {
  IXML_Node node;
  // kMaxDepth itself is still allowed: the whole text of 7 * kMaxDepth characters is consumed. One
  // level more makes the entire parse fail.
  EXPECT_EQ(node.StringToXml(Nested(IXML_Node::kMaxDepth).c_str()), static_cast<int>(Nested(IXML_Node::kMaxDepth).size()));
  EXPECT_EQ(node.StringToXml(Nested(IXML_Node::kMaxDepth + 1).c_str()), 0);
  // Hostile depth never reaches the stack's limit.
  std::string deep(200000, '<');
  EXPECT_EQ(node.StringToXml(deep.c_str()), 0);
  EXPECT_EQ(node.StringToXml(Nested(100000).c_str()), 0);
}

TEST(IXML_NodeRead, ParseConstructor) {
  // The FromText tag selects parsing, because a plain string argument to the constructor is taken
  // as the element's name. Null text gives an empty node.
  IXML_Node parsed(IXML_Node::FromText{}, "<A b=\"2\"><C/></A>");
  EXPECT_EQ(parsed.GetAttributeInt("b"), 2);
  EXPECT_EQ(parsed.GetNbChilds(), 1);
  IXML_Node empty(IXML_Node::FromText{}, nullptr);
  EXPECT_EQ(empty.GetNameRef(), nullptr);
}

TEST(IXML_NodeRead, ConfigurationFileWithLineBreaks) {
  // Binary mode hands the carriage returns to the parser unchanged; a text mode that translates
  // line ends would hide what is tested here.
  std::ifstream file(std::string(CURBWARDEN_FIXTURES) + "/xml/pars-crlf.xml", std::ios::binary);
  ASSERT_TRUE(file.good());
  std::stringstream content;
  content << file.rdbuf();
  NodePtr root = Import(content.str());
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetNameRef(), "Pars");
  EXPECT_STREQ(root->GetAttributeStringRef("module"), "stream");
  ASSERT_EQ(root->GetNbChilds(), 3);
  IXML_Node* par = root->GetChild(1);
  EXPECT_STREQ(par->GetAttributeStringRef("Var"), "statusPeriodSec");
  EXPECT_EQ(par->GetAttributeInt("val"), 900);
  EXPECT_FLOAT_EQ(root->GetChild(2)->GetAttributeFloat("Val"), 4.5f);
  EXPECT_EQ(Take(root->GetChild(2)->GetText()), "Low frame-rate threshold & limit");
}

// ---- parsing whole documents ----

TEST(ImportXMLNode, NullForAnythingButOneElement) {
  // ImportXMLNode is stricter than StringToXml, which accepts an element followed by other text
  // and reports where it stopped. Here anything except white space after the single root makes the
  // whole import fail.
  const char* refused[] = {
      "",
      "  \n ",
      "<VNX source=\"a\"><Req/>",                    // truncated
      "<VNX source=\"a\"><Req/></VNX>garbage",       // trailing text
      "<VNX/><VNX/>",                                 // two roots
      "<VNX source=\"a\"><Req></Req></VNX>\n<",       // trailing markup
      "<?xml version=\"1.0\"?><VNX/>",                // declarations are not read
      "<VNX source=\"a\" dest=\"b\"><Req x=\"1\"></VNX>",
  };
  EXPECT_EQ(ImportXMLNode(nullptr), nullptr);
  for (const char* text : refused) EXPECT_EQ(ImportXMLNode(text), nullptr) << "'" << text << "'";
}

TEST(ImportXMLNode, TrailingWhiteSpaceIsAccepted) {
  NodePtr node = Import("\n<VNX source=\"a\"><Req/></VNX>\r\n\t \n");
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->GetChild(0)->GetNameRef(), "Req");
}

TEST(ImportXMLNode, EveryPrefixOfAMessageIsRefused) {
  const std::string message =
      "<VNX source=\"client\" dest=\"\"><SetConfig><Pars Module=\"stream\"><Par Var=\"draw_OSD\" "
      "Val=\"1\"/></Pars></SetConfig></VNX>";
  // The complete message must be accepted first, otherwise the refusals below would prove nothing
  // about the cut.
  ASSERT_NE(Import(message), nullptr);
  // The lengths run from 0 to one less than the full size, so the last prefix lacks just the final
  // bracket.
  for (size_t length = 0; length < message.size(); ++length) {
    EXPECT_EQ(Import(message.substr(0, length)), nullptr) << length;
  }
}

TEST(CXml, RoundTripOfHostileTexts) {
  const std::vector<std::string> texts = {
      "plain",
      "<VNX source=\"x\">&amp;</VNX>",
      "a & b < c > d \" e ' f",
      "  leading blanks",
      "trailing blanks  ",
      "lines\nand\ttabs\r\n",
      "&#65; &lt; stays literal",
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
      "\x01\x02\x7F",
      " ",
      "\n",
  };
  // Root is followed by a chain of 11 nested Items, one for each text. Each text is stored both as
  // element text and as an attribute, since the two are escaped by different rules.
  NodePtr root(CreateXMLNode("Root", nullptr));
  IXML_Node* parent = root.get();
  for (const std::string& text : texts) {
    IXML_Node* child = CreateXMLNode("Item", text.c_str());
    child->SetAttribute("value", text.c_str());
    child->SetAttribute("n", -42);
    // From here the tree owns child; parent is just a borrowed pointer to the deepest element so
    // far.
    parent->AddChild(child);
    parent = child;  // nest each text one level deeper
  }
  std::string written = Write(root.get());
  NodePtr read = Import(written);
  ASSERT_NE(read, nullptr) << written;
  ExpectSameTree(root.get(), read.get());
  IXML_Node* node = read.get();
  // Walks down the chain in the order it was built, so each level is compared with the original
  // string and not merely with the other tree.
  for (const std::string& text : texts) {
    node = node->GetChild(0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Take(node->GetAttributeString("VALUE")), text);
    EXPECT_EQ(node->GetAttributeInt("n"), -42);
  }
  // Writing the parsed tree again must give the same characters, so repeated loading and saving
  // does not alter the text.
  EXPECT_EQ(Write(read.get()), written);
}

TEST(CXml, CreateAndDeleteAcceptNull) {
  // Without a name the node stays empty and the given text is not stored. The two delete functions
  // report success for null, so cleanup code needs no check of its own.
  NodePtr empty(CreateXMLNode(nullptr, "ignored"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetNameRef(), nullptr);
  EXPECT_EQ(empty->GetText(), nullptr);
  EXPECT_EQ(DeleteXMLNode(nullptr), 1);
  EXPECT_EQ(DeleteXMLBuffer(nullptr), 1);
}

// ---- lookups and edits ----

TEST(IXML_NodeLookup, NamesIgnoreCaseAndTakeTheFirstMatch) {
  NodePtr root = Import("<Config><Lane id=\"1\"/><LANE id=\"2\"/><Zone id=\"3\"/></Config>");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetChildByName("lane")->GetAttributeInt("ID"), 1);
  EXPECT_EQ(root->GetChildByName("ZONE")->GetAttributeInt("Id"), 3);
  EXPECT_EQ(root->GetChildByName("Lan"), nullptr);
  EXPECT_EQ(root->GetChildByName(nullptr), nullptr);
  // Deletion by name follows the same rule as lookup: "LANE" removes the first match, written Lane
  // with id 1, although a later child has that exact spelling. A partial name such as "Lan"
  // matches nothing.
  EXPECT_EQ(root->DeleteChild("LANE"), 1);
  EXPECT_EQ(root->GetChildByName("lane")->GetAttributeInt("id"), 2);
}

TEST(IXML_NodeLookup, MissingAttributesReadAsZeroOrNull) {
  NodePtr node(CreateXMLNode("A", nullptr));
  // A missing number reads as 0, the same as a stored "0". Callers that must tell the two apart
  // can use the string getters, which return null.
  EXPECT_EQ(node->GetAttributeInt("missing"), 0);
  EXPECT_EQ(node->GetAttributeFloat("missing"), 0.0f);
  EXPECT_EQ(node->GetAttributeString("missing"), nullptr);
  EXPECT_EQ(node->GetAttributeStringRef("missing"), nullptr);
  EXPECT_EQ(node->GetAttributeInt(nullptr), 0);
  EXPECT_EQ(node->SetAttribute(nullptr, "v"), 0);
  EXPECT_EQ(node->DeleteAttribute(nullptr), 0);
}

TEST(IXML_NodeLookup, NumbersReadFromAttributeTexts) {
  struct Case {
    const char* value;
    int asInt;
    float asFloat;
  };
  // Leading white space and a sign are accepted, and reading stops at the first character that
  // does not fit: "2.75" as an integer is 2. Integers out of range stop at the limits of int. The
  // lowest one is written as -2147483647 - 1 because 2147483648 is no int literal.
  const Case cases[] = {
      {"12abc", 12, 12.0f},       {"  -7", -7, -7.0f},         {"abc", 0, 0.0f},
      {"", 0, 0.0f},              {"2.75", 2, 2.75f},          {"+3", 3, 3.0f},
      {"99999999999", 2147483647, 99999999999.0f},             {"-99999999999", -2147483647 - 1, -99999999999.0f},
  };
  for (const Case& c : cases) {
    IXML_Node node("A");
    node.SetAttribute("v", c.value);
    EXPECT_EQ(node.GetAttributeInt("v"), c.asInt) << c.value;
    EXPECT_FLOAT_EQ(node.GetAttributeFloat("v"), c.asFloat) << c.value;
  }
  IXML_Node node("A");
  // 1e300 is far above the largest float, about 3.4e38, so the result is infinity and not some
  // clamped number.
  node.SetAttribute("v", "1e300");
  EXPECT_TRUE(std::isinf(node.GetAttributeFloat("v")));
}

TEST(IXML_NodeEdit, IndexesOutsideTheListsAreRefused) {
  NodePtr node = Import("<A a=\"1\" b=\"2\"><C/><D/></A>");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetChild(2), nullptr);
  EXPECT_EQ(node->GetChild(-1), nullptr);
  EXPECT_EQ(node->DeleteChild(2), 0);
  EXPECT_EQ(node->DeleteChild(-1), 0);
  EXPECT_EQ(node->DeleteAttribute(2), 0);
  EXPECT_EQ(node->DeleteAttribute(-1), 0);
  // Removing index 0 leaves b, and removing child 1 takes D and leaves C.
  EXPECT_EQ(node->DeleteAttribute(0), 1);
  EXPECT_EQ(node->DeleteChild(1), 1);
  EXPECT_EQ(Write(node.get()), "<A b=\"2\"><C /></A>");
}

TEST(IXML_NodeEdit, ChildrenByNodeAndUnlinking) {
  NodePtr list(CreateXMLNode("TagList", nullptr));
  IXML_Node* first = CreateXMLNode("Tag", "1");
  IXML_Node* second = CreateXMLNode("Tag", "2");
  // It has the same element name as the children, so the checks below show that nodes are matched
  // by identity and not by name.
  IXML_Node stranger("Tag");
  EXPECT_EQ(list->AddChild(nullptr), 0);
  // A node that contained itself would make a cycle, which no recursive write or delete could
  // finish.
  EXPECT_EQ(list->AddChild(list.get()), 0);
  ASSERT_EQ(list->AddChild(first), 1);
  ASSERT_EQ(list->AddChild(second), 1);
  EXPECT_EQ(list->HasChild(second), 1);
  EXPECT_EQ(list->HasChild(&stranger), 0);
  EXPECT_EQ(list->DeleteChild(&stranger), 0);
  EXPECT_EQ(list->DeleteChild(first), 1);
  EXPECT_EQ(list->HasChild(first), 0);
  // Tags owned by another structure are unlinked before the list goes.
  list->RemoveChilds();
  EXPECT_EQ(list->GetNbChilds(), 0);
  // RemoveChilds only unlinks, so second is still intact, and the test now has to free it itself.
  EXPECT_EQ(Write(second), "<Tag>2</Tag>");
  DeleteXMLNode(second);
}

TEST(IXML_NodeEdit, TextAndNameChanges) {
  NodePtr node = Import("<A>t</A>");
  ASSERT_NE(node, nullptr);
  // Setting an empty text removes the text and gives the short form, unlike an empty text passed
  // at creation. Null also clears the text but returns 0, so a result of 0 does not mean that
  // nothing changed.
  EXPECT_EQ(node->SetText(""), 1);
  EXPECT_EQ(Write(node.get()), "<A />");
  EXPECT_EQ(node->SetText("a longer text"), 1);
  EXPECT_EQ(node->SetText("short"), 1);
  EXPECT_EQ(Take(node->GetText()), "short");
  EXPECT_EQ(node->SetText(nullptr), 0);
  EXPECT_EQ(node->GetText(), nullptr);
  EXPECT_EQ(node->SetName(nullptr), 0);
  EXPECT_EQ(node->SetName("B"), 1);
  // The argument is the node's own name buffer, so it must not be freed before it has been copied.
  EXPECT_EQ(node->SetName(node->GetNameRef()), 1);
  EXPECT_EQ(Write(node.get()), "<B />");
}

TEST(IXML_Attribute, ValuesAndNumbers) {
  IXML_Attribute number("n", 5);
  EXPECT_STREQ(number.GetValue(), "5");
  // An attribute refuses null and keeps its value, while the constructor turns null into an empty
  // string. IXML_Node::SetAttribute with null differs again: it empties an existing value.
  EXPECT_EQ(number.SetValue(static_cast<const char*>(nullptr)), 0);
  EXPECT_STREQ(number.GetValue(), "5");
  EXPECT_EQ(number.SetValue(0.25f), 1);
  EXPECT_STREQ(number.GetValue(), "0.250000");
  EXPECT_FLOAT_EQ(number.GetValueFloat(), 0.25f);
  EXPECT_EQ(number.SetValue("100%"), 1);
  EXPECT_EQ(number.GetValueInt(), 100);
  IXML_Attribute empty("e", static_cast<const char*>(nullptr));
  EXPECT_STREQ(empty.GetValue(), "");
  IXML_Attribute none;
  EXPECT_EQ(none.GetName(), nullptr);
  EXPECT_EQ(none.GetValueInt(), 0);
}
