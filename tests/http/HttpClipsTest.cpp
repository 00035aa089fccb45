// Recorded clips in a temporary root playing the platform's storage (clip files, status files, links in the clips
// folder): notifications to every subscriber, the clip list, dangling links, and the clip of a pending user alarm.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HttpReceiver.h"
#include "HttpTestSupport.h"
#include "PyFtpServer.h"
#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "http/HttpClipTracker.h"
#include "http/HttpReplies.h"
#include "messaging/SendVnxMessage.h"

namespace {

// Creates every missing parent first, then the path itself: for "/a/b" it tries "/", "/a" and at
// last "/a/b". Results are ignored, so folders that already exist do no harm, but a real failure
// only shows later, when a file or link cannot be made.
void MakePath(const std::string& path) {
  for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) mkdir(path.substr(0, at).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

// Members are built in the order declared and torn down in reverse, so the temporary root, the
// clock and the device exist before the runner and outlive it. Keep the runner below them. Tests
// change the files on disk, call Check() to have the service look at them, then wait for what the
// receivers heard.
class HttpClips : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    SetUpPackageDirs("curbwarden", "00408CABCDEF");
    port_ = runner_.Port();
    // Clip() writes wherever this points, so a test can move to another recording by assigning a
    // new folder.
    recordings_ = std::string(GetSdCardMount()) + "/a/b/rec/clips";
    MakePath(recordings_);
    MakePath(GetVideoClipsDir());
  }
  // A clip file with its status file; the path.
  std::string Clip(const std::string& name, const char* status, const char* stop = nullptr) {
    std::string path = recordings_ + "/" + name + ".mkv";
    // Both files are truncated and written anew, so calling Clip() again with the same name is how
    // a test changes the state of a recording. The streams are temporaries that close at the end
    // of their statements, so the contents are on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << std::string(2048, 'v');
    // The start time is the same whatever the clip's name, so a duration depends on the stop time
    // alone: a stop at 08:01:00 gives 60 seconds. Without a stop time the element is left out
    // altogether.
    std::ofstream(recordings_ + "/" + name + ".xml")
        << "<Recording><Status>" << status << "</Status><StartTime>2024-01-31T08:00:00.000</StartTime>"
        << (stop ? std::string("<StopTime>") + stop + "</StopTime>" : std::string()) << "</Recording>";
    return path;
  }
  // A failed ASSERT here leaves this helper, not the calling test, which then runs on without the
  // link. The target need not exist, which the dangling link cases rely on after they unlink a
  // clip.
  void Link(const std::string& path, const std::string& name) {
    ASSERT_EQ(symlink(path.c_str(), (std::string(GetVideoClipsDir()) + "/" + name).c_str()), 0);
  }
  std::string Get(const std::string& path) { return Exchange(port_, "GET /" + path + " HTTP/1.0\r\n\r\n"); }
  std::string Subscribe(const HttpReceiver& receiver, const std::string& mode) {
    // An empty mode leaves the parameter out of the request rather than sending it blank; such a
    // subscriber hears of starts, stops and deletions alike.
    return Get("subscription?IPAddress=127.0.0.1&Port=" + std::to_string(receiver.Port()) + "&timeout=100000" +
               (mode.empty() ? "" : "&mode=" + mode));
  }
  // True means another scan is wanted soon, because a begun recording or a waiting incident still
  // lacks its clip. Tests that only need the scan ignore the result.
  bool Check() { return runner_.Hub()->Clips().CheckSequences(); }

  TempRoot root_;
  // The real wall time (clip freshness compares file times with it); the checker and sender threads wait on this
  // clock, so only the test's own calls check and send.
  ManualTimeSource clock_{static_cast<int64_t>(time(nullptr)) * 1000000000LL};
  ScopedClock scoped_{&clock_};
  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
  int port_ = 0;
  std::string recordings_;
};

