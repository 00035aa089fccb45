// The built program on the demo layout and XML-over-TCP clients whose requests and answers could go astray: clients
// whose names begin one another each get their own answers and every broadcast, whichever connected first, and the
// answers of a gone client reach no client whose name begins its own; a client that asks and closes at once
// without reading its answers (the kernel then resets the connection) still has its configuration change applied,
// and the connection still ends at once; so has one whose unread answers stopped the program's sending to it.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AppProcess.h"
#include "ProcessHoldings.h"
#include "ProgramProbe.h"
#include "foundation/IXML_Node.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::kDeviceName;
using app_test::WaitUntil;

std::string Head(const std::string& source) { return "<VNX source=\"" + source + "\" dest=\"" + kDeviceName + "\">"; }

std::string Dest(IXML_Node* message) {
  const char* dest = message->GetAttributeStringRef("dest");
  return dest != nullptr ? dest : "";
}

class XmlTcpDeliveryEndToEnd : public app_test::DemoProgramTest {
 protected:
  void Start() {
    StartOnDemo();
    if (HasFatalFailure()) return;
    VnxClient probe;
    ASSERT_TRUE(WaitUntil(60, [&] { return !program_->Running() || probe.Connect("127.0.0.1", port_); }));
    ASSERT_TRUE(program_->Running()) << program_->Output();
  }
  // The next message to client with that "dest" ("" for a broadcast) whose first child is kind; every message with
  // another client's "dest" seen meanwhile goes to strays.
  bool Await(VnxClient* client, const std::string& name, const std::string& dest, const char* kind,
             std::vector<std::string>* strays, int seconds = 30) {
    return app_test::AwaitVnxMessage(
               *client,
               [&](IXML_Node* m) {
                 const std::string to = Dest(m);
                 if (!to.empty() && to != name) strays->push_back(to);
                 IXML_Node* first = m->GetChild(0);
                 return to == dest && first != nullptr && std::string(first->GetNameRef()) == kind;
               },
               seconds) != nullptr;
  }
};

// "CAM1" and "CAM10", in either order of connecting: each gets its own answers only, and both get the broadcast
// announcing a newcomer. Then a client named "CAM10" asks and leaves while "CAM1" is connected: its answers reach
// nobody, and its nameless request after them is answered to everybody.
TEST_F(XmlTcpDeliveryEndToEnd, ANameThatBeginsAnotherIsAClientOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::vector<std::pair<std::string, std::string>> orders = {{"CAM1", "CAM10"}, {"CAM10", "CAM1"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.first + " connects first");
    const std::string names[2] = {order.first, order.second};
    VnxClient clients[2];
    std::vector<std::string> strays[2];
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(clients[k].Connect("127.0.0.1", port_));
      ASSERT_TRUE(clients[k].Send(Head(names[k]) + "<ReqInfo /></VNX>"));
      ASSERT_TRUE(Await(&clients[k], names[k], names[k], "Info", &strays[k])) << names[k] << "\n" << LogText();
    }
    // Both ask before either answer is read: each answer follows its own name, not the client that sent last.
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(clients[k].Send(Head(names[k]) + "<ReqState /></VNX>"));
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(Await(&clients[k], names[k], names[k], "State", &strays[k])) << names[k];
    VnxClient newcomer;
    ASSERT_TRUE(newcomer.Connect("127.0.0.1", port_));
    for (int k = 0; k < 2; ++k) {
      EXPECT_TRUE(Await(&clients[k], names[k], "", "State", &strays[k])) << names[k] << " missed the broadcast";
      EXPECT_TRUE(strays[k].empty()) << names[k] << " got an answer to " << strays[k].front();
    }
  }

  VnxClient live;
  std::vector<std::string> strays;
  ASSERT_TRUE(live.Connect("127.0.0.1", port_));
  ASSERT_TRUE(live.Send(Head("CAM1") + "<ReqInfo /></VNX>"));
  ASSERT_TRUE(Await(&live, "CAM1", "CAM1", "Info", &strays));
  VnxClient gone;
  ASSERT_TRUE(gone.Connect("127.0.0.1", port_));
  ASSERT_TRUE(gone.Send(Head("CAM10") + "<GetConfig /><GetConfig /><ReqState /><ReqInfo /></VNX>"));
  ASSERT_TRUE(gone.Send("<VNX dest=\"" + kDeviceName + "\"><ReqLegalNoticeLocation /></VNX>"));
  gone.Close();
  EXPECT_TRUE(Await(&live, "CAM1", "", "LegalNoticeLocation", &strays, 60)) << LogText();
  EXPECT_TRUE(strays.empty()) << "CAM1 got an answer to " << strays.front();
  EXPECT_TRUE(program_->Running());
}

