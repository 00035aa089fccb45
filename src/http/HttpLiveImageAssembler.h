// Joins the pieces of a live image sent in parts ("Part", "NbParts", "Data": the Base64 form of an element whose
// "Bits" is the JPEG in Base64) and decodes whole or joined images. Used on the routing thread only.
// Bounded: a series of more than kMaxParts pieces or kMaxBytes of kept text is dropped.
#pragma once

#include <string>
#include <vector>

class IXML_Node;

class HttpLiveImageAssembler {
 public:
  static constexpr int kMaxParts = 256;
  static constexpr size_t kMaxBytes = 8u * 1024u * 1024u;

  // The JPEG of a "LiveImage" element (whole, or completed by this piece); empty when there is none yet or the
  // message is unusable.
  std::string Take(IXML_Node* liveImage);
  size_t KeptPieces() const { return pieces_.size(); }

 private:
  void Reset();

  std::vector<std::string> pieces_;
  size_t keptBytes_ = 0;
};

// The JPEG bytes of an element's "Bits" attribute; empty when it is missing or not valid Base64.
std::string DecodeBitsAttribute(IXML_Node* element);
// Decodes strict Base64 (alphabet, length a multiple of 4, '=' only at the end); false for anything else.
bool DecodeStrictBase64(const char* text, size_t length, std::string* bytes);
