// The constant results shared by the camera sources.
#include "sequence/Camera.h"

// Maps an operation number to its fixed result. Unlisted numbers, even those outside the interface
// such as 200, fall through to 0.
int CameraConstantResult(int number) {
  const bool minusOne = (number >= 15 && number <= 20) || number == 23 || number == 24 || number == 27 ||
                        number == 28 || number == 31 || number == 33 || (number >= 44 && number <= 48) ||
                        (number >= 60 && number <= 64) || (number >= 73 && number <= 80) || number == 83 ||
                        number == 84;
  return minusOne ? -1 : 0;
}
