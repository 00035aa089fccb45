// The image step shared by the capture objects: a CurImage answer goes to the channel's newest record when this
// object asked for an image and the channel includes images. Router thread.
#pragma once

#include <atomic>

class DataPushChannel;
class IXML_Node;

// 1 when an image was attached.
int AttachRequestedImage(DataPushChannel* channel, std::atomic<bool>* requested, IXML_Node* message);
