/*
 * Turns live image messages into JPEG bytes. A whole image is decoded at once from the message's
 * first child; a piece is stored until the series is complete, then the joined text is decoded to
 * an element, and that element's "Bits" to the JPEG. Pieces must arrive in order from Part 0,
 * since their position in the list is their only record.
 */
#include "http/HttpLiveImageAssembler.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A decimal attribute within [0, limit]; -1 otherwise.
int SmallNumber(IXML_Node* element, const char* name, int limit) {
  const char* text = element->GetAttributeStringRef(name);
  if (text == nullptr || *text == '\0') return -1;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    // The limit is tested after each digit, so a long run of digits returns -1 before the value
    // can overflow.
    value = value * 10 + (*p - '0');
    if (value > limit) return -1;
  }
  return static_cast<int>(value);
}

}  // namespace

bool DecodeStrictBase64(const char* text, size_t length, std::string* bytes) {
  if (text == nullptr || length == 0 || length % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '=') {
      // The length is at least 4 here, so the subtraction cannot wrap. "QQ==" passes, while "Q==="
      // fails at index 1.
      if (i < length - 2) return false;
      ++padding;
    } else if (padding > 0 || !IsBase64Char(text[i])) {
      return false;
    }
  }
  size_t n = 0;
  std::unique_ptr<unsigned char[]> decoded(DecodeBase64(text, length, &n));
  if (!decoded) return false;
  bytes->assign(reinterpret_cast<const char*>(decoded.get()), n);
  return true;
}

std::string DecodeBitsAttribute(IXML_Node* element) {
  std::string jpeg;
  const char* bits = element ? element->GetAttributeStringRef("Bits") : nullptr;
  if (bits == nullptr || !DecodeStrictBase64(bits, strlen(bits), &jpeg)) jpeg.clear();
  return jpeg;
}

void HttpLiveImageAssembler::Reset() {
  pieces_.clear();
  keptBytes_ = 0;
}

std::string HttpLiveImageAssembler::Take(IXML_Node* liveImage) {
  if (liveImage == nullptr) return std::string();
  if (liveImage->GetNbChilds() > 0) return DecodeBitsAttribute(liveImage->GetChild(0));

  int part = SmallNumber(liveImage, "Part", kMaxParts);
  int count = SmallNumber(liveImage, "NbParts", kMaxParts);
  const char* data = liveImage->GetAttributeStringRef("Data");
  if (part < 0 || count < 1 || data == nullptr) return std::string();
  // Part 0 always starts afresh, which also discards a finished or broken series.
  if (part == 0) Reset();
  size_t length = strlen(data);
  // The next expected part equals the number of pieces kept: after parts 0 and 1 only part 2 fits,
  // so a repeated part 1 drops the series.
  if (static_cast<int>(pieces_.size()) != part || keptBytes_ + length > kMaxBytes) {
    // A lost or foreign piece: the series cannot complete; wait for the next Part 0.
    Reset();
    return std::string();
  }
  pieces_.emplace_back(data, length);
  keptBytes_ += length;
  // Parts count from 0, so with NbParts 3 the series completes when part 2 is stored.
  if (static_cast<int>(pieces_.size()) != count) return std::string();

  std::string joined;
  joined.reserve(keptBytes_);
  for (const std::string& piece : pieces_) joined += piece;
  std::string elementText;
  std::string jpeg;
  if (DecodeStrictBase64(joined.data(), joined.size(), &elementText)) {
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> element(ImportXMLNode(elementText.c_str()), DeleteXMLNode);
    if (element) jpeg = DecodeBitsAttribute(element.get());
  }
  return jpeg;
}