TEST_F(HttpClips, ClipsAreListedAndNotifiedToEverySubscriber) {
  HttpReceiver status;
  HttpReceiver all;
  ASSERT_EQ(Subscribe(status, "STATUS"), ReplyOk);
  ASSERT_EQ(Subscribe(all, ""), ReplyOk);

  std::string old = Clip("20240130_070000", "Complete", "2024-01-31T08:01:00.000");
  // A file 1000 seconds old is no longer fresh: the clip is listed, but its completion is not
  // announced. That is why the first notification below belongs to the fresh clip.
  struct timeval past[2] = {{time(nullptr) - 1000, 0}, {time(nullptr) - 1000, 0}};
  ASSERT_EQ(lutimes(old.c_str(), past), 0);
  Link(old, "old.mkv");
  std::string fresh = Clip("20240131_080000", "Recording");
  Link(fresh, "fresh.mkv");
  Clip("20240131_090000", "Recording");  // no link, no incident: never known
  Check();
  // The receivers fill from the server's side, so wait for the count before indexing into
  // Requests().
  ASSERT_TRUE(all.WaitForCount(1));
  ASSERT_TRUE(status.WaitForCount(1));
  EXPECT_EQ(status.Lines(), std::vector<std::string>({"POST /startvideoclip HTTP/1.1"}));
  EXPECT_NE(all.Requests()[0].find("<FileName>fresh.mkv</FileName>"), std::string::npos);
  std::string list = Get("getvideocliplist");
  EXPECT_NE(list.find("<FileName>old.mkv</FileName>"), std::string::npos) << list;
  // From 08:00:00 to 08:01:00 is 60 seconds, and 2048 bytes are 2048 / 1048576 = 0.00195 MB, shown
  // as 0.002.
  EXPECT_NE(list.find("<DurationSec>60</DurationSec><SizeMB>0.002</SizeMB>"), std::string::npos) << list;
  EXPECT_EQ(runner_.Hub()->Clips().ClipCount(), 2u);
  EXPECT_EQ(Get("getsequencelist"), list);

  // Same name as the fresh clip, so this is its change from recording to complete. 08:00:00 to
  // 08:02:30 gives the 150 seconds expected below.
  Clip("20240131_080000", "Complete", "2024-01-31T08:02:30.000");
  Check();
  ASSERT_TRUE(all.WaitForCount(2));
  std::string stopped = all.Requests()[1];
  EXPECT_EQ(stopped.substr(0, stopped.find("\r\n")), "POST /stopvideoclip HTTP/1.1");
  EXPECT_NE(stopped.find("<DurationSec>150</DurationSec>"), std::string::npos) << stopped;

  // A link whose clip is gone: the clip is forgotten and VIDEOCLIP subscribers hear of it.
  unlink(old.c_str());
  Check();
  ASSERT_TRUE(all.WaitForCount(3));
  std::string deleted = all.Requests()[2];
  EXPECT_EQ(deleted.substr(0, deleted.find("\r\n")),
            "GET /deletevideoclip?name=" + std::string(GetVideoClipsDir()) + "/old.mkv HTTP/1.1");
  EXPECT_EQ(runner_.Hub()->Clips().ClipCount(), 1u);
  // Clip starts and stops reach every subscriber; the deletion only those of VIDEOCLIP.
  ASSERT_TRUE(status.WaitForCount(2));
  EXPECT_EQ(status.Lines(),
            std::vector<std::string>({"POST /startvideoclip HTTP/1.1", "POST /stopvideoclip HTTP/1.1"}));
}

