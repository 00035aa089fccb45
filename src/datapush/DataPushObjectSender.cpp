// Sender timer step.
#include "datapush/DataPushObjectSender.h"

#include "datapush/DataPushChannel.h"

// Runs SendRecords synchronously, so a step lasts as long as that call.
void DataPushObjectSender::OnTimer() { channel_->SendRecords(); }
