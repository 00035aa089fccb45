// The C-style entry points through which the capture loop drives one analysis instance: create, start, queue
// requests, analyse frames, hand over on a preset change, free. All run on the capture thread.
#pragma once

#include "analysis/host/OemSdkContext.h"

class IXML_Node;

// Results of OemSdk_PostCommand.
enum OemSdkPostResult { kPostQueued = 0, kPostUnparsable = 1, kPostUnsupported = 2, kPostOtherDest = 3 };

// Creates an instance into *handle and returns 0, or returns a negative sum and creates nothing (*handle
// null): -1 width < 1, -2 height < 1, -4 format neither 1 nor 422, -16 empty name. The send callback
// becomes the program-wide output in every case.
int OemSdk_Init(const char* sourceName, int width, int height, int pixelFormat, int frameRateFactor,
                OemSdkSendCallback send, OemSdkContext** handle);
// Starts the analysis at the 17-digit stamp: states, analyzer, configuration message. 0.
int OemSdk_SetImageInfo(OemSdkContext* context, const char* stamp);
void OemSdk_SetPreset(OemSdkContext* context, const char* name, int number);
// 0 queued, 1 not parsable, 2 not a supported request, 3 addressed to another instance. The text stays the
// caller's.
int OemSdk_PostCommand(OemSdkContext* context, const char* text);
// One frame: queued requests, analysis, states, live images, overlay, incidents. 0, or the sum of 1 (null
// frame), 2 (stamp not 17 characters), 4 (null handle).
int OemSdk_ProcessFrame(OemSdkContext* context, const unsigned char* frame, const char* stamp, float reserved1,
                        float reserved2, float gain, float gainShort, float exposure, float exposureShort,
                        int reserved3, unsigned char noLive, unsigned char night, unsigned char nightMode);
// Moves the user-alarm flag and the open incidents to the new instance.
void OemSdk_CopySettings(OemSdkContext* from, OemSdkContext* to);
// Ends the open incidents (unless handed over), sends "Not running" and frees. 0; 1 for a null handle.
int OemSdk_Free(OemSdkContext* context);
int OemSdk_CountLives(OemSdkContext* context);
// A new configuration tree with its capabilities (the caller deletes it); null for a null handle.
IXML_Node* OemSdk_GetConfigXml(OemSdkContext* context);
