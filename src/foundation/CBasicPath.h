// The installation's folder set: install root and work root from the settings store (migrating old DAI and
// ULMAR sections), and the folders derived from them. Defaults need the application name to be known.
#pragma once

#include <string>

class CBasicPath {
 public:
  // Builds the set and hands it to the creator through out (may be null). On a failure it records the event
  // "CBasicPath::CBasicPath" and throws the integer 0.
  explicit CBasicPath(CBasicPath** out);
  ~CBasicPath() = default;
  CBasicPath(const CBasicPath&) = delete;
  CBasicPath& operator=(const CBasicPath&) = delete;

  const char* GetInstallRoot() const { return installRoot_.c_str(); }  // pathVantrel
  const char* GetWorkRoot() const { return workRoot_.c_str(); }        // pathWorkDir
  const char* GetBinDir() const { return bin_.c_str(); }
  const char* GetBinServicesDir() const { return binServices_.c_str(); }
  const char* GetErrorDir() const { return error_.c_str(); }
  const char* GetDataDir() const { return data_.c_str(); }
  const char* GetSequencesAnaDir() const { return sequencesAna_.c_str(); }
  const char* GetSequencesAna24HDir() const { return sequencesAna24H_.c_str(); }
  const char* GetLogsDir() const { return logs_.c_str(); }
  static const char* SequencesAnaName() { return "SequencesAna"; }
  static const char* SequencesAna24HName() { return "SequencesAna24H"; }

 private:
  void ReadRoots();
  void DeriveFolders();

  std::string installRoot_;
  std::string workRoot_;
  std::string bin_;
  std::string binServices_;
  std::string error_;
  std::string data_;
  std::string sequencesAna_;
  std::string sequencesAna24H_;
  std::string logs_;
};
