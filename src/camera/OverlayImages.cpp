#include "camera/OverlayImages.h"

#include <cstdio>

#include "camera/OverlayFont.h"
#include "foundation/FileOps.h"

namespace {

// Where each kind of file keeps its pixel bytes: the buffer size, how many bytes are read and how far before
// the end of the file they start.
struct Layout {
  size_t buffer;
  size_t read;
  size_t fromEnd;
};
constexpr Layout kGlyph = {540, 493, 542};
constexpr Layout kLabel = {1560, 1198, 1198};
constexpr Layout kWide = {12544, 12100, 12100};

// The image of a layout, or an empty vector when the file is missing or too short.
std::vector<uint8_t> ReadImage(const std::string& path, const Layout& layout) {
  std::vector<uint8_t> image;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return image;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size >= static_cast<long>(layout.fromEnd) &&
        std::fseek(file, size - static_cast<long>(layout.fromEnd), SEEK_SET) == 0) {
      image.assign(layout.buffer, 0);
      if (std::fread(image.data(), 1, layout.read, file) != layout.read) image.clear();
    }
  }
  std::fclose(file);
  return image;
}

// A file already there is kept; a new one appears whole or not at all (a cut file would put other bytes where its
// pixels are read).
bool WriteImage(const std::string& path, const std::vector<uint8_t>& pixels, const Layout& layout) {
  if (FileExists(path.c_str())) return true;
  std::vector<uint8_t> bytes(54 + layout.fromEnd, 0);  // a header-sized lead, then the bytes read back
  bytes[0] = 'B';
  bytes[1] = 'M';
  for (size_t i = 0; i < pixels.size() && i < layout.read; ++i) bytes[54 + i] = pixels[i];
  return ReplaceFileContents(path.c_str(), bytes.data(), bytes.size(), ".tmp");
}

// A character of the overlay font's body, three times enlarged, into an image of the given width.
void PutLargeCharacter(std::vector<uint8_t>* image, int width, int left, int top, char character) {
  const uint8_t* glyph = OverlayFont::Glyph(static_cast<unsigned char>(character));
  for (int row = 0; row < OverlayFont::kRows; ++row) {
    for (int column = 0; column < OverlayFont::kColumns; ++column) {
      if (glyph[row * OverlayFont::kColumns + column] != 1) continue;
      for (int i = 0; i < 9; ++i) {
        const int x = left + (column - 1) * 3 + i % 3;
        const int y = top + (row - 2) * 3 + i / 3;
        if (x >= 0 && x < width && y >= 0 && static_cast<size_t>(y * width + x) < image->size()) {
          (*image)[static_cast<size_t>(y * width + x)] = 1;
        }
      }
    }
  }
}

// A disc about the mask centre: index inside radius inner, rim index up to radius outer.
std::vector<uint8_t> DiscImage(int rows, int inner, uint8_t fill, int outer, uint8_t rim) {
  std::vector<uint8_t> image(static_cast<size_t>(rows) * OverlayImages::kWideWidth, 0);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < OverlayImages::kWideWidth; ++x) {
      const int dx = x - OverlayImages::kDiscCentre;
      const int dy = y - OverlayImages::kDiscCentre;
      const int r2 = dx * dx + dy * dy;
      if (r2 <= inner * inner) {
        image[static_cast<size_t>(y) * OverlayImages::kWideWidth + x] = fill;
      } else if (r2 <= outer * outer) {
        image[static_cast<size_t>(y) * OverlayImages::kWideWidth + x] = rim;
      }
    }
  }
  return image;
}

}  // namespace

int OverlayImages::Load(const std::string& folder) {
  int present = 0;
  auto load = [&](std::vector<uint8_t>* image, const char* name, const Layout& layout) {
    *image = ReadImage(folder + "/" + name, layout);
    if (!image->empty()) ++present;
  };
  for (int digit = 0; digit < 10; ++digit) {
    const std::string name = "digit_" + std::to_string(digit) + ".bmp";
    load(&digits_[digit], name.c_str(), kGlyph);
  }
  load(&semicolon_, "digit_semicolon.bmp", kGlyph);
  load(&min_, "min.bmp", kLabel);
  load(&background_, "back_indexed.bmp", kWide);
  load(&disc_, "edge.bmp", kWide);
  load(&sector_, "sector.bmp", kWide);
  return present;
}

const std::vector<uint8_t>* OverlayImages::Digit(int digit) const {
  return digit >= 0 && digit < 10 ? Get(digits_[digit]) : nullptr;
}

bool OverlayImages::WriteDefaults(const std::string& folder) {
  bool ok = true;
  for (int digit = 0; digit <= 10; ++digit) {
    std::vector<uint8_t> glyph(static_cast<size_t>(kDigitWidth) * kDigitRows, 0);
    PutLargeCharacter(&glyph, kDigitWidth, 2, 1, digit < 10 ? static_cast<char>('0' + digit) : ':');
    const std::string name = digit < 10 ? "digit_" + std::to_string(digit) + ".bmp" : "digit_semicolon.bmp";
    ok = WriteImage(folder + "/" + name, glyph, kGlyph) && ok;
  }
  std::vector<uint8_t> label(static_cast<size_t>(kMinWidth) * kMinRows, 0);
  PutLargeCharacter(&label, kMinWidth, 1, 1, 'm');
  PutLargeCharacter(&label, kMinWidth, 18, 1, 'i');
  PutLargeCharacter(&label, kMinWidth, 35, 1, 'n');
  ok = WriteImage(folder + "/min.bmp", label, kLabel) && ok;
  // A translucent face with a dark rim behind the timer; the sector fills the disc mask in red.
  ok = WriteImage(folder + "/back_indexed.bmp", DiscImage(kBackgroundRows, 50, 9, 52, 14), kWide) && ok;
  ok = WriteImage(folder + "/edge.bmp", DiscImage(kBackgroundRows, 48, 1, 48, 1), kWide) && ok;
  ok = WriteImage(folder + "/sector.bmp", DiscImage(kBackgroundRows, 48, 1, 48, 1), kWide) && ok;
  return ok;
}
