/*
 * Drops pixels outside the buffer, then lets WriteNibble apply the overwrite rule.
 */
#include "camera/OrbitaneStreamVuchip7.h"

void OrbitaneStreamVuchip7::PutPixel(int x, int y, int index, bool overwrite) {
  if (x < 0 || y < 0 || x >= BufferWidth() || y >= BufferHeight()) return;
  WriteNibble(ByteOf(x, y), x % 2 != 0, index, overwrite);
}