TEST_F(HttpClips, AClipNotificationGoesUnderThePathOfItsIndexOrState) {
  HttpReceiver status;
  ASSERT_EQ(Subscribe(status, "STATUS"), ReplyOk);
  VideoClip clip;
  clip.path = recordings_ + "/20240131_080000.mkv";
  clip.name = std::string(GetVideoClipsDir()) + "/fresh.mkv";
  clip.folder = GetVideoClipsDir();
  clip.start = "2024-01-31T08:00:00.000";
  HttpClipTracker& clips = runner_.Hub()->Clips();
  // Indexes 0 to 3 stand for start, stop, transferred and delete, in that order; -1 and 4 lie just
  // outside and must post nothing.
  for (int index : {-1, 0, 1, 2, 3, 4}) clips.PostClipNotification(clip, index);
  // By state, 1 posts a stop and 0 a start, while -1 posts nothing. With the four from the indexes
  // that makes the six requests awaited below, and the order of this list fixes the order of the
  // last two.
  for (int state : {-1, 1, 0}) {
    clip.state = state;
    clips.PostClipStateNotification(clip);
  }
  ASSERT_TRUE(status.WaitForCount(6));
  EXPECT_EQ(status.Lines(),
            std::vector<std::string>({"POST /startvideoclip HTTP/1.1", "POST /stopvideoclip HTTP/1.1",
                                      "POST /videocliptransferred HTTP/1.1", "POST /deletevideoclip HTTP/1.1",
                                      "POST /stopvideoclip HTTP/1.1", "POST /startvideoclip HTTP/1.1"}));
  for (const std::string& request : status.Requests()) {
    EXPECT_NE(request.find("<FileName>fresh.mkv</FileName>"), std::string::npos) << request;
  }
}

TEST_F(HttpClips, APendingUserAlarmNamesTheNextRecordingAndEndsWithIt) {
  HttpReceiver incidents;
  ASSERT_EQ(Subscribe(incidents, "INCIDENT"), ReplyOk);
  // The alarm only becomes pending here. It stays so until a dated recording turns up for it.
  SendVnxMessage("<VNX source=\"A\"><Incident Event=\"begin\" type=\"USER\" LaneId=\"3\" "
                 "timestampStart=\"20240131080000000\"/></VNX>");
  ASSERT_EQ(runner_.Hub()->GetPendingIncidentType(), "USER");
  Clip("20240131_081500", "Recording");
  Check();
  ASSERT_TRUE(incidents.WaitForCount(2));
  // The date and time come from the recording's file name, not from the alarm's 08:00:00:
  // 20240131_081500 turns into 31012024_081500, followed by the incident type.
  const std::string name = "C1_VURO_31012024_081500_USER.mkv";
  EXPECT_EQ(runner_.Hub()->Clips().CurrentClipName(), name);
  EXPECT_EQ(runner_.Hub()->GetPendingIncidentType(), "");
  std::vector<std::string> lines = incidents.Lines();
  EXPECT_EQ(lines, std::vector<std::string>({"POST /startvideoclip HTTP/1.1", "POST /startincident HTTP/1.1"}));
  EXPECT_NE(incidents.Requests()[0].find("<LaneId>3</LaneId><IncType>User</IncType>"), std::string::npos);
  EXPECT_NE(incidents.Requests()[1].find("<SeqName>" + name + "</SeqName>"), std::string::npos);

  // Empties the device's queue, so a StopUser found later can only have been queued after this
  // point.
  device_.TakeQueued();
  Clip("20240131_081500", "Complete", "2024-01-31T08:16:00.000");
  Check();
  bool stopUser = false;
  ASSERT_TRUE(WaitFor([&] {
    // Each poll drains the queue, so the flag has to remember a match from an earlier poll or an
    // earlier text.
    for (const std::string& text : device_.TakeQueued()) stopUser = stopUser || text.find("<StopUser/>") != std::string::npos;
    return stopUser;
  }));
  EXPECT_EQ(runner_.Hub()->Clips().CurrentClipName(), "");
}

