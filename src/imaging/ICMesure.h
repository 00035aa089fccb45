// One named traffic value of a lane or sub-lane with its unit, aggregation method and category codes.
// Measures merge (Cumulate) by their aggregation method; a value of -1.0 or less means "no value".
#pragma once

namespace MesuresDll {

class CMesure {
 public:
  virtual int Cumulate(CMesure* other) = 0;
  virtual int IsType(const char* type) = 0;
  virtual float GetValue() = 0;
  virtual int GetValueInt() = 0;
  virtual int GetUnit() = 0;
  virtual int GetLaneId() = 0;
  virtual int GetSubLaneId() = 0;
  virtual const char* GetType() = 0;
  virtual const char* GetSubType() = 0;
  virtual int GetCategory() = 0;
  virtual ~CMesure() = default;
};

}  // namespace MesuresDll

// Longest type or subtype text; longer texts are cut.
constexpr int kMesureNameLength = 11;

// Aggregation codes.
enum MesureAgregMethod { kAgregLast = 0, kAgregSum = 1, kAgregMean = 2, kAgregMax = 3, kAgregMin = 4 };

class ICMesure : public MesuresDll::CMesure {
 public:
  ICMesure(int laneID, int subLaneID, const char* type, const char* subtype, int unit, int agregMethod, int category,
           float value);
  ICMesure(const ICMesure& other) = default;
  ICMesure& operator=(const ICMesure& other) = default;
  ~ICMesure() override = default;

  int Cumulate(MesuresDll::CMesure* other) override;
  int IsType(const char* type) override;
  float GetValue() override;
  int GetValueInt() override;
  int GetUnit() override;
  int GetLaneId() override;
  int GetSubLaneId() override;
  const char* GetType() override;
  const char* GetSubType() override;
  int GetCategory() override;

  int GetAgregMethod() const { return agregMethod_; }
  int GetValueCount() const { return valueCount_; }
  // Same lane, sub-lane, type and subtype.
  bool IsSameMeasure(const ICMesure& other) const;

  // Code texts of the XML form; codes outside the tables give the text of code 0.
  static const char* UnitText(int code);
  static const char* AgregMethodText(int code);
  static const char* CategoryText(int code);
  // Texts outside the tables give 0, or 1 ("Tra") for a category.
  static int UnitCode(const char* text);
  static int AgregMethodCode(const char* text);
  static int CategoryCode(const char* text);

 private:
  char type_[kMesureNameLength + 1] = {};
  char subtype_[kMesureNameLength + 1] = {};
  int laneID_;
  int subLaneID_;
  int unit_;
  int agregMethod_;
  int category_;
  float value_;
  int valueCount_;
};

// Copies at most kMesureNameLength characters of text (null gives an empty text) into a NUL-terminated slot.
void CopyMesureName(char (&slot)[kMesureNameLength + 1], const char* text);

// C-style entry points (module "Mesure" of the event log).
MesuresDll::CMesure* CreateCMesure(int laneID, int subLaneID, const char* type, const char* subtype, int unit,
                                   int agregMethod, int category, float value);
MesuresDll::CMesure* DuplicateCMesure(MesuresDll::CMesure* measure);
int FreeCMesure(MesuresDll::CMesure* measure);
float MES_GetValue(MesuresDll::CMesure* measure);
int MES_GetValueInt(MesuresDll::CMesure* measure);
int MES_GetUnit(MesuresDll::CMesure* measure);
int MES_GetLaned(MesuresDll::CMesure* measure);
int MES_GetSubLaneId(MesuresDll::CMesure* measure);
int MES_GetCategory(MesuresDll::CMesure* measure);
// Copy the text into buffer (at least kMesureNameLength + 1 bytes) and return its length; 0 for null arguments.
int MES_GetTypeMeasure(MesuresDll::CMesure* measure, char* buffer);
int MES_GetSubTypeMeasure(MesuresDll::CMesure* measure, char* buffer);
