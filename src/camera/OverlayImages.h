// The small images of the parking timer, read from the package's "Resources" folder: ten digit glyphs and a
// semicolon (20 x 23), the "min" label (52 x 23) and three 112-byte-wide images (background, disc mask, sector).
// Each file's pixel bytes sit at fixed offsets from its end; a file that is missing or shorter than those offsets
// leaves its image absent, and an absent image is not drawn. WriteDefaults writes the product's own where missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class OverlayImages {
 public:
  static constexpr int kDigitWidth = 20;
  static constexpr int kDigitRows = 23;
  static constexpr int kMinWidth = 52;
  static constexpr int kMinRows = 23;
  static constexpr int kWideWidth = 112;
  static constexpr int kBackgroundRows = 108;
  // Centre of the disc mask (row and column).
  static constexpr int kDiscCentre = 55;

  static constexpr int kImageCount = 15;

  // Loads every image from folder; returns the number of images present (at most kImageCount).
  int Load(const std::string& folder);

  // Buffers of the loaded images (540, 1560 or 12544 bytes), or null when absent.
  const std::vector<uint8_t>* Digit(int digit) const;
  const std::vector<uint8_t>* Semicolon() const { return Get(semicolon_); }
  const std::vector<uint8_t>* Min() const { return Get(min_); }
  const std::vector<uint8_t>* Background() const { return Get(background_); }
  const std::vector<uint8_t>* Disc() const { return Get(disc_); }
  const std::vector<uint8_t>* Sector() const { return Get(sector_); }

  // Writes those of "digit_0.bmp" to "digit_9.bmp", "digit_semicolon.bmp", "min.bmp", "back_indexed.bmp",
  // "edge.bmp" and "sector.bmp" that folder (which must exist) lacks, each through a temporary renamed into place
  // (a kill leaves whole files and one "<name>.tmp" the next write reuses). False when a file cannot be written.
  static bool WriteDefaults(const std::string& folder);

 private:
  static const std::vector<uint8_t>* Get(const std::vector<uint8_t>& image) {
    return image.empty() ? nullptr : &image;
  }

  std::vector<uint8_t> digits_[10];
  std::vector<uint8_t> semicolon_;
  std::vector<uint8_t> min_;
  std::vector<uint8_t> background_;
  std::vector<uint8_t> disc_;
  std::vector<uint8_t> sector_;
};
