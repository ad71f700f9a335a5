#pragma once
// CErrorCommandExecutor: reports a conflict between the controller's update
// task queue and the legacy update request (90, 91) as the outcome of the
// current request: the managers' request in progress fails in its phase.

#include "RetCode.h"
#include "commands/CCommandExecutor.h"

class CRISAdapter;

class CErrorCommandExecutor : public CCommandExecutor {
 public:
  CErrorCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                        CRISAdapter &restClient, RetCode code);
  // The outcome writer's result when a failed state was written, else 0.
  int execute() override;
  bool isCommandAllowed() override { return true; }

 private:
  CVANTISMetadataInterface &m_errorMetadata;
  CRISAdapter &m_restClient;
  RetCode m_code;
};
