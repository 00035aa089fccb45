// libjpeg's error manager for the platform's JPEG calls: a fatal error jumps back to the caller's setjmp with
// libjpeg's message, instead of ending the process; warnings stay quiet. Include after <jpeglib.h>.
#pragma once

#include <csetjmp>

namespace vuro {

struct JpegErrorExit {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];

  // Installs the manager on a compress or decompress object before its create call.
  jpeg_error_mgr* Install() {
    message[0] = '\0';
    jpeg_error_mgr* errors = jpeg_std_error(&manager);
    errors->error_exit = [](j_common_ptr info) {
      JpegErrorExit* exit = reinterpret_cast<JpegErrorExit*>(info->err);
      (*info->err->format_message)(info, exit->message);
      longjmp(exit->jump, 1);
    };
    errors->emit_message = [](j_common_ptr, int) {};  // warnings of damaged but usable files stay quiet
    return errors;
  }
};

}  // namespace vuro
