// Builds tar streams and gzip files byte by byte for the archive tests and the fuzz seeds, so that headers can be
// written the way a hostile peer would (sizes, pax records, gzip fields, trailers) and not only the way tar does.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace tar_build {

// One 512-byte header. sizeField, when not empty, is written as the size field as it is (up to 12 bytes).
struct Header {
  std::string name;
  char flag = '0';
  uint64_t size = 0;
  std::string sizeField;
  bool badChecksum = false;
};

inline std::string HeaderBlock(const Header& h) {
  std::string block(512, '\0');
  std::memcpy(&block[0], h.name.data(), std::min<size_t>(h.name.size(), 100));
  std::memcpy(&block[100], "0000644", 7);
  std::memcpy(&block[108], "0000000", 7);
  std::memcpy(&block[116], "0000000", 7);
  char field[16];
  std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(h.size));
  const std::string size = h.sizeField.empty() ? std::string(field) : h.sizeField;
  std::memcpy(&block[124], size.data(), std::min<size_t>(size.size(), 12));
  std::memcpy(&block[136], "14530000000", 11);
  block[156] = h.flag;
  std::memcpy(&block[257], "ustar\0" "00", 8);
  std::memset(&block[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  if (h.badChecksum) sum += 1;
  std::snprintf(field, sizeof field, "%06o", sum);
  std::memcpy(&block[148], field, 7);
  return block;
}

inline std::string Padded(const std::string& data) {
  return data + std::string((512 - data.size() % 512) % 512, '\0');
}

// A member with its data.
inline std::string Member(const std::string& name, char flag, const std::string& data) {
  Header h;
  h.name = name;
  h.flag = flag;
  h.size = data.size();
  return HeaderBlock(h) + Padded(data);
}

inline std::string Folder(const std::string& name) { return Member(name, '5', ""); }

// A pax record "<length> key=value\n" whose length counts itself.
inline std::string PaxRecord(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// An extended header ('x') holding records as they are.
inline std::string Pax(const std::string& records) { return Member("PaxHeaders/x", 'x', records); }

inline std::string End() { return std::string(1024, '\0'); }

// Fields of a gzip member written by hand around raw deflate data; the deltas make the checks wrong on purpose.
struct GzipOptions {
  bool extra = false;
  std::string extraBytes;
  int extraLengthDelta = 0;
  bool name = false;
  std::string nameText;
  bool nameEnds = true;
  bool comment = false;
  std::string commentText;
  bool headerCrc = false;
  unsigned headerCrcDelta = 0;
  uint32_t crcDelta = 0;
  uint32_t sizeDelta = 0;
  size_t cutTail = 0;
};

inline std::string Deflated(const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline void PutLe(std::string* out, uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out->push_back(static_cast<char>((value >> (8 * k)) & 0xff));
}

inline std::string Gzip(const std::string& bytes, const GzipOptions& o = GzipOptions()) {
  std::string out = {'\x1f', '\x8b', '\x08'};
  const unsigned flags = (o.headerCrc ? 2u : 0u) | (o.extra ? 4u : 0u) | (o.name ? 8u : 0u) | (o.comment ? 16u : 0u);
  out.push_back(static_cast<char>(flags));
  PutLe(&out, 0, 4);
  out.push_back('\0');
  out.push_back('\3');
  if (o.extra) {
    PutLe(&out, static_cast<uint32_t>(static_cast<int>(o.extraBytes.size()) + o.extraLengthDelta), 2);
    out += o.extraBytes;
  }
  if (o.name) {
    out += o.nameText;
    if (o.nameEnds) out.push_back('\0');
  }
  if (o.comment) {
    out += o.commentText;
    out.push_back('\0');
  }
  if (o.headerCrc) {
    const uint32_t crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    PutLe(&out, (crc & 0xffff) + o.headerCrcDelta, 2);
  }
  out += Deflated(bytes);
  const uint32_t crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  PutLe(&out, crc + o.crcDelta, 4);
  PutLe(&out, static_cast<uint32_t>(bytes.size()) + o.sizeDelta, 4);
  out.resize(out.size() - std::min(o.cutTail, out.size()));
  return out;
}

// A backup archive of that name ("<base>.tar.gz") as an upload brings one, which reads back whole: its folder
// "<base>/" holding a "backup.xml".
inline std::string BackupArchive(const std::string& name) {
  const std::string base = name.substr(0, name.size() - 7);
  return Gzip(Folder(base + "/") + Member(base + "/backup.xml", '0', "<Backup><BackUpIdentification /></Backup>") +
              End());
}

}  // namespace tar_build
