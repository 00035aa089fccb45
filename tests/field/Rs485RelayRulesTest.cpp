/*
 * Feeds texts to Rs485RelayRules and checks what would go out: ToBus says by its result whether a
 * text goes to the bus and leaves the form to send in out, while ToService returns the text for
 * the service. The rules object remembers earlier texts, such as the last zones and the last
 * overlay, so the calls inside a test form a sequence and cannot be reordered. The relay's threads
 * and sockets play no part here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "field/RelayCompression.h"
#include "field/Rs485RelayRules.h"
#include "foundation/IXML_Node.h"

namespace {

std::string Outputs(const char* state, const char* error, const char* fspresence) {
  return std::string("<VNX source=\"CAM\"><Outputs><Zones state=\"") + state + "\" error=\"" + error +
         "\" fspresence=\"" + fspresence + "\"/></Outputs></VNX>";
}

// The current length serves as the tag number, and since it grows with every pass no two tag names
// are equal. The loop ends at 1480 characters or more and the closing tags come on top.
std::string LongText(const char* kind) {
  std::string text = std::string("<VNX source=\"CAM\"><") + kind + ">";
  while (text.size() < 1480) text += "<Tag Name=\"T" + std::to_string(text.size()) + "\" Value=\"1\"/>";
  return text + "</" + kind + "></VNX>";
}

TEST(Rs485RelayRules, RepeatedOutputsAreThinned) {
  Rs485RelayRules rules;
  std::string out;
  EXPECT_TRUE(rules.ToBus(Outputs("01", "00", "0"), &out));  // fspresence noted
  EXPECT_TRUE(rules.ToBus(Outputs("01", "00", "0"), &out));  // then state and error
  int sent = 0;
  // These are repeats one to nineteen, all held back; the call after the check is the twentieth
  // and passes. The count then starts again, so the one after that is held back.
  for (int i = 1; i < 20; ++i) sent += rules.ToBus(Outputs("01", "00", "0"), &out) ? 1 : 0;
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(rules.ToBus(Outputs("01", "00", "0"), &out));  // the twentieth identical one
  EXPECT_FALSE(rules.ToBus(Outputs("01", "00", "0"), &out));
  EXPECT_TRUE(rules.ToBus(Outputs("01", "00", "1"), &out));  // a changed fspresence goes at once
  EXPECT_EQ(out, Outputs("01", "00", "1"));
  EXPECT_TRUE(rules.ToBus(Outputs("11", "00", "1"), &out));
  EXPECT_TRUE(rules.ToBus("<VNX><Outputs/></VNX>", &out));   // no zones after zones: sent once
  EXPECT_FALSE(rules.ToBus("<VNX><Outputs/></VNX>", &out));
  EXPECT_FALSE(rules.ToBus("<VNX/>", &out));                  // no child: dropped
  EXPECT_FALSE(rules.ToBus("not xml", &out));
}

TEST(Rs485RelayRules, OverlaysGoAsDifferences) {
  Rs485RelayRules rules;
  const std::string overlay =
      "<VNX source=\"CAM\" dest=\"SUP\"><LiveOSD timestamp=\"5\"><Line x=\"1\"/><Text v=\"a\"/></LiveOSD></VNX>";
  std::string out;
  ASSERT_TRUE(rules.ToBus(overlay, &out));
  EXPECT_EQ(out, overlay);
  EXPECT_TRUE(rules.HasOverlayBase());
  // The same overlay again is sent as a difference against the stored base, inside an element that
  // keeps dest and timestamp.
  ASSERT_TRUE(rules.ToBus(overlay, &out));
  std::unique_ptr<IXML_Node> diff(new IXML_Node(IXML_Node::FromText{}, out.c_str()));
  ASSERT_NE(diff->GetChild(0), nullptr);
  EXPECT_STREQ(diff->GetAttributeStringRef("dest"), "SUP");
  EXPECT_STREQ(diff->GetChild(0)->GetAttributeStringRef("timestamp"), "5");
  const std::string content = InnerElementText(overlay);
  EXPECT_EQ(content, "<Line x=\"1\"/><Text v=\"a\"/>");
  // Nothing changed, so the difference is a single run that keeps the whole content: two elements
  // of 13 characters each give "26S".
  EXPECT_EQ(std::string(diff->GetChild(0)->GetAttributeStringRef("diff")), std::to_string(content.size()) + "S");
  // A "Mask" drops the base: the next overlay goes whole again.
  ASSERT_TRUE(rules.ToBus("<VNX><Mask/></VNX>", &out));
  EXPECT_FALSE(rules.HasOverlayBase());
  ASSERT_TRUE(rules.ToBus(overlay, &out));
  EXPECT_EQ(out, overlay);
  // An empty overlay drops it too and goes unchanged.
  ASSERT_TRUE(rules.ToBus("<VNX><LiveOSD timestamp=\"6\"/></VNX>", &out));
  EXPECT_FALSE(rules.HasOverlayBase());
}

TEST(Rs485RelayRules, LongTextsCrossCompressedExceptImages) {
  Rs485RelayRules rules;
  const std::string status = LongText("Status");
  std::string out;
  ASSERT_TRUE(rules.ToBus(status, &out));
  std::unique_ptr<IXML_Node> packed(new IXML_Node(IXML_Node::FromText{}, out.c_str()));
  ASSERT_STREQ(packed->GetNameRef(), "VNX2");
  std::string expanded;
  // GetText hands over an array that the caller must release with delete[].
  char* text = packed->GetText();
  ASSERT_TRUE(GunzipBase64Text(text, &expanded));
  delete[] text;
  EXPECT_EQ(expanded, status);
  // The far end expands it again.
  EXPECT_EQ(rules.ToService(out), status);

  // As long as the status text above, so its length alone would have it compressed; the element
  // kind keeps it as it is.
  const std::string image = LongText("CurImage");
  ASSERT_TRUE(rules.ToBus(image, &out));
  EXPECT_EQ(out, image);
}

TEST(Rs485RelayRules, StartLiveReachesTheServiceInLowQuality) {
  Rs485RelayRules rules;
  std::string text = rules.ToService("<VNX source=\"SUP\"><StartLive Quality=\"HIGH\"/></VNX>");
  std::unique_ptr<IXML_Node> message(new IXML_Node(IXML_Node::FromText{}, text.c_str()));
  ASSERT_NE(message->GetChild(0), nullptr);
  EXPECT_STREQ(message->GetChild(0)->GetAttributeStringRef("Quality"), "LOW");
  EXPECT_STREQ(message->GetChild(0)->GetAttributeStringRef("from"), "rs485");
  EXPECT_EQ(rules.ToService("<VNX><Status/></VNX>"), "<VNX><Status/></VNX>");
  // A VNX2 text that cannot be expanded is handed on unchanged instead of being lost.
  EXPECT_EQ(rules.ToService("<VNX2>not base64 gzip</VNX2>"), "<VNX2>not base64 gzip</VNX2>");
}

}  // namespace
