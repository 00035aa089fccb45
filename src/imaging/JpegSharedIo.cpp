/*
 * Creates the shared lock, destination and source on first use.
 */
#include "imaging/JpegSharedIo.h"

JpegSharedIo& JpegSharedIo::Instance() {
  static JpegSharedIo instance;
  return instance;
}
