// A channel buffer killed at every file call while incident records with images are captured: after each kill a
// restarted buffer hands out only whole records and whole JPEGs, keeps every record (and image) that was complete
// before the kill, and leaves no temporary behind once its records are sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CrashHarness.h"
#include "DataPushTestSupport.h"
#include "TempRoot.h"
#include "datapush/DataPushBufferMgmt.h"
#include "datapush/DataPushRecords.h"
#include "foundation/Base64.h"
#include "imaging/JpegFrameCompressor.h"

namespace {

class Owner : public DataPushBufferOwner {
 public:
  std::string Description() override { return "ProtocolType=VexoHTTP DataType=incident Destination=127.0.0.1"; }
  void SetDataLoss(bool) override {}
};

// A 160 x 120 grey JPEG as the analysis would send it: Base64 text.
std::string ImageText() {
  std::vector<unsigned char> pixels(160 * 120);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 7 + i / 160 * 13) % 251);
  int length = 0;
  std::unique_ptr<unsigned char[]> jpeg(JpegCompressToBuffer(pixels.data(), 160, 120, JPEG_FORMAT_GREY, 10, &length));
  if (jpeg == nullptr || length <= 0) return std::string();
  size_t n = 0;
  std::unique_ptr<char[]> text(Base64::Encode(jpeg.get(), static_cast<size_t>(length), &n));
  return std::string(text.get(), n);
}

// Lines "R <time>" (record stored) and "I <time>" (its image in place) that the killed child wrote so far.
void ReadReports(int fd, std::set<std::string>* records, std::set<std::string>* images) {
  std::string pending;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) pending.append(chunk, static_cast<size_t>(n));
  size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (line.size() > 2) (line[0] == 'R' ? records : images)->insert(line.substr(2));
  }
}

void Report(int fd, char kind, const RecordTime& time) {
  const std::string line = std::string(1, kind) + " " + time.Name() + "\n";
  (void)!write(fd, line.data(), line.size());
}

}  // namespace

TEST(DataPushBufferCrash, KilledAtEveryFileCallWhileCapturingIncidentsWithImages) {
  TempRoot root;
  const std::string folder = root.Path() + "/Channel_VexoHTTP_incident_300_127.0.0.1";
  const std::string image = ImageText();
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(JpegDecodesWhole(image));
  int reports[2];
  ASSERT_EQ(0, pipe2(reports, O_NONBLOCK | O_CLOEXEC));
  {
    Owner owner;
    DataPushBufferMgmt first(&owner);
    ASSERT_TRUE(first.SetFolder(folder));  // an empty index to begin with
  }

  // Each child starts a buffer on what the last kill left, then captures as the incident channel does: a record,
  // then the image that arrives for it; every other round the image comes with the record.
  std::unique_ptr<Owner> childOwner;
  std::unique_ptr<DataPushBufferMgmt> child;
  CrashCase c;
  c.folder = folder;
  c.stored = {"timestamps"};
  c.temporariesAllowed = 0;
  c.rewrite = [&](int round) {
    if (!child) {
      childOwner.reset(new Owner());
      child.reset(new DataPushBufferMgmt(childOwner.get()));
      child->SetFolder(folder);
    }
    IncidentFields f;
    f.lane = round % 100;
    f.begin = round % 2 == 0;
    f.eventTime = "round " + std::to_string(round);
    const std::vector<uint8_t> record = EncodeIncidentRecord(f);
    RecordTime time;
    const bool withImage = round % 2 == 1;
    if (!child->StoreRecord(record.data(), record.size(), withImage ? image.data() : nullptr,
                            withImage ? image.size() : 0, &time)) {
      return;
    }
    Report(reports[1], 'R', time);
    if (!withImage) child->AttachImageToLast(image.data(), image.size());
    Report(reports[1], 'I', time);
  };
  // The restart: every listed record is read as the sender reads it, checked and sent (removed).
  c.check = [&]() -> ::testing::AssertionResult {
    std::set<std::string> stored;
    std::set<std::string> imaged;
    ReadReports(reports[0], &stored, &imaged);
    Owner owner;
    DataPushBufferMgmt buffer(&owner);
    if (!buffer.SetFolder(folder)) return ::testing::AssertionFailure() << "the folder does not load";
    std::set<std::string> sent;
    for (RecordTime time; buffer.GetOldest(&time);) {
      ByteBuffer bytes;
      std::string text;
      if (!buffer.ReadOldest(&bytes, &text, &time)) {
        return ::testing::AssertionFailure() << "record " << time.Name() << " is listed but cannot be read";
      }
      IncidentFields f;
      if (!DecodeIncidentRecord(bytes.DataAt(0), static_cast<size_t>(bytes.GetSize()), &f)) {
        return ::testing::AssertionFailure() << "record " << time.Name() << " is cut: " << bytes.GetSize()
                                             << " bytes";
      }
      if (!text.empty() && !JpegDecodesWhole(text)) {
        return ::testing::AssertionFailure() << "the image of " << time.Name() << " does not decode whole";
      }
      if (imaged.count(time.Name()) != 0 && text.empty()) {
        return ::testing::AssertionFailure() << "the image of " << time.Name() << " was complete and is lost";
      }
      sent.insert(time.Name());
      buffer.RemoveRecord(time);
    }
    for (const std::string& name : stored) {
      if (sent.count(name) == 0) return ::testing::AssertionFailure() << "record " << name << " was stored and is lost";
    }
    return ::testing::AssertionSuccess();
  };
  // Every step of both kinds of round: a record with its image written first, then one whose image comes later.
  EXPECT_TRUE(RunCrashCase(c, 1, 50));
  close(reports[0]);
  close(reports[1]);
}
