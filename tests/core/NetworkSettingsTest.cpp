/*
 * Checks the address helpers and then NetworkSettings, whose commands end in a recording host
 * instead of changing the machine's interfaces. The fixture installs that host after the base
 * set-up and writes a network module file with known start values. The tests that apply changes
 * compare up to three places: the commands recorded, the values in memory and the files below the
 * temporary root. The last two tests need no fixture, and the final one asks the running kernel
 * about its loopback interface.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigFixture.h"
#include "LogSettle.h"
#include "core/ConfigOnvif.h"
#include "core/EthernetPlatform.h"
#include "core/NetworkAddress.h"
#include "core/NetworkSettings.h"
#include "foundation/HostOperations.h"

namespace {

// Records requests; refuses them while fail is set.
class TestHost : public RecordingHostOperations {
 public:
  // The command is recorded before it is answered, so a refused one still shows in Records(). The
  // base's own answer is dropped and fail alone decides.
  bool RunNetworkCommand(const std::vector<std::string>& arguments) override {
    RecordingHostOperations::RunNetworkCommand(arguments);
    return !fail;
  }
  // One text for each operation, such as "network route del default", so that one comparison
  // covers both content and order.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const HostOperation& op : Records()) lines.push_back(DescribeHostOperation(op));
    return lines;
  }
  bool fail = false;
};

class NetworkSettingsTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    Env::SetHost(&host_);
    // The gateway starts as "x", not empty, so that a removed gateway, saved as "", can be told
    // from one that was never saved.
    Write(ModulePath("network"),
          "<Pars Module=\"network\"><Par Var=\"ipaddress\" Val=\"\" Type=\"String\" /><Par Var=\"netmask\" Val=\"\" "
          "Type=\"String\" /><Par Var=\"mtu\" Val=\"0\" Type=\"Int\" /><Par Var=\"gateway\" Val=\"x\" Type=\"String\" "
          "/><Par Var=\"nameserver\" Val=\"\" Type=\"String\" /></Pars>");
    // With the folder present, a missing resolv.conf in the rejection test means that nothing was
    // written, not that there was nowhere to write it.
    MakeDirs(root_("/etc").c_str());
  }
  void TearDown() override {
    // Env holds a plain pointer to a member of this fixture, so it is taken back before the
    // fixture goes.
    Env::SetHost(nullptr);
    ConfigFixture::TearDown();
  }
  TestHost host_;
};

}  // namespace

TEST(NetworkAddress, HostNamesAndNetmasks) {
  // A first label of 257 letters, 259 characters in all. The table below keeps only its c_str(),
  // so the string has to outlive the table.
  const std::string longLabel = std::string(257, 'a') + ".b";
  // An empty label between two dots passes, and so do labels of digits alone. A hyphen at either
  // end of a label, an underscore, an empty name and null are refused.
  struct {
    const char* text;
    bool valid;
  } hosts[] = {{"pool.ntp.org", true}, {"a", true}, {"a-b.c", true}, {"a..b", true}, {"-a.b", false},
               {"a-.b", false},        {"a_b", false}, {"", false},  {nullptr, false}, {"10.0.0.1", true},
               {longLabel.c_str(), false}};
  for (const auto& h : hosts) EXPECT_EQ(IsValidHostName(h.text), h.valid) << (h.text ? h.text : "(null)");
  // Prefixes 1 to 32 have a mask; 0 and 33 lie just outside and give an empty text. For 31 all
  // bits but the last are set, hence 254 in the last byte.
  struct {
    int prefix;
    const char* mask;
  } masks[] = {{0, ""}, {1, "128.0.0.0"}, {24, "255.255.255.0"}, {31, "255.255.255.254"}, {32, "255.255.255.255"},
               {33, ""}};
  for (const auto& m : masks) EXPECT_EQ(PrefixToNetmask(m.prefix), m.mask) << m.prefix;
  EXPECT_TRUE(IsValidNetmask("255.255.252.0"));
  EXPECT_FALSE(IsValidNetmask("255.0.255.0"));
  EXPECT_FALSE(IsValidNetmask("0.0.0.0"));
  // 8 + 8 + 4 bits, as 240 is 11110000.
  EXPECT_EQ(AddressPrefixLength("255.255.240.0"), 20);
  // The mask keeps the first two bytes: 10.1 against 10.1 here, 10.1 against 10.2 in the next
  // line.
  EXPECT_TRUE(IsSameSubnet("10.1.2.3", "10.1.9.9", "255.255.0.0"));
  EXPECT_FALSE(IsSameSubnet("10.1.2.3", "10.2.9.9", "255.255.0.0"));
}

TEST_F(NetworkSettingsTest, AppliedChangesGoThroughTheHostSeamAndAreSaved) {
  NetworkSettings settings;
  EXPECT_EQ(settings.GetMacAddress(), FormatMacAddress(GetEthernetPlatform()));
  EXPECT_EQ(settings.GetMacAddress().size(), 12u);
  // One call gives two commands: the address goes to the alias eth0:1, the MTU to eth0 itself.
  EXPECT_TRUE(settings.ApplyIpAddress("10.0.0.5", "255.255.255.0", 1400, true));
  // A new gateway first deletes the default route and then adds its own. The empty gateway after
  // it is valid and only deletes, which makes the last three of the five commands.
  EXPECT_TRUE(settings.ApplyGateway("10.0.0.1", true));
  EXPECT_TRUE(settings.ApplyGateway("", true));
  // The name server runs no command; it shows in resolv.conf and in the module file.
  EXPECT_TRUE(settings.ApplyNameserver("10.0.0.2", true, true));
  EXPECT_EQ(host_.Lines(), (std::vector<std::string>{"network busybox ifconfig eth0:1 10.0.0.5 netmask 255.255.255.0 up",
                                                     "network busybox ifconfig eth0 mtu 1400",
                                                     "network route del default",
                                                     "network route add default gw 10.0.0.1",
                                                     "network route del default"}));
  EXPECT_EQ(settings.GetIpAddress(), "10.0.0.5");
  EXPECT_EQ(settings.GetMtu(), 1400);
  EXPECT_EQ(FileValue("network", "ipaddress"), "10.0.0.5");
  EXPECT_EQ(FileValue("network", "mtu"), "1400");
  EXPECT_EQ(FileValue("network", "gateway"), "");
  EXPECT_EQ(FileValue("network", "nameserver"), "10.0.0.2");
  EXPECT_EQ(Read(root_("/etc/resolv.conf")), "nameserver 10.0.0.2\n");
  // A separate object, so the name server it reports cannot be a value left in the memory of the
  // first.
  NetworkSettings other;
  EXPECT_TRUE(other.ReadResolvConf());
  EXPECT_EQ(other.GetNameserver(), "10.0.0.2");
}

TEST_F(NetworkSettingsTest, RejectedOrFailedChangesLeaveEverythingAsItWas) {
  NetworkSettings settings;
  // Taken before the first refused call, so that its record is among those counted below.
  LogCapture& capture = SettledLogCapture();
  EXPECT_FALSE(settings.ApplyIpAddress("10.0.0.300", "255.255.255.0", 1500, true));
  EXPECT_FALSE(settings.ApplyIpAddress("10.0.0.5", "255.0.255.0", 1500, true));
  EXPECT_FALSE(settings.ApplyGateway("gw", true));
  EXPECT_FALSE(settings.ApplyNameserver("", true, true));
  // The four inputs above were refused while the host was still willing, so they are checked
  // before any command is run.
  EXPECT_TRUE(host_.Records().empty());
  // From here the inputs are valid and the commands fail. Neither memory nor file may then take
  // the new value, although each call asks for it to be saved.
  host_.fail = true;
  EXPECT_FALSE(settings.ApplyIpAddress("10.0.0.5", "255.255.255.0", 1500, true));
  EXPECT_EQ(settings.GetIpAddress(), "192.168.123.252");
  EXPECT_EQ(FileValue("network", "ipaddress"), "");
  EXPECT_FALSE(settings.ApplyGateway("10.0.0.1", true));
  EXPECT_EQ(FileValue("network", "gateway"), "x");
  EXPECT_FALSE(FileExists(root_("/etc/resolv.conf").c_str()));
  // The records follow the order of the calls: four refused inputs, then the failed address
  // command. The sixth is checked by its type only.
  std::vector<LogRecord> records = capture.WaitFor(6, "Network");
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].freeText, "Invalid IP address in network config: 10.0.0.300");
  EXPECT_EQ(records[1].freeText, "Invalid subnet mask in network config: 255.0.255.0");
  EXPECT_EQ(records[2].freeText, "Invalid gateway IP address in network config: gw");
  EXPECT_EQ(records[3].freeText, "Invalid nameserver IP address in network config: ");
  EXPECT_EQ(records[4].freeText,
            "IP Address Update failed: busybox ifconfig eth0:1 10.0.0.5 netmask 255.255.255.0 up");
  for (const LogRecord& record : records) EXPECT_STREQ(record.GetTypeName(), "Error");
}

TEST_F(NetworkSettingsTest, HttpPortOfTheCommunicationModuleIsTheHttpEntry) {
  NetworkSettings settings;
  ConfigManager manager;
  // The entry is handed over before ReloadAll, so that loading and applying the communication
  // module reach it. It belongs to settings, which is declared first and so outlives the manager.
  manager.Targets().SetHttpEntry(&settings.GetHttpEntry());
  manager.ReloadAll();
  manager.SaveAll();
  EXPECT_EQ(FileValue("communication", "http_port"), "8080");
  // A port applied through the configuration has to arrive both in the entry and in the global
  // communication settings.
  EXPECT_EQ(Apply(manager, OnePar("communication", "http_port", "Int", "8081")), 1);
  EXPECT_EQ(settings.GetHttpEntry().GetPort(), 8081);
  EXPECT_EQ(CommunicationSettings::Global().GetHttpPort(), 8081);
  // An update with save stores the port in the module file.
  settings.GetHttpEntry().Update(9000, true, true);
  EXPECT_EQ(FileValue("communication", "http_port"), "9000");
  // Saving the HTTPS port must leave http_port alone, which therefore still reads 9000.
  settings.GetHttpsEntry().Update(8443, true, true);
  EXPECT_EQ(settings.GetHttpsEntry().GetPort(), 8443);
  EXPECT_EQ(FileValue("communication", "http_port"), "9000");
}

// Settings applied are taken up by a new start: the device is asked to end the process, with the reason.
TEST(NetworkSettingsRestart, AsksTheDeviceToEndTheProcess) {
  NetworkSettings settings;
  settings.RestartForNetworkChange();  // no device: nothing
  std::vector<std::string> reasons;
  settings.SetProcessEnder([&reasons](const char* reason) { reasons.emplace_back(reason); });
  // The earlier call had no function to call and is not made up for later, so exactly one reason
  // is collected.
  settings.RestartForNetworkChange();
  EXPECT_EQ(reasons, std::vector<std::string>{"Network Settings Applied Changes"});
}

TEST(InterfaceAddresses, ReadFromTheKernel) {
  // The address comes first, the netmask second.
  std::string out[2];
  ASSERT_TRUE(GetInterfaceAddress("lo", out));
  EXPECT_EQ(out[0], "127.0.0.1");
  EXPECT_EQ(out[1], "255.0.0.0");
  // Filled beforehand to show that a failed lookup leaves the caller's texts untouched. A null
  // name is a failed lookup as well.
  std::string none[2] = {"kept", "kept"};
  EXPECT_FALSE(GetInterfaceAddress("nosuch0", none));
  EXPECT_EQ(none[0], "kept");
  EXPECT_FALSE(GetInterfaceAddress(nullptr, none));
}
