// Relay-board settings of the settings store: the board type (Software\VANTREL\Relays) and the Adam
// module parameters (Relays\AdamParams), with defaults and bounds written back when missing.
#pragma once

#include <cstddef>
#include <string>

class CRelayBoardSettings {
 public:
  // Board types: 0 None, 1 Adam, 2 Simulation.
  static bool BoardTypeName(char* out, size_t outSize, int type);
  static bool IsAdamBoard(const char* text);
  static bool IsBoardPresent(const char* text);

  // Writes the comment entry "#boardType (comment)", then reads boardType (default "None", not written).
  bool LoadBoardType(char* out, size_t outSize);
  bool SaveBoardType(const char* text);

  // Reads the product, then baseAdr, baudRate, Comm, ModuleName, nbModules and timeOutError.
  bool LoadAdamParams();
  // Writes baseAdr, baudRate, Comm, UseRs232Converter, ModuleName, nbModules, timeOutError; stops at the
  // first failed write.
  bool SaveAdamParams() const;

  int GetBaseAdr() const { return baseAdr_; }
  int GetBaudRate() const { return baudRate_; }
  int GetComm() const { return comm_; }
  const char* GetModuleName() const { return moduleName_.c_str(); }
  int GetNbModules() const { return nbModules_; }
  int GetTimeOutError() const { return timeOutError_; }
  void SetBaseAdr(int value) { baseAdr_ = value; }
  void SetBaudRate(int value) { baudRate_ = value; }
  void SetComm(int value) { comm_ = value; }
  void SetModuleName(const char* name) { moduleName_ = name ? name : ""; }
  void SetNbModules(int value) { nbModules_ = value; }
  // Accepts 0 to 3600.
  bool SetTimeOutError(int value);

 private:
  int baseAdr_ = 0;
  int baudRate_ = 0;
  int comm_ = 0;
  std::string moduleName_;
  int nbModules_ = 0;
  int timeOutError_ = 0;
};
