// libjpeg error manager that returns to the caller instead of ending the process.
// The caller arms Jump with setjmp before any libjpeg call and aborts the codec object when it fires.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

struct JpegErrorManager {
  jpeg_error_mgr base;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Installs the manager on a compression or decompression object (before its creation call).
jpeg_error_mgr* JpegErrorManagerInit(JpegErrorManager* manager);

// Runs body (libjpeg calls only; no objects with destructors inside it) with the manager armed.
// Returns false when libjpeg reported an error; the caller then aborts its codec object.
template <typename Body>
bool JpegRunGuarded(JpegErrorManager* manager, const Body& body) {
  if (setjmp(manager->jump) != 0) return false;
  body();
  return true;
}