// A clip named after an alarm gets its link in the clips folder when it changes state; a name that would leave
// the folder gets none.
TEST_F(HttpClips, ACompletedIncidentClipIsLinkedInsideTheClipsFolderOnly) {
  const std::string folder = GetVideoClipsDir();
  // The second type holds parent folder steps that would carry a link out of the clips folder. Its
  // empty expected name means no link at all.
  const std::pair<std::string, std::string> cases[] = {
      {"USER", "C1_VURO_31012024_081500_USER.mkv"},
      {"x/../../../escaped", ""},
  };
  int minute = 15;
  for (const auto& c : cases) {
    SendVnxMessage(("<VNX source=\"A\"><Incident Event=\"begin\" type=\"" + c.first +
                    "\" LaneId=\"3\" timestampStart=\"20240131080000000\"/></VNX>")
                       .c_str());
    // The minute moves on with each case, giving 20240131_081500 and then 20240131_081600, so the
    // second case is a new recording and not a change to the first.
    const std::string name = "20240131_08" + std::to_string(minute++) + "00";
    const std::string path = Clip(name, "Recording");
    Check();
    ASSERT_NE(runner_.Hub()->Clips().CurrentClipName(), "") << c.first;
    Clip(name, "Complete", "2024-01-31T08:16:00.000");
    Check();
    // The case without a link has nothing to read here; the folder listing after the loop covers
    // it.
    if (c.second.empty()) continue;
    // readlink does not terminate what it writes. The zeroed buffer and the size less one keep the
    // target a valid string.
    char target[1024] = {0};
    ASSERT_GT(readlink((folder + "/" + c.second).c_str(), target, sizeof(target) - 1), 0) << c.second;
    EXPECT_EQ(path, target);
    // A later change keeps the link that is there.
    Clip(name, "Paused");
    Check();
    EXPECT_GT(readlink((folder + "/" + c.second).c_str(), target, sizeof(target) - 1), 0);
  }
  // Only the first clip's link: nothing of the second, in the folder or above it.
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(dir);
  EXPECT_EQ(names, std::vector<std::string>({cases[0].second}));
  struct stat info;
  // lstat looks at the link itself, so a stray link would be found even if its target did not
  // exist.
  EXPECT_NE(lstat((root_.Path() + "/escaped.mkv").c_str(), &info), 0);
  EXPECT_NE(lstat((folder + "/../../../escaped.mkv").c_str(), &info), 0);
  // Having no link does not make a clip unknown: the second one is still counted.
  EXPECT_EQ(runner_.Hub()->Clips().ClipCount(), 2u);
}

TEST_F(HttpClips, TheNewestClipGoesByFtpToSubscribersWithCredentials) {
  HttpReceiver receiver;
  ASSERT_EQ(Get("subscription?IPAddress=127.0.0.1&Port=" + std::to_string(receiver.Port()) +
                "&timeout=100000&mode=VIDEOCLIP&FtpUser=cam&FTPPass=pw&FtpPort=2121"),
            ReplyOk);
  std::string older = Clip("20240131_070000", "Complete", "2024-01-31T08:01:00.000");
  // Ageing this clip makes the other one the newest, and also keeps its completion from being
  // announced, which would upset the order of requests checked below.
  struct timeval past[2] = {{time(nullptr) - 1000, 0}, {time(nullptr) - 1000, 0}};
  ASSERT_EQ(utimes(older.c_str(), past), 0);
  Link(older, "older.mkv");
  std::string newest = Clip("20240131_080000", "Complete", "2024-01-31T08:01:00.000");
  Link(newest, "newest.mkv");
  Check();
  EXPECT_FALSE(runner_.Hub()->Clips().SendNewestClip(0));  // upload off
  device_.upload = true;
  device_.ftpFails = true;
  EXPECT_FALSE(runner_.Hub()->Clips().SendNewestClip(0));
  // One failing send makes three attempts. Exactly three entries also shows that the call with
  // upload off never reached the device.
  EXPECT_EQ(device_.Calls(), std::vector<std::string>(3, "put newest.mkv cam@127.0.0.1:2121"));
  // A failed transfer forgets nothing, so the next call can try the same clip again.
  EXPECT_EQ(runner_.Hub()->Clips().ClipCount(), 2u);

  device_.ftpFails = false;
  EXPECT_TRUE(runner_.Hub()->Clips().SendNewestClip(0));
  // The stop notice from the earlier Check() plus the transfer and the deletion that a successful
  // send brings.
  ASSERT_TRUE(receiver.WaitForCount(3));
  std::vector<std::string> lines = receiver.Lines();
  EXPECT_EQ(lines[0], "POST /stopvideoclip HTTP/1.1");  // the fresh clip's own notification
  EXPECT_EQ(lines[1], "POST /videocliptransferred HTTP/1.1");
  EXPECT_EQ(lines[2], "GET /deletevideoclip?name=" + std::string(GetVideoClipsDir()) + "/newest.mkv HTTP/1.1");
  EXPECT_NE(receiver.Requests()[1].find("<FileName>newest.mkv</FileName>"), std::string::npos);
  struct stat info;
  // Once sent, the clip loses its link and its place in the list; the older clip remains.
  EXPECT_NE(lstat((std::string(GetVideoClipsDir()) + "/newest.mkv").c_str(), &info), 0);
  EXPECT_EQ(runner_.Hub()->Clips().ClipCount(), 1u);
}

