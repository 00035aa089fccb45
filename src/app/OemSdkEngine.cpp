/*
 * Passes the calls of the analysis interface on to the OemSdk functions, turning the opaque handle
 * back into its context. Create yields the handle that the other calls need and Free takes it
 * back; the object itself keeps only the device services.
 */
#include "app/OemSdkEngine.h"

#include "analysis/host/OEM_SDK.h"
#include "messaging/SendVnxMessage.h"

namespace {
// The cast is unchecked: the handle must be one that Create gave out.
OemSdkContext* Context(AnalysisEngine::Handle handle) { return static_cast<OemSdkContext*>(handle); }
}  // namespace

int OemSdkEngine::Create(const AnalysisParams& params, Handle* handle) {
  OemSdkContext* context = nullptr;
  int result = OemSdk_Init(params.name.c_str(), params.width, params.height, params.pixelFormat, params.flags,
                           SendVnxAnalysisMessage, &context);
  *handle = result < 0 ? nullptr : context;
  // The services are handed over only here, so SetDevice has to come before Create. A negative
  // result leaves the caller a null handle.
  if (context != nullptr && result >= 0) OemSdk_SetDevice(context, device_);
  return result;
}

// At most the first 32 characters of the name are passed on.
void OemSdkEngine::SetPreset(Handle handle, const std::string& name, int number) {
  OemSdk_SetPreset(Context(handle), name.substr(0, 32).c_str(), number);
}

void OemSdkEngine::SetImageInfo(Handle handle, const std::string& stamp) {
  OemSdk_SetImageInfo(Context(handle), stamp.c_str());
}

void OemSdkEngine::PostCommand(Handle handle, const char* text) { OemSdk_PostCommand(Context(handle), text); }

void OemSdkEngine::ProcessFrame(Handle handle, const unsigned char* frame, const std::string& stamp) {
  OemSdk_ProcessFrame(Context(handle), frame, stamp.c_str(), 0.5f, 0.5f, -1.0f, -1.0f, -1.0f, -1.0f, 0, 0, 0, 0);
}

void OemSdkEngine::CopySettings(Handle from, Handle to) { OemSdk_CopySettings(Context(from), Context(to)); }

void OemSdkEngine::Free(Handle handle) { OemSdk_Free(Context(handle)); }

IXML_Node* OemSdkEngine::GetConfigXml(Handle handle) { return OemSdk_GetConfigXml(Context(handle)); }

int OemSdkEngine::CountLives(void* handle) { return OemSdk_CountLives(Context(handle)); }
