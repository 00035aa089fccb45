// IDatapushOEMEventListener: a capture object fed by the manager with the analysis messages of its kind.
// Called on the router thread with the manager's listener mutex held.
#pragma once

class IXML_Node;

// Event codes of the fan-out.
enum DataPushEvent { kPushConfig = 1, kPushMeasure = 2, kPushIndividualMeasure = 3, kPushIncident = 4,
                     kPushImage = 5, kPushState = 6, kPushState2 = 7 };

class IDatapushOEMEventListener {
 public:
  virtual ~IDatapushOEMEventListener() = default;
  virtual int OnEvent(int code, IXML_Node* message) = 0;
};
