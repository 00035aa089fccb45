// Name resolution of the libcurl sender: a host name is asked of the resolver (here a small DNS responder on
// 127.0.0.1 that the test installs as the only name server) and the request goes to the address of its A
// records; other record types are skipped; an unknown name fails the post without a transfer; an IP literal
// asks nothing.
#include <resolv.h>

#include <gtest/gtest.h>

#include <string>

#include "DnsResponder.h"
#include "PushEndpointSupport.h"
#include "TempRoot.h"
#include "datapush/CurlHTTPS.h"

namespace {

class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dns_.Ready());
    ASSERT_TRUE(dns_.AskOnlyThis());
  }
  // Back to the system's configuration for whatever runs next on this thread.
  void TearDown() override { res_init(); }

  bool Post(const std::string& host, std::string* error) {
    CurlHTTPS curl;
    curl.SetupCloudPush(host, endpoint_.Port(), "d", "apikey", "k", false, nullptr, 0, "");
    const bool delivered = curl.Post("{ }") == PushOutcome::kDelivered;
    *error = curl.GetErrorText();
    return delivered;
  }

  TempRoot root_;
  DnsResponder dns_;
  PushEndpoint endpoint_{root_.Path() + "/requests.jsonl"};
};

}  // namespace

TEST_F(Resolve, NamesGoToTheAddressOfTheirARecord) {
  for (const std::string host : {"localhost", "push.test"}) {
    SCOPED_TRACE(host);
    const size_t before = endpoint_.Requests().size();
    std::string error;
    EXPECT_TRUE(Post(host, &error)) << error;
    ASSERT_EQ(endpoint_.Requests().size(), before + 1);
    EXPECT_NE(endpoint_.Requests().back().find(host + ":" + std::to_string(endpoint_.Port())), std::string::npos)
        << endpoint_.Requests().back();
  }
  EXPECT_EQ(dns_.Queries(), 2);
}

TEST_F(Resolve, AnUnknownNameFailsWithoutATransferAndALiteralAsksNothing) {
  std::string error;
  EXPECT_FALSE(Post("missing.test", &error));
  EXPECT_EQ(error, "Could not resolve hostname 'missing.test'");
  EXPECT_TRUE(endpoint_.Requests().empty());
  const int asked = dns_.Queries();
  EXPECT_GE(asked, 1);
  EXPECT_TRUE(Post("127.0.0.1", &error)) << error;
  EXPECT_EQ(endpoint_.Requests().size(), 1u);
  EXPECT_EQ(dns_.Queries(), asked);
}
