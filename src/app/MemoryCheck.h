// The low-memory rule of the capture loop: free memory that is known (at least 1 kB) and below the
// configured minimum ends the process; 0 or less means the figure could not be read.
#pragma once

// True when the process must end; freeKB is the smoothed available RAM, minimumMB the configured minimum.
inline bool IsBelowMinimumFreeMemory(long freeKB, long minimumMB) {
  return freeKB >= 1 && freeKB < minimumMB * 1000;
}