TEST_F(HttpClips, ABegunRecordingOrAWaitingIncidentAsksForARescanUntilItsClipComes) {
  HttpReceiver clips;
  ASSERT_EQ(Subscribe(clips, "VIDEOCLIP"), ReplyOk);
  struct timeval past[2] = {{time(nullptr) - 1000, 0}, {time(nullptr) - 1000, 0}};
  // The path resolves to the fixture's own rec folder. Setting it back 1000 seconds leaves rec2,
  // made next, as the recent recording.
  ASSERT_EQ(utimes((recordings_ + "/..").c_str(), past), 0);
  const std::string begun = std::string(GetSdCardMount()) + "/a/b/rec2";
  MakePath(begun + "/clips");
  std::ofstream(begun + "/recording.xml") << "<Recording/>";
  EXPECT_TRUE(Check());  // its index is there, its clip not yet
  // From here on Clip() writes into the new recording's folder, so the clip it was waiting for
  // appears there.
  recordings_ = begun + "/clips";
  Link(Clip("20240131_100000", "Recording"), "first.mkv");
  EXPECT_FALSE(Check());
  EXPECT_EQ(runner_.Hub()->Clips().ClipCount(), 1u);

  SendVnxMessage("<VNX source=\"A\"><Incident Event=\"begin\" type=\"USER\" LaneId=\"1\" "
                 "timestampStart=\"20240131100100000\"/></VNX>");
  ASSERT_EQ(runner_.Hub()->GetPendingIncidentType(), "USER");
  EXPECT_TRUE(Check());  // nothing new while the incident waits
  // A recording whose file name carries no date is known by its link, not named after the incident.
  std::string undated = Clip("clip-without-date", "Recording");
  Link(undated, "a clip.mkv");
  // No rescan is asked for once a new clip has come, even though the incident is still pending
  // because that clip could not take its name.
  EXPECT_FALSE(Check());
  EXPECT_EQ(runner_.Hub()->GetPendingIncidentType(), "USER");
  EXPECT_NE(Get("getvideocliplist").find("<FileName>a clip.mkv</FileName>"), std::string::npos);

  // Its deletion names it percent-encoded.
  unlink(undated.c_str());
  Check();
  // The starts of the two clips come first, so the deletion is the third request.
  ASSERT_TRUE(clips.WaitForCount(3));
  std::string deleted = clips.Lines()[2];
  EXPECT_EQ(deleted, "GET /deletevideoclip?name=" + std::string(GetVideoClipsDir()) + "/a%20clip.mkv HTTP/1.1");
}