// Twenty times, each on a fresh connection: a client sends more status requests than the program queues for one
// client, then a "SetConfig" of a threshold (a value of its own each time), and closes without reading, so that the
// kernel resets the connection with the "SetConfig" still unread in the program's socket. Each threshold is applied.
TEST_F(XmlTcpDeliveryEndToEnd, ASetConfigSentJustBeforeAResetIsApplied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string updated = "Number of parameters updated: [1]";
  const size_t before = app_test::CountIn(LogText(), updated);
  size_t sockets = 0;  // the program's network sockets, once the first run's threshold is applied
  std::string statusRequests;
  for (int n = 0; n < 1500; ++n) {
    statusRequests += app_test::VnxFrameOf(Head("abrupt") + "<ReqStatus /></VNX>");
  }
  for (int run = 0; run < 20; ++run) {
    const std::string threshold = std::to_string(70 + run);
    SCOPED_TRACE("run " + std::to_string(run) + ", threshold " + threshold);
    const int fd = app_test::RawConnect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(app_test::SendAllBytes(fd, statusRequests));
    const std::string setConfig = Head("abrupt") +
                                  "<SetConfig><Config><Pars Module=\"triggers\"><Par Var=\"RAM_Occupation\" "
                                  "Type=\"Int\" Val=\"" + threshold + "\" /></Pars></Config></SetConfig></VNX>";
    ASSERT_TRUE(app_test::SendAllBytes(fd, app_test::VnxFrameOf(setConfig)));
    // Every byte in the program's socket, then a reset: the close discards the answers and the keep-alives unread.
    EXPECT_TRUE(WaitUntil(30, [&] { return app_test::UnsentBytes({fd}) == 0; }));
    const struct linger reset = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    ASSERT_TRUE(WaitUntil(60, [&] { return app_test::CountIn(LogText(), updated) == before + run + 1; }))
        << "the threshold " << threshold << " was lost\n" << LogText();
    if (run == 0) sockets = NetworkSocketCount(program_->Pid());
  }
  const std::string stored =
      app_test::ReadAll(root_ + "/usr/local/packages/curbwarden/localdata/Config/triggers.xml");
  EXPECT_NE(stored.find("\"89\""), std::string::npos) << stored;
  // Each connection has ended: its threads joined, its socket closed (the first may still have been open).
  EXPECT_TRUE(WaitUntil(30, [&] { return NetworkSocketCount(program_->Pid()) <= sockets; }))
      << NetworkSocketCount(program_->Pid()) << " network sockets, " << sockets << " before";
  EXPECT_TRUE(program_->Running());
}

// A client sends 20,000 status requests, one frame each, then a "SetConfig", and reads its answers only once all is
// sent: its answers fill what the program holds for it, the program's sending to it stops once its sends stop
// moving, and what it sent is still read: the threshold is applied, and the client then reads to the end.
TEST_F(XmlTcpDeliveryEndToEnd, ASetConfigAfterManyUnreadAnswersIsApplied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string updated = "Number of parameters updated: [1]";
  const size_t before = app_test::CountIn(LogText(), updated);
  std::string frames;
  for (int n = 0; n < 20000; ++n) frames += app_test::VnxFrameOf(Head("heavy") + "<ReqState /></VNX>");
  frames += app_test::VnxFrameOf(Head("heavy") +
                                 "<SetConfig><Config><Pars Module=\"triggers\"><Par Var=\"RAM_Occupation\" "
                                 "Type=\"Int\" Val=\"77\" /></Pars></Config></SetConfig></VNX>");
  const int fd = app_test::RawConnect(port_);
  ASSERT_GE(fd, 0);
  // Blocks while the program does not read, until its sending to this client has stopped.
  ASSERT_TRUE(app_test::SendAllBytes(fd, frames));
  ASSERT_TRUE(WaitUntil(600, [&] { return app_test::CountIn(LogText(), updated) == before + 1; }))
      << "the threshold was lost\n" << LogText();
  EXPECT_NE(app_test::ReadAll(root_ + "/usr/local/packages/curbwarden/localdata/Config/triggers.xml").find("\"77\""),
            std::string::npos);
  // The answers sent before the sending stopped, then the end.
  char chunk[65536];
  ssize_t got = 0;
  EXPECT_TRUE(WaitUntil(600, [&] { return (got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) == 0; })) << got;
  close(fd);
  EXPECT_EQ(app_test::CountIn(LogText(), "Output overflow"), 0u);
  EXPECT_TRUE(program_->Running());
}

}  // namespace
