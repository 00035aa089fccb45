// The README's XML-over-TCP client, run with python3 against the service on loopback, must print the discovery
// answer: the documentation and the wire format cannot drift apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "foundation/ChildProcess.h"

namespace {

// The indented block of the README that starts with the client's first line.
std::string ReadmeClient() {
  std::ifstream readme(std::string(CURBWARDEN_FIXTURES) + "/../../README.md");
  std::string line;
  std::string code;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (!inside && line == "    import socket, struct") inside = true;
    if (inside) {
      if (line.compare(0, 4, "    ") != 0) break;
      code += line.substr(4) + "\n";
    }
  }
  return code;
}

TEST(ReadmeClient, PrintsTheDiscoveryAnswer) {
  std::string client = ReadmeClient();
  ASSERT_NE(client.find("20800"), std::string::npos) << client;
  VnxServiceHarness harness;
  ASSERT_TRUE(harness.Start());
  client.replace(client.find("20800"), 5, std::to_string(harness.Port()));
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  const std::string script = root.Path() + "/client.py";
  {
    std::ofstream out(script);
    // Bounded waits: a broken service fails the test instead of hanging it.
    out << "import socket\nsocket.setdefaulttimeout(10)\n" << client;
  }
  int output = -1;
  pid_t child = SpawnWithPipes1Arg("/usr/bin/python3", script.c_str(), nullptr, &output);
  ASSERT_GT(child, 0);
  std::string printed;
  char buffer[4096];
  ssize_t got;
  while ((got = read(output, buffer, sizeof buffer)) > 0) printed.append(buffer, static_cast<size_t>(got));
  close(output);
  EXPECT_EQ(WaitChildExitCode(child), 0);
  EXPECT_EQ(printed, "<VNX source=\"DEV\"><AnaEnum id=\"DEV\" ProductName=\"Curbwarden\" /></VNX>\n");
}

}  // namespace
