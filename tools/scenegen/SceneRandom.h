// Counter-based randomness: every value is a pure function of the seed and its coordinates, so a frame,
// a texture cell or a noise sample is the same whatever order the frames are rendered in.
#pragma once

#include <cstdint>

class SceneRandom {
 public:
  explicit SceneRandom(uint64_t seed) : seed_(seed) {}

  // 64 well-mixed bits of (seed, a, b, c).
  uint64_t Bits(uint64_t a, uint64_t b, uint64_t c) const;
  // Uniform in [0, 1).
  double Unit(uint64_t a, uint64_t b, uint64_t c) const;
  // Uniform with mean 0 and standard deviation 1.
  double Flat(uint64_t a, uint64_t b, uint64_t c) const;
  // Approximately normal with mean 0 and standard deviation 1 (a table of quantiles).
  float Normal(uint64_t a, uint64_t b, uint64_t c) const;

 private:
  uint64_t seed_;
};
