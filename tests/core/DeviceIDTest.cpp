/*
 * Checks what the device reports about itself: package files, storage, SD card, camera identity,
 * processor and memory. Most figures come from files the tests write under the fixture's tree,
 * while storage sizes come from a probe function that a test can replace. Alarm changes travel
 * through events_ to recorder_. The camera id passes from one DeviceID to the next through a file
 * in the temporary folder, so writing it must come before the next Initialize. Tag builders and
 * build information are global and are reset after use.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/vfs.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConfigFixture.h"
#include "FakeTagBuilders.h"
#include "StatusRecorder.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "core/StatusTagHooks.h"
#include "foundation/Md5.h"

namespace {

const std::string kMounts = std::string(CURBWARDEN_FIXTURES) + "/core/proc/mounts";

class DeviceIDTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    RegisterStatusTagBuilders(fake_tags::Builders());
    events_.AddListener(&recorder_);
  }
  // The builders are registered globally, so they are withdrawn here, before the base class takes
  // down its own part.
  void TearDown() override {
    RegisterStatusTagBuilders(nullptr);
    ConfigFixture::TearDown();
  }
  EventManager events_;
  StatusRecorder recorder_;
};

}  // namespace

// Mount points are compared as whole strings: a mere beginning such as "SD" and a pattern such as
// "SD_DISK.*" both find nothing. The kernel writes a blank in this table as \040, so the entry
// with a blank is found only if that is decoded.
TEST(MountTypes, ExactMountPointsOnly) {
  struct {
    const char* mount;
    bool found;
    const char* type;
  } cases[] = {{"/var/spool/storage/SD_DISK", true, "vfat"},
               {"/var/spool/storage/SD_DISK2", true, "ext4"},
               {"/var/spool/storage/SD", false, ""},
               {"/mnt/with blank", true, "ext3"},
               {"/var/spool/storage/SD_DISK.*", false, ""}};
  for (const auto& c : cases) {
    std::string type;
    EXPECT_EQ(ReadMountFsType(c.mount, kMounts.c_str(), &type), c.found) << c.mount;
    EXPECT_EQ(type, c.type) << c.mount;
  }
  std::string type;
  // A table that cannot be opened counts as not found.
  EXPECT_FALSE(ReadMountFsType("/", "/no/such/file", &type));
}

TEST_F(DeviceIDTest, VersionInformationListsMissingOrChangedPackageFiles) {
  const std::string notice = "notice text";
  const std::string bundle = "bundle";
  MakeDirs(GetBinDir());
  MakeDirs((std::string(GetPackageDir()) + "/html").c_str());  // where the Bin link points
  MakeDirs(GetCACertsDir());
  Write(GetLegalNoticePath(), notice);
  Write(GetCABundlePath(), bundle);
  // The build information is global; the old one is put back at the end of the test.
  VerInfoBuild saved = GetVerInfoBuild();
  // The digests are those of the two files just written, so the first check has nothing to list.
  SetVerInfoBuild({"2026/01/02 03:04:05", "builder", Md5Hex(notice.data(), notice.size()),
                   Md5Hex(bundle.data(), bundle.size())});
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> complete(BuildVerInfo(false), DeleteXMLNode);
  EXPECT_EQ(complete->GetNbChilds(), 0) << complete->XmlToStringRef();
  EXPECT_STREQ(complete->GetAttributeStringRef("ProductName"), "Curbwarden");
  EXPECT_STREQ(complete->GetAttributeStringRef("SoftwareVersion"), "1.0.1-1");
  EXPECT_STREQ(complete->GetAttributeStringRef("BuildDate"), "2026/01/02 03:04:05");
  EXPECT_STREQ(complete->GetAttributeStringRef("Option"), "WEBUI");
  DeleteFile(GetLegalNoticePath());
  Write(GetCABundlePath(), "changed");
  // With true the fields come as child nodes instead of attributes, so the Missing entries have to
  // be picked out from among them.
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> missing(BuildVerInfo(true), DeleteXMLNode);
  std::vector<IXML_Node*> entries;
  for (int k = 0; k < missing->GetNbChilds(); ++k) {
    if (std::string(missing->GetChild(k)->GetNameRef()) == "Missing") entries.push_back(missing->GetChild(k));
  }
  // One file is gone and the other no longer matches its digest; both count as missing.
  ASSERT_EQ(entries.size(), 2u);
  // GetText hands over a buffer that the caller must free with DeleteXMLBuffer.
  char* name = entries[0]->GetChildByName("name")->GetText();
  EXPECT_STREQ(name, "legalnotice.txt");
  DeleteXMLBuffer(name);
  EXPECT_NE(missing->GetChildByName("ProductName"), nullptr);
  SetVerInfoBuild(saved);
}

TEST_F(DeviceIDTest, StorageAlarmsFollowTheirThresholds) {
  DeviceID identity(&events_);
  int percent = 80;
  // percent is captured by reference, so the loop below changes the reading without setting a new
  // probe. With 81, 19 of 100 MB are free and the usage is 81%.
  identity.SetStorageProbe([&percent](const std::string&, StorageFigures* f) {
    f->totalBytes = 100ULL << 20;
    f->freeBytes = static_cast<uint64_t>(100 - percent) << 20;
    return true;
  });
  MakeDirs(GetSdCardMount());
  // The kernel's table names the card's mount point as the host sees it: under the root prefix.
  root_.ShowKernelFiles();
  MakeDirs(root_("/proc").c_str());
  std::string mounts = Read(kMounts);
  // 28 is the length of the searched text with both blanks. The blanks keep the longer SD_DISK2
  // entry from matching.
  mounts.replace(mounts.find(" /var/spool/storage/SD_DISK "), 28, std::string(" ") + GetSdCardMount() + " ");
  Write(root_("/proc/mounts"), mounts);
  struct {
    int percent;
    int state;
  } steps[] = {{80, 0}, {81, 1}, {95, 1}, {80, 0}};
  for (const auto& step : steps) {
    percent = step.percent;
    identity.CheckStorageAlarms();
    EXPECT_EQ(identity.GetNandSource().GetState(), step.state) << step.percent;
    EXPECT_EQ(identity.GetSdSource().GetState(), step.state) << step.percent;
    // This state does not depend on the usage: it is set at the first check and stays.
    EXPECT_EQ(identity.GetSdFilesystemSource().GetState(), 2);
  }
  // Only changes of state were published: the NAND and SD sources twice each, the file system once.
  EXPECT_EQ(recorder_.Updates().size(), 5u);
  EXPECT_EQ(identity.GetSdCardTotalMB(), 100);
  // Sizes beyond 32 bits stay exact.
  identity.SetStorageProbe([](const std::string&, StorageFigures* f) {
    f->totalBytes = 64ULL << 30;
    f->freeBytes = 16ULL << 30;
    return true;
  });
  EXPECT_EQ(identity.GetSdCardTotalMB(), 65536);
  EXPECT_EQ(identity.GetUsrLocalUsagePercent(), 75);
  EXPECT_EQ(identity.GetUsrLocalFreeMB(), 16384);
  EXPECT_EQ(identity.GetSdCardFreeMB(), 16384);
  identity.SetStorageProbe([](const std::string&, StorageFigures*) { return false; });
  // With a failing probe the local usage is -1, whereas the SD card's usage and the free size read
  // 0.
  EXPECT_EQ(identity.GetUsrLocalUsagePercent(), -1);
  EXPECT_EQ(identity.GetUsrLocalFreeMB(), 0);
  EXPECT_EQ(identity.GetSdCardUsagePercent(), 0);
  RemoveDirectoryTree(GetSdCardMount());
  std::string type;
  // The table still holds the card's line, but without the mount folder the type is "Unmounted".
  EXPECT_FALSE(identity.GetSdFilesystemType(&type));
  EXPECT_EQ(type, "Unmounted");
}

TEST_F(DeviceIDTest, CameraIdAndNameComeFromTheConfigurationAndSurviveARestart) {
  {
    // The block ends this object's life before the next one starts, so the id can only come back
    // through the file.
    DeviceID identity;
    identity.Initialize();
    // No id file has been written yet, which gives 0.
    EXPECT_EQ(identity.GetCameraId(), 0);
    EXPECT_EQ(identity.GetLogSource(), "Curbwarden 1.0.1-1");
    EXPECT_GT(identity.GetTotalMemoryMB(), 0);
    EXPECT_EQ(Read(std::string(GetTempDir()) + "/product"), "Curbwarden 1.0.1-1");
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> config(
        ImportXMLNode("<Config CameraId=\"12\"><Global CameraName=\"BASE64=Q2Ftw6lyYQ==\" /></Config>"), DeleteXMLNode);
    identity.SetSdkConfig(config.get());
    EXPECT_EQ(identity.GetCameraId(), 12);
    // The name is kept exactly as configured, prefix included; only the information XML below
    // decodes it.
    EXPECT_EQ(identity.GetCameraName(), "BASE64=Q2Ftw6lyYQ==");
    EXPECT_EQ(identity.GetSdkConfig(), "<Config CameraId=\"12\"><Global CameraName=\"BASE64=Q2Ftw6lyYQ==\" /></Config>");
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> info(identity.BuildInfoXml(), DeleteXMLNode);
    // The entries are read by position, so their number and order matter here.
    ASSERT_EQ(info->GetNbChilds(), 11);
    // The accented letter comes out as the single byte 0xE9, not as a two-byte UTF-8 sequence.
    EXPECT_EQ(fake_tags::ChildText(info->GetChild(1), "Value"), "Cam\xe9ra");
    EXPECT_EQ(fake_tags::ChildText(info->GetChild(10), "Name"), "MacAddress");
    // Twelve characters leave no room for separators between the six bytes of the address.
    EXPECT_EQ(fake_tags::ChildText(info->GetChild(10), "Value").size(), 12u);
  }
  EXPECT_EQ(Read(std::string(GetTempDir()) + "/cameraid"), "12");
  DeviceID restarted;
  restarted.Initialize();
  EXPECT_EQ(restarted.GetCameraId(), 12);
  // The configuration the analysis holds at start is kept for the backups; the id and its file stay.
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> atStart(
      ImportXMLNode("<Config CameraId=\"3\"><Global CameraName=\"start\" /></Config>"), DeleteXMLNode);
  restarted.KeepSdkConfig(atStart.get());
  EXPECT_EQ(restarted.GetCameraId(), 12);
  EXPECT_EQ(restarted.GetCameraName(), "start");
  EXPECT_EQ(restarted.GetSdkConfig(), "<Config CameraId=\"3\"><Global CameraName=\"start\" /></Config>");
  EXPECT_EQ(Read(std::string(GetTempDir()) + "/cameraid"), "12");
  // Text that is not a number is read as id 0, the same as no file.
  Write(std::string(GetTempDir()) + "/cameraid", "abc");
  DeviceID garbled;
  garbled.Initialize();
  EXPECT_EQ(garbled.GetCameraId(), 0);
}

TEST_F(DeviceIDTest, InstallDateAndCpuModel) {
  root_.ShowKernelFiles();
  MakeDirs(root_("/proc").c_str());
  // The blanks and tabs around the colon belong to neither key nor value, and the similar "system
  // type" line must be passed over.
  Write(root_("/proc/cpuinfo"), "system type : x\ncpu model\t\t: MIPS 24Kc V7.4\nBogoMIPS : 1\n");
  Write(std::string(GetPackageDir()) + "/install.log", "installed");
  // Access and modification time are both set to 2023/11/14 22:13:20 UTC. This has to happen
  // before Initialize, and the date comes from the file's time, not from its text.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  utimensat(AT_FDCWD, (std::string(GetPackageDir()) + "/install.log").c_str(), times, 0);
  DeviceID identity;
  identity.Initialize();
  EXPECT_EQ(identity.GetCpuModel(), "MIPS 24Kc V7.4");
  EXPECT_EQ(identity.GetInstallDate(), "2023/11/14 22:13:20");
  identity.WriteInstallDate();
  EXPECT_EQ(Read(std::string(GetTempDir()) + "/installdate"), "2023/11/14 22:13:20");
  // Room for three characters and the terminator, so "WEBUI" is cut to "WEB".
  char options[4];
  GetOptionsString(options, sizeof options);
  EXPECT_STREQ(options, "WEB");
}

// The firmware text cut to the caller's buffer; the CPU model and the RAM size read again from the kernel.
TEST_F(DeviceIDTest, KernelFiguresAreToldAndReadAgainWhenAsked) {
  DeviceID identity;
  identity.SetFirmwareText("Linux 5.10.0 #1672");
  char buffer[64];
  // The size counts the terminator: 8 leaves seven characters, "Linux 5", and 1 leaves an empty
  // text, which is still a success.
  const struct {
    int size;
    const char* told;
  } sizes[] = {{64, "Linux 5.10.0 #1672"}, {8, "Linux 5"}, {1, ""}};
  for (const auto& c : sizes) {
    // Filled with x so that a missing terminator would show up in the comparison.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(identity.FormatKernelVersion(buffer, c.size)) << c.size;
    EXPECT_STREQ(buffer, c.told);
  }
  // Size 0 has no room even for the terminator, so it is refused, as is a null buffer.
  EXPECT_FALSE(identity.FormatKernelVersion(buffer, 0));
  EXPECT_FALSE(identity.FormatKernelVersion(nullptr, 8));

  root_.ShowKernelFiles();
  MakeDirs(root_("/proc").c_str());
  Write(root_("/proc/cpuinfo"), "processor\t: 0\ncpu model\t: Ambarella CV25\n");
  identity.RefreshCpuModel();
  EXPECT_EQ(identity.GetCpuModel(), "Ambarella CV25");
  Write(root_("/proc/cpuinfo"), "processor\t: 0\n");
  identity.RefreshCpuModel();
  // Without a model line the old name is cleared rather than kept.
  EXPECT_EQ(identity.GetCpuModel(), "");

  struct sysinfo info;
  ASSERT_EQ(sysinfo(&info), 0);
  // A wrong figure on purpose, so that the check below holds only if the refresh replaces it.
  identity.SetTotalMemoryMB(1);
  identity.RefreshTotalRam();
  // totalram counts units of mem_unit bytes. The product is formed in 64 bits, as it may exceed
  // 32, and the shift by 20 turns bytes into MB.
  EXPECT_EQ(identity.GetTotalMemoryMB(),
            static_cast<int32_t>((static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20));
}

// The SD card's file-system type comes from the kernel's table of mounts, read only for a mount point that exists
// when asked so; its magic from the mount point itself.
TEST_F(DeviceIDTest, TheSdCardFileSystemIsReadFromTheKernelsTable) {
  root_.ShowKernelFiles();
  MakeDirs(root_("/proc").c_str());
  std::string mounts = Read(kMounts);
  mounts.replace(mounts.find(" /var/spool/storage/SD_DISK "), 28, std::string(" ") + GetSdCardMount() + " ");
  Write(root_("/proc/mounts"), mounts);
  std::string type;
  // This variant looks only at the table, so it finds the type although the mount folder does not
  // exist yet.
  EXPECT_TRUE(ReadMountFsTypeByMountPoint(GetSdCardMount(), &type));
  EXPECT_EQ(type, "vfat");
  type.clear();
  EXPECT_FALSE(ReadMountFsTypeIfPresent(GetSdCardMount(), &type));  // no such folder
  EXPECT_EQ(type, "");
  // The two answers are independent: the magic is -1 because there is no folder to ask, while the
  // type still comes from the table.
  EXPECT_EQ(GetSdCardFsInfo(&type), -1);
  EXPECT_EQ(type, "vfat");

  MakeDirs(GetSdCardMount());
  EXPECT_TRUE(ReadMountFsTypeIfPresent(GetSdCardMount(), &type));
  EXPECT_EQ(type, "vfat");
  struct statfs info;
  ASSERT_EQ(statfs(GetSdCardMount(), &info), 0);
  // The expected magic is taken from the same folder, so it is that of the disk the test runs on,
  // and need not agree with "vfat".
  EXPECT_EQ(GetSdCardFsInfo(&type), static_cast<long>(info.f_type));

  // Now the other way round: the folder exists but its line is gone, so the magic is still read
  // and the type becomes "Unmounted".
  Write(root_("/proc/mounts"), "proc /proc proc rw 0 0\n");
  EXPECT_FALSE(ReadMountFsTypeIfPresent(GetSdCardMount(), &type));
  EXPECT_EQ(GetSdCardFsInfo(&type), static_cast<long>(info.f_type));
  EXPECT_EQ(type, "Unmounted");
  // A null mount point is answered with false.
  EXPECT_FALSE(ReadMountFsTypeIfPresent(nullptr, &type));
}
