// Lane measure accumulators and the measure file commands over a measures folder in a temporary root:
// listing rules, the exact CSV of crafted records, and client names that try to leave the folder.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "HttpTestSupport.h"
#include "TempRoot.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"
#include "http/HttpLaneMeasures.h"
#include "http/HttpMeasureFiles.h"
#include "http/HttpReplies.h"

namespace {

using XmlTree = std::unique_ptr<IXML_Node, int (*)(IXML_Node*)>;

std::string Text(IXML_Node* node) {
  char* text = node ? node->GetText() : nullptr;
  std::string result = text ? text : "";
  DeleteXMLBuffer(text);
  return result;
}

// "lane/Type" -> Value for every measure object.
std::map<std::string, std::string> Values(IXML_Node* camera) {
  std::map<std::string, std::string> values;
  IXML_Node* lanes = camera->GetChildByName("ListMeasureLane");
  for (int i = 0; i < lanes->GetNbChilds(); ++i) {
    IXML_Node* lane = lanes->GetChild(i);
    std::string id = Text(lane->GetChildByName("LaneId"));
    IXML_Node* objects = lane->GetChildByName("ListMeasureObject");
    for (int j = 0; j < objects->GetNbChilds(); ++j) {
      IXML_Node* object = objects->GetChild(j);
      values[id + "/" + Text(object->GetChildByName("Type"))] = Text(object->GetChildByName("Value"));
    }
  }
  return values;
}

const SystemDateTime kTime = {2024, 1, 31, 12, 5, 9, 7};

TEST(HttpLaneMeasures, LoopAndQueueAveragesAndTheirReset) {
  HttpMeasurePeriod period(300);
  Http_Loop* loop = new Http_Loop(1);
  Http_Queue* queue = new Http_Queue(2);
  period.lanes = {loop, queue};
  EXPECT_EQ(loop->AddMeasure(1, 0, 40, 100), 1);
  EXPECT_EQ(loop->AddMeasure(0, 0, 20, 103), 1);
  EXPECT_EQ(loop->AddMeasure(1, 1, -1, 999), -1);  // ignored, counter included
  EXPECT_EQ(loop->AddMeasure(1, 1, 60, 105), 1);
  EXPECT_EQ(queue->AddMeasure(10, 5, 3), 0);
  EXPECT_EQ(queue->AddMeasure(-1, 9, 3), -1);
  queue->AddMeasure(21, 0x80000001u, 4);

  XmlTree first(BuildMeasureXml(&period, &kTime, true), DeleteXMLNode);
  EXPECT_EQ(Text(first->GetChildByName("DateTimeUtc")), "2024-01-31T12:05:09.007");
  EXPECT_EQ(Text(first->GetChildByName("PeriodMSec")), "300000");
  std::map<std::string, std::string> expected = {
      {"1/Presence", "66"}, {"1/Stop", "33"},  {"1/Occupancy", "40"},          {"1/Count", "5"},
      {"2/Length", "15"},   {"2/Space", "3"}, {"2/End", "-2147483647"},
  };
  EXPECT_EQ(Values(first.get()), expected);

  XmlTree empty(BuildMeasureXml(&period, &kTime, false), DeleteXMLNode);
  for (const auto& value : Values(empty.get())) EXPECT_EQ(value.second, "-1") << value.first;
  loop->AddMeasure(0, 0, 0, 112);
  XmlTree next(BuildMeasureXml(&period, &kTime, true), DeleteXMLNode);
  EXPECT_EQ(Values(next.get())["1/Count"], "7");

  HttpMeasurePeriod none(60);
  XmlTree noLanes(BuildMeasureXml(&none, &kTime, true), DeleteXMLNode);
  char* text = noLanes->XmlToString();
  EXPECT_STREQ(text,
               "<MeasureCamera><DateTimeUtc>2024-01-31T12:05:09.007</DateTimeUtc><PeriodMSec>60000</PeriodMSec>"
               "<ListMeasureLane /></MeasureCamera>");
  DeleteXMLBuffer(text);
}

// One 79-byte record.
std::string Record(const char* utc, const char* local, char dst, int8_t camera, int16_t failSafe, int8_t lane,
                   int8_t cls, int16_t speed, int32_t headway) {
  std::string r(79, '\0');
  memcpy(&r[0], utc, 17);
  r[17] = '0';
  memcpy(&r[18], local, 17);
  r[35] = dst;
  r[36] = static_cast<char>(camera);
  auto put = [&](int at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) r[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(37, static_cast<uint16_t>(failSafe), 2);
  r[39] = static_cast<char>(lane);
  r[40] = static_cast<char>(cls);
  put(41, static_cast<uint16_t>(speed), 2);
  put(43, static_cast<uint32_t>(headway), 4);
  memcpy(&r[47], "not exported", 12);
  return r;
}

class HttpMeasureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    SetUpPackageDirs("curbwarden", "00408CABCDEF");
    measures_ = GetMeasuresDir();
    Make(measures_);
    Make(GetTempDir());
    port_ = runner_.Port();
  }
  static void Make(const std::string& path) {
    std::string partial;
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
  }
  void Write(const std::string& relative, const std::string& contents) {
    std::ofstream(measures_ + "/" + relative, std::ios::binary) << contents;
  }
  std::string Body(const std::string& request) {
    std::string reply = Exchange(port_, request);
    size_t blank = reply.find("\r\n\r\n");
    return blank == std::string::npos ? reply : reply.substr(blank + 4);
  }
  int TempFiles() {
    int count = 0;
    for (auto* dir = opendir(GetTempDir()); dir != nullptr;) {
      struct dirent* entry = readdir(dir);
      if (entry == nullptr) {
        closedir(dir);
        break;
      }
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    return count;
  }

  TempRoot root_;
  std::string measures_;
  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
  int port_ = 0;
};

TEST_F(HttpMeasureFiles, ListsOnlyDayFoldersAndFilesThatFollowTheRules) {
  for (const char* day : {"20240131", "2024013", "2024013a"}) Make(measures_ + "/" + day);
  for (const char* day : {"20240131", "2024013", "2024013a"}) Write(std::string(day) + "/x_period_300.csv", "a;b\n");
  Write("20240131/traffic.csv", "");
  Write("20240131/traffic_period_300.txt", "");
  std::string two = Record("20240131080000000", "20240131090000000", '0', 0, 0, 1, 1, 50, 1000) +
                    Record("20240131235959999", "20240201005959999", '0', 0, 0, 1, 1, 50, 1000);
  Write("20240131/individualmeasurement.utc", two);
  Write("20240131/individualmeasurement.local", std::string(100, 'x'));

  std::string list = Body("GET /getmeasurefilelist HTTP/1.0\r\n\r\n");
  EXPECT_NE(list.find("<MeasureFile><FileName>x_period_300.csv</FileName><PeriodMSec>300000</PeriodMSec>"
                      "<StartDateTimeUtc>2024-01-31T00:00:00.000Z</StartDateTimeUtc>"),
            std::string::npos)
      << list;
  EXPECT_EQ(list.find("x_period_300.csv", list.find("x_period_300.csv") + 1), std::string::npos) << list;
  EXPECT_EQ(list.find("traffic"), std::string::npos);

  std::string individual = Body("GET /getindividualmeasurefilelist HTTP/1.0\r\n\r\n");
  EXPECT_EQ(individual,
            "<MeasureFileList><List><MeasureFile><FileName>individualmeasurement.utc</FileName><PeriodMSec>0"
            "</PeriodMSec><StartDateTimeUtc>2024-01-31T08:00:00.000Z</StartDateTimeUtc><StopDateTimeUtc>"
            "2024-01-31T23:59:59.999Z</StopDateTimeUtc><SizeMB>0.000</SizeMB></MeasureFile></List></MeasureFileList>");
  Write("20240131/individualmeasurement.utc", "");
  EXPECT_NE(Body("GET /getindividualmeasurefilelist HTTP/1.0\r\n\r\n")
                .find("<FileName>individualmeasurement.utc</FileName><PeriodMSec>0</PeriodMSec><SizeMB>"),
            std::string::npos);
  EXPECT_EQ(Exchange(port_, "GET /getmeasure HTTP/1.0\r\n\r\n"), ReplyNok);
}

TEST_F(HttpMeasureFiles, IndividualFileExportsTheExactCsv) {
  Make(measures_ + "/20240131");
  Write("20240131/cameraname", "North\nSouth\n");
  std::string records = Record("20240131080000123", "20240131090000123", '1', 1, -2, -3, 4, -500, -70000) +
                        Record("20240131080001000", "20240131090001000", '0', 2, 0, 1, 0, 0, 0) +
                        Record("20240131080002000", "20240131090002000", 'x', -1, 1, 1, 1, 1, 1) + "trailing!!";
  Write("20240131/individualmeasurement.utc", records);
  std::string csv =
      "EntityId;CameraName;Date;Time;LocalDate;LocalTime;FailSafe;LaneId;Class;Speed;Headway;\n"
      "00408CABCDEF;South;2024/01/31;08:00:00.123;2024/01/31;09:00:00.123D;-2;-3;4;-500;-70000;\n"
      "00408CABCDEF;;2024/01/31;08:00:01.000;2024/01/31;09:00:01.000;0;1;0;0;0;\n"
      "00408CABCDEF;;2024/01/31;08:00:02.000;2024/01/31;09:00:02.000;1;1;1;1;1;\n";
  EXPECT_EQ(Exchange(port_, "GET /getindividualmeasurefile?FileName=individualmeasurement.utc&Date=20240131 "
                            "HTTP/1.0\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                std::to_string(csv.size()) + "\r\n\r\n" + csv);
  EXPECT_EQ(TempFiles(), 0);
  // Any plain file of the day folder downloads as it is; a folder does not.
  Write("20240131/a_period_60.csv", "x;y\n");
  Make(measures_ + "/20240131/folder");
  const std::pair<const char*, std::string> files[] = {
      {"individualmeasurement.utc", records}, {"cameraname", "North\nSouth\n"}, {"a_period_60.csv", "x;y\n"},
      {"folder", "NOK"},                      {"missing.csv", "NOK"},
  };
  for (const auto& f : files) {
    EXPECT_EQ(Body(std::string("GET /getmeasurefile?FileName=") + f.first + "&Date=20240131 HTTP/1.0\r\n\r\n"),
              f.second)
        << f.first;
  }
}

TEST_F(HttpMeasureFiles, NamesThatLeaveTheFolderAreRefusedAndTouchNothing) {
  Make(measures_ + "/20240131");
  Write("20240131/a_period_60.csv", "secret");
  std::ofstream(root_.Path() + "/outside_period_1.csv") << "outside";
  std::ofstream(root_.Path() + "/outside.txt") << "outside";
  const char* requests[] = {
      "GET /getmeasurefile?FileName=..&Date=20240131 HTTP/1.0\r\n\r\n",
      "GET /getmeasurefile?FileName=../../../../../../outside_period_1.csv&Date=20240131 HTTP/1.0\r\n\r\n",
      "GET /getmeasurefile?FileName=a_period_60.csv&Date=../20240131 HTTP/1.0\r\n\r\n",
      "GET /getmeasurefile?FileName=a/b_period_1.csv&Date=20240131 HTTP/1.0\r\n\r\n",
      "GET /getmeasurefile?FileName=../../../../../../outside.txt&Date=20240131 HTTP/1.0\r\n\r\n",
      "GET /getmeasurefile?FileName=..%2F..%2Foutside.txt&Date=20240131 HTTP/1.0\r\n\r\n",
      "GET /getmeasurefile?FileName=a_period_60.csv&Date=2024013 HTTP/1.0\r\n\r\n",
      "GET /getmeasurefile?FileName=a_period_60.csv HTTP/1.0\r\n\r\n",
      "GET /getindividualmeasurefile?FileName=../x&Date=20240131 HTTP/1.0\r\n\r\n",
      "GET /getindividualmeasurefile?FileName=individualmeasurement.utc&Date=20240131 HTTP/1.0\r\n\r\n",
  };
  for (const char* request : requests) EXPECT_EQ(Exchange(port_, request), ReplyNok) << request;
  std::string longName = "GET /getmeasurefile?FileName=" + std::string(300, 'a') + "_period_1.csv&Date=20240131";
  EXPECT_EQ(Exchange(port_, longName + " HTTP/1.0\r\n\r\n"), ReplyNok);
  EXPECT_EQ(TempFiles(), 0);
}

}  // namespace
