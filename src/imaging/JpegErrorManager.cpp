#include "imaging/JpegErrorManager.h"

#include <cstring>

namespace {

// Library errors (corrupt data, bad parameters, allocation) come back to the armed setjmp.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}

// Warnings are kept as the last message only; nothing is printed to the console.
void OutputMessage(j_common_ptr cinfo) {
  JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
}

}  // namespace

jpeg_error_mgr* JpegErrorManagerInit(JpegErrorManager* manager) {
  std::memset(manager->message, 0, sizeof(manager->message));
  jpeg_error_mgr* base = jpeg_std_error(&manager->base);
  base->error_exit = ErrorExit;
  base->output_message = OutputMessage;
  return base;
}
