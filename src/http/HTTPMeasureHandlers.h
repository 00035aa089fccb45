// The measure file commands: lists of aggregated and individual-measure files, the download of one aggregated
// file, the CSV export of an individual-measure file, and "getmeasure", which is refused. Client names are
// checked (8-digit day, plain file name of the listed kind) before any path is built.
#pragma once

#include <string>

#include "http/HTTPCmdHandler.h"

class HTTPGetMeasurements : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPGetMeasureFileList : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPGetIndividualMeasureFileList : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

// "FileName" and "Date" of a measure file.
class HTTPMeasureFileParams : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;

 protected:
  std::string fileName_;
  std::string date_;
};

class HTTPGetMeasureFile : public HTTPMeasureFileParams {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPGetIndividualMeasureFile : public HTTPMeasureFileParams {
 public:
  void Process(HTTPConnection* connection) override;
};
