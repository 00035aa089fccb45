// What a "PutFile" part costs the processing thread: Base64 decoding of 1 MiB of random bytes (aim: at least
// 1,500 MB/s of text), and one 1 MiB part through the processing path as the application wires it, the core
// processor parsing the received text and the device commands decoding and storing the part (aim: at most
// 1.5 ms). The part is stored under a temporary root in /dev/shm (/tmp when that is missing), so the figure is
// the thread's work rather than the disk's.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <memory>
#include <random>
#include <string>

#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "foundation/Base64.h"
#include "foundation/FileOps.h"
#include "foundation/PackagePaths.h"

namespace {

constexpr size_t kPartBytes = 1u << 20;

std::string RandomBytes(size_t size) {
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string Base64Of(const std::string& bytes) {
  std::unique_ptr<char[]> text(Base64::Encode(bytes.data(), bytes.size(), nullptr));
  return text.get();
}

std::string ShmOrTemporary() {
  struct stat status;
  return stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) ? "/dev/shm" : "/tmp";
}

// 1 MiB of random bytes as Base64 text, decoded into a new array each time (as Decode hands it out).
void BM_Base64Decode(benchmark::State& state) {
  const std::string text = Base64Of(RandomBytes(kPartBytes));
  for (auto _ : state) {
    size_t length = 0;
    std::unique_ptr<unsigned char[]> bytes(Base64::Decode(text.data(), text.size(), &length));
    benchmark::DoNotOptimize(bytes.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMicrosecond);

// The same into a buffer the caller keeps.
void BM_Base64DecodeInto(benchmark::State& state) {
  const std::string text = Base64Of(RandomBytes(kPartBytes));
  std::unique_ptr<unsigned char[]> out(new unsigned char[Base64::DecodedCapacity(text.size())]);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Base64::DecodeInto(text.data(), text.size(), out.get()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64DecodeInto)->Unit(benchmark::kMicrosecond);

// Part 0 of 2 of a 1 MiB "PutFile" through the core processor and the device commands, as the processing thread
// runs it: the received text is parsed, the command run, the part decoded and stored whole, "RcvFile" routed.
void BM_PutFilePart(benchmark::State& state) {
  TempRoot root(ShmOrTemporary());
  SetUpPackageDirs("curbwarden", "DEV");
  FolderBackups backups(root.Path() + "/backups");
  MakeDirs((root.Path() + "/backups/Upload").c_str());
  FakeVnxDevice device;
  device.backups = &backups;
  FakeVnxConfiguration configuration;
  DeviceCommandProcessorParams commandParams;
  commandParams.device = &device;
  commandParams.configuration = &configuration;
  DeviceCommandProcessor commands(commandParams);
  CoreMessageProcessorParams processorParams;
  processorParams.device = &device;
  processorParams.configuration = &configuration;
  processorParams.deviceCommands = &commands;
  CoreMessageProcessor processor(processorParams);
  const std::string received = "<VNX source=\"bench\" dest=\"DEV\"><PutFile name=\"part.bin\" num=\"0\" total=\"2\" "
                               "filetype=\"BACKUP\">" +
                               Base64Of(RandomBytes(kPartBytes)) + "</PutFile></VNX>";
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = received;  // the receive thread's, handed over
    state.ResumeTiming();
    int result = 0;
    std::unique_ptr<CoreMessageProcessor::Message> message = processor.Begin(std::move(text), &result);
    while (message != nullptr && processor.RunNext(*message, {})) {
    }
    message.reset();
  }
  if (!FileExists(FileTransferCommands::PartPath("part.bin", 0).c_str())) state.SkipWithError("no part stored");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPartBytes));
}
BENCHMARK(BM_PutFilePart)->Unit(benchmark::kMicrosecond);

}  // namespace