TEST_F(HttpClips, TheNewestClipReachesARealFtpServerAndARefusingOneKeepsIt) {
  FTPSessionManager ftp;
  FtpTimeouts quick;
  // A pause between attempts measured on a clock that never moves would not end.
  quick.pauseMs = 0;  // the test's clock stands still
  quick.sliceMs = 20;
  ftp.SetTimeouts(quick);
  device_.ftp = &ftp;
  device_.upload = true;
  std::string newest = Clip("20240131_080000", "Complete", "2024-01-31T08:01:00.000");
  Link(newest, "newest.mkv");
  // Scanned before anyone subscribes, so the stop notice has no hearer and the receivers below
  // start with what the sending itself brings.
  Check();
  const std::string link = std::string(GetVideoClipsDir()) + "/newest.mkv";
  auto subscribe = [&](const HttpReceiver& receiver, int ftpPort) {
    return Get("subscription?IPAddress=127.0.0.1&Port=" + std::to_string(receiver.Port()) +
               "&timeout=100000&mode=VIDEOCLIP&FtpUser=clip&FTPPass=secret&FtpPort=" + std::to_string(ftpPort));
  };

  {
    const std::string folder = root_.Path() + "/refusing";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    PyFtpServer refusing(folder, true);
    ASSERT_GT(refusing.Port(), 0);
    HttpReceiver receiver;
    ASSERT_EQ(subscribe(receiver, refusing.Port()), ReplyOk);
    EXPECT_FALSE(runner_.Hub()->Clips().SendNewestClip(0));
    // The refusing server is tried three times, after which link, recording and list entry must
    // all still be there.
    EXPECT_EQ(device_.Calls().size(), 3u);
    struct stat info;
    EXPECT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_EQ(access(newest.c_str(), F_OK), 0);
    EXPECT_EQ(runner_.Hub()->Clips().ClipCount(), 1u);
    EXPECT_NE(access((refusing.Home() + "/newest.mkv").c_str(), F_OK), 0);
    // Must go before the block ends: the receiver and the refusing server are destroyed there, and
    // the next send should deal with the accepting server's subscriber alone.
    ASSERT_TRUE(runner_.Hub()->RemoveSubscriber("127.0.0.1", receiver.Port()));
    EXPECT_TRUE(receiver.Requests().empty());
  }

  const std::string folder = root_.Path() + "/accepting";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  PyFtpServer server(folder);
  ASSERT_GT(server.Port(), 0);
  HttpReceiver receiver;
  ASSERT_EQ(subscribe(receiver, server.Port()), ReplyOk);
  EXPECT_TRUE(runner_.Hub()->Clips().SendNewestClip(0));
  std::ifstream received(server.Home() + "/newest.mkv", std::ios::binary);
  // Compares the whole upload with the 2048 bytes that Clip() wrote, so a short or altered
  // transfer fails.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(received), std::istreambuf_iterator<char>()),
            std::string(2048, 'v'));
  ASSERT_TRUE(receiver.WaitForCount(2));
  std::vector<std::string> lines = receiver.Lines();
  EXPECT_EQ(lines[0], "POST /videocliptransferred HTTP/1.1");
  EXPECT_EQ(lines[1], "GET /deletevideoclip?name=" + link + " HTTP/1.1");
  EXPECT_NE(receiver.Requests()[0].find("<FileName>newest.mkv</FileName>"), std::string::npos);
  struct stat info;
  EXPECT_NE(lstat(link.c_str(), &info), 0);
  EXPECT_EQ(runner_.Hub()->Clips().ClipCount(), 0u);
}

TEST(HttpClipStatus, StatusFilesAreReadByTheirTexts) {
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  // Complete reads as 1 and Recording as 0; another status, text that is not XML and an overlong
  // file read as -1. The last case differs from a readable one by its 70000 spaces of padding.
  const std::pair<std::string, int> cases[] = {
      {"<R><Status>Complete</Status><StartTime>a</StartTime><StopTime>b</StopTime></R>", 1},
      {"<R><Status>Recording</Status></R>", 0},
      {"<R><Status>Paused</Status></R>", -1},
      {"not xml", -1},
      {"<R><Status>Complete</Status>" + std::string(70000, ' ') + "</R>", -1},
  };
  for (const auto& c : cases) {
    // Only the .xml is written. The reader is handed the .mkv path, which need not exist, and
    // finds the status file beside it by changing the extension.
    std::ofstream(root.Path() + "/c.xml") << c.first;
    std::string start;
    std::string stop;
    EXPECT_EQ(ReadClipStatus(root.Path() + "/c.mkv", &start, &stop), c.second) << c.first.substr(0, 40);
    if (c.second == 1) {
      EXPECT_EQ(start, "a");
      EXPECT_EQ(stop, "b");
    }
  }
  // c.xml is still there from the loop, so it is the .avi extension that gives -1 here, while the
  // next call fails for want of a status file.
  EXPECT_EQ(ReadClipStatus(root.Path() + "/c.avi", nullptr, nullptr), -1);
  EXPECT_EQ(ReadClipStatus(root.Path() + "/missing.mkv", nullptr, nullptr), -1);
}

}  // namespace
