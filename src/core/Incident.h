// The application core's record of one traffic incident as the analysis reports it ("Incident" element with
// "Event" begin or end), and its XML form. The record owns its texts; stamps stay compact (YYYYMMDDhhmmssmmm)
// and are converted to ISO 8601 only when written. One thread at a time.
#pragma once

#include <string>

class IXML_Node;

namespace Vexo {

class Incident {
 public:
  Incident(int width, int height) : width_(width), height_(height) {}
  // Copies everything but the PTZ preset and the image, with another image size.
  Incident(const Incident& other, int width, int height);
  virtual ~Incident() = default;
  Incident& operator=(const Incident&) = delete;

  // A new record from an analysis "Incident" element (the caller owns it); missing numbers read 0, texts "".
  static Incident* FromEvent(IXML_Node* event, int width, int height);

  // New "Incident" element: IncType, LaneId, IncCategory, StartDateTimeUtc, [StopDateTimeUtc], EventDateTimeUtc,
  // [SeqName], Width, Height, Line, Column, [PtzPreset], [Base64JPEGImage when asked and present].
  IXML_Node* ToXml(bool includeImage) const;

  const char* GetPublicTypeName() const;
  // Numeric code of the type, -1 when it has none.
  int GetTypeCode() const;
  // 1 "Record", 2 "Aid", 0 otherwise.
  int GetCategoryCode() const;
  // "USER" sets "Record", the aid types "Aid" (ignoring case); other names leave it.
  void SetCategoryFromType(const char* type);
  // Same position, lane, type, event and start stamps and pos (bit for bit).
  bool IsSameIncident(const Incident& other) const;

  const std::string& GetType() const { return type_; }
  const std::string& GetEventStamp() const { return eventStamp_; }
  const std::string& GetStartStamp() const { return startStamp_; }
  const std::string& GetStopStamp() const { return stopStamp_; }
  void SetStopStamp(const std::string& stamp) { stopStamp_ = stamp; }
  const std::string& GetSequenceName() const { return sequenceName_; }
  void SetSequenceName(const std::string& name) { sequenceName_ = name; }
  const std::string& GetCategory() const { return category_; }
  const std::string& GetPtzPreset() const { return ptzPreset_; }
  bool IsBegin() const { return begin_; }
  int GetLane() const { return lane_; }
  int GetX() const { return x_; }
  int GetY() const { return y_; }
  float GetPos() const { return pos_; }

 private:
  std::string type_;
  std::string eventStamp_;
  std::string startStamp_;
  std::string stopStamp_;
  std::string ptzPreset_;
  std::string category_;
  std::string sequenceName_;
  bool begin_ = false;
  int x_ = 0;
  int y_ = 0;
  int lane_ = 0;
  float pos_ = 0;
  int width_;
  int height_;
  std::string image_;
};

}  // namespace Vexo

// The ISO form (YYYY-MM-DDThh:mm:ss.mmmZ) of a compact stamp, "" for an empty one.
std::string IsoStamp(const std::string& compact);
