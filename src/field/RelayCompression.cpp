/*
 * Converts text to Base64 of its gzip form and back, entirely in memory through zlib. Compression
 * runs in a single deflate call, while decompression goes chunk by chunk so that a size cap can
 * stop it early. The output argument is written only on success.
 */
#include "field/RelayCompression.h"

#include <zlib.h>

#include <memory>

#include "foundation/Base64.h"
#include "foundation/LogEvent.h"

namespace {
constexpr int kGzipWindow = 15 + 16;  // zlib's window bits plus 16: gzip header and trailer
constexpr size_t kChunk = 16384;
}  // namespace

bool GzipBase64Text(const std::string& text, std::string* base64) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // deflateBound gives the worst-case size for this stream's settings, so one Z_FINISH call must
  // reach Z_STREAM_END; any other result is a failure. It needs the initialised stream.
  std::string packed(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&packed[0]);
  stream.avail_out = static_cast<uInt>(packed.size());
  int result = deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  // Comes before the result check so that zlib's memory is released on both paths.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return false;
  size_t length = 0;
  std::unique_ptr<char[]> encoded(Base64::Encode(packed.data(), packed.size(), &length));
  if (!encoded) return false;
  base64->assign(encoded.get(), length);
  return true;
}

// Inflates into a fixed chunk and appends it to a local string; text is swapped in only after the
// gzip trailer has been verified.
bool GunzipBytes(const std::string& data, std::string* text, size_t maxBytes) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindow) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int result = Z_OK;
  char chunk[kChunk];
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    const size_t produced = sizeof(chunk) - stream.avail_out;
    // Checked before appending, so out never grows past maxBytes. Output of exactly maxBytes is
    // accepted, one byte more is refused.
    if (out.size() + produced > maxBytes) {
      inflateEnd(&stream);
      LogEvent(__FILE__, 1, "system", -1, "RS485", LogTypeError, 0,
               "Compressed text refused: it expands beyond %zu bytes", maxBytes);
      return false;
    }
    out.append(chunk, produced);
    if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
      result = Z_BUF_ERROR;  // truncated stream
      break;
    }
  }
  inflateEnd(&stream);
  // Corrupt data, a cut-off stream and empty input all end here with the same log line.
  if (result != Z_STREAM_END) {
    LogEvent(__FILE__, 1, "system", -1, "RS485", LogTypeError, 0, "Compressed text of %zu bytes is not gzip",
             data.size());
    return false;
  }
  text->swap(out);
  return true;
}

bool GunzipBase64Text(const std::string& base64, std::string* text, size_t maxBytes) {
  size_t length = 0;
  std::unique_ptr<unsigned char[]> bytes(Base64::Decode(base64.c_str(), base64.size(), &length));
  if (!bytes) return false;
  // Built with an explicit length because gzip data can contain zero bytes.
  return GunzipBytes(std::string(reinterpret_cast<char*>(bytes.get()), length), text, maxBytes);
}
