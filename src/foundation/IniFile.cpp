/*
 * Reads and rewrites INI files made of "[section]" headers and "key=value" lines, with string,
 * integer and yes/no access on top. Nothing is cached: each lookup loads the whole file again, and
 * each change builds the whole new content and replaces the file. Readers hold g_iniLock just
 * while loading, whereas writers hold it from load to replacement, so two updates in this process
 * cannot lose each other's change. The IniGet functions can also write: a missing entry is stored
 * with its default, so a read may create or change the file.
 */
#include "foundation/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/FileOps.h"

namespace {

// One lock for every INI file of the process: a rewrite and a read never overlap.
std::mutex g_iniLock;

const char kTemporarySuffix[] = ".tmp";

// Writers depend on the difference: kMissing lets WriteProfileString create the file, while kError
// stops it before an unreadable file is replaced with a nearly empty one.
enum class ReadResult { kOk, kMissing, kError };

// Whole lines of the file (LF removed, CR kept); text after the last LF is not content.
ReadResult ReadLines(const char* file, std::vector<std::string>* lines) {
  FILE* in = std::fopen(file, "rb");
  if (in == nullptr) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kError;
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
  // fread returns 0 both at the end and on an error. Without this check a partial read would pass
  // for the whole file, and a rewrite would then cut the file short.
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return ReadResult::kError;
  // For "a=1\nb=2" this yields the single line "a=1".
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    lines->emplace_back(text, start, lf - start);
    start = lf + 1;
  }
  return ReadResult::kOk;
}

std::string WithoutCR(const std::string& line) {
  if (!line.empty() && line.back() == '\r') return line.substr(0, line.size() - 1);
  return line;
}

// Only the first character counts, so a line with blanks before its '[' is not a header.
bool IsHeader(const std::string& line) { return !line.empty() && line[0] == '['; }

// From the second character up to, without, the last one (meant to be "]"; not examined).
std::string HeaderName(const std::string& line) {
  // "[Net]" has 5 characters, so substr(1, 3) gives "Net". A lone "[" gives an empty name.
  return line.size() < 2 ? std::string() : line.substr(1, line.size() - 2);
}

// The key is the text before the first '=', so a key holding '=' never matches.
bool IsEntryOf(const std::string& line, const char* key) {
  if (std::strchr(key, '=') != nullptr) return false;
  const size_t length = std::strlen(key);
  // The size test comes first so that line[length] exists. Key "Port" does not match "PortMax=1",
  // where position 4 holds 'M', nor "Port =1", because blanks and case count.
  return line.size() > length && line.compare(0, length, key) == 0 && line[length] == '=';
}

// The place the rewrite lands: the file itself, or what it links to.
std::string RealTarget(const char* file) {
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and never report one. The realpath
  // result is allocated with malloc, hence free. A link that cannot be resolved falls through to
  // the given path.
  if (lstat(file, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(file, nullptr)) {
      std::string target(real);
      std::free(real);
      return target;
    }
  }
  return file;
}

// Replaced atomically at the real target, so a linked store stays a link and a crash leaves the old or the new file.
// The temporary has one fixed name per file (rewrites of a file are serialised by the lock), so a writer killed
// before its rename leaves one temporary that the next rewrite reuses, never one more per kill.
bool ReplaceFile(const char* file, const std::string& content) {
  return ReplaceFileContents(RealTarget(file).c_str(), content.data(), content.size(), kTemporarySuffix);
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Cuts the text without telling the caller: "abcdef" into 4 bytes stores "abc" and the NUL.
void CopyBounded(char* out, size_t outSize, const char* text, size_t length) {
  if (out == nullptr || outSize == 0) return;
  if (length > outSize - 1) length = outSize - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// Reads the entry under the lock. True with the value when found.
bool FindEntry(const char* section, const char* key, const char* file, ReadResult* result, std::string* value) {
  // The lock covers the load alone; the search runs on this private copy.
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(g_iniLock);
    *result = ReadLines(file, &lines);
  }
  // A false return has two meanings that callers separate through result: kOk says the file was
  // read but has no such entry, anything else says there was no content to search.
  if (*result != ReadResult::kOk) return false;
  // Lines before the first header belong to the empty section name. The first matching entry wins,
  // and a section that appears twice is searched in both places.
  std::string current;
  for (const std::string& raw : lines) {
    const std::string line = WithoutCR(raw);
    if (IsHeader(line)) {
      current = HeaderName(line);
    } else if (current == section && IsEntryOf(line, key)) {
      // For "Port=80" the key has 4 characters, so the value starts at index 5. Blanks and further
      // '=' signs stay in the value.
      value->assign(line, std::strlen(key) + 1, std::string::npos);
      return true;
    }
  }
  return false;
}

// The leading base-10 number of a text (blanks and a sign allowed), clamped to int; false when none.
bool LeadingInt(const char* text, int* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // strtol leaves end at the start when it finds no digits, and *out is then left unchanged.
  // "12abc" gives 12.
  if (end == text) return false;
  if (value > INT_MAX)
    *out = INT_MAX;
  else if (value < INT_MIN)
    *out = INT_MIN;
  else
    *out = static_cast<int>(value);
  return true;
}

}  // namespace

// Copies the file line by line and places the entry in one of three spots: over an existing entry
// of that key, at the end of its section, or in a new section at the end of the file.
bool WriteProfileString(const char* section, const char* key, const char* value, const char* file) {
  if (section == nullptr || key == nullptr || value == nullptr || file == nullptr) return false;
  // A line break would split the entry; an '=' in the key would make it read back under another key, and a
  // key starting with '[' would turn the entry into a section header (and a getter's default would then be
  // appended again on every call).
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || std::strchr(key, '=') != nullptr ||
      key[0] == '[') {
    return false;
  }
  const std::string entry = std::string(key) + "=" + value + "\n";
  // Held until the function returns, so no other call can change the file between load and
  // replacement. std::mutex is not recursive, so nothing called below may take it again.
  std::lock_guard<std::mutex> guard(g_iniLock);
  std::vector<std::string> lines;
  const ReadResult read = ReadLines(file, &lines);
  if (read == ReadResult::kError) return false;
  if (read == ReadResult::kMissing) return ReplaceFile(file, "[" + std::string(section) + "]\n" + entry);

  std::string out;
  std::string current;
  bool written = false;
  for (const std::string& raw : lines) {
    const std::string line = WithoutCR(raw);
    if (IsHeader(line)) {
      // The section ends here without the key, so the entry goes in just before the next header.
      // Adding y=2 to A in "[A] x=1 [B]" puts it between x=1 and [B].
      if (current == section && !written) {
        out += entry;
        written = true;
      }
      out += line + "\n";
      current = HeaderName(line);
    } else if (current == section && IsEntryOf(line, key)) {
      // Runs for each matching line, so duplicates of the key in this section all end up with the
      // new value.
      out += entry;
      written = true;
    } else {
      // line has lost its CR, so a rewrite turns CR LF endings into LF throughout the file.
      out += line + "\n";
    }
  }
  if (!written) {
    // The header is needed only if the file did not end inside the wanted section.
    if (current != section) out += "[" + std::string(section) + "]\n";
    out += entry;
  }
  return ReplaceFile(file, out);
}

// Returns true only for an entry found in the file. The default is copied, with a false return,
// when the file was read but lacks the entry. If the file is missing or unreadable, out is left
// untouched, so the caller must not read it unless it was set beforehand.
bool ReadProfileString(const char* section, const char* key, const char* defaultValue, char* out, size_t outSize,
                       const char* file) {
  if (section == nullptr || key == nullptr || file == nullptr) return false;
  ReadResult result;
  std::string value;
  if (FindEntry(section, key, file, &result, &value)) {
    CopyBounded(out, outSize, value.data(), value.size());
    return true;
  }
  if (result == ReadResult::kOk && defaultValue != nullptr) {
    CopyBounded(out, outSize, defaultValue, std::strlen(defaultValue));
  }
  return false;
}

// Fills out with NUL-terminated names followed by one more NUL, and returns the bytes used
// including that NUL. Sections A and BC give 6 bytes; a file without headers gives 1. When the
// file cannot be read the result is 0 and out is unchanged.
int ReadProfileSectionNames(char* out, size_t size, const char* file) {
  if (out == nullptr || size == 0 || file == nullptr) return 0;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(g_iniLock);
    if (ReadLines(file, &lines) != ReadResult::kOk) return 0;
  }
  size_t used = 0;
  for (const std::string& line : lines) {
    if (!IsHeader(line)) continue;
    const std::string name = HeaderName(line);
    // Room for the name's NUL and the list's final NUL.
    if (used + name.size() + 2 <= size) {
      std::memcpy(out + used, name.data(), name.size());
      used += name.size();
      out[used++] = '\0';
      continue;
    }
    // Stores the part of the name that fits, then stops. With size 6 and "A" stored, used is 2;
    // "Beta" would need 8 bytes, so room is 2 and "Be" is kept. The two NULs bring the total to
    // exactly 6.
    if (size - used >= 2) {
      const size_t room = size - used - 2;
      std::memcpy(out + used, name.data(), room);
      used += room;
      out[used++] = '\0';
    }
    break;
  }
  out[used++] = '\0';
  return static_cast<int>(used);
}

bool ProfileSectionExists(const char* section, const char* file) {
  if (section == nullptr || file == nullptr) return false;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(g_iniLock);
    if (ReadLines(file, &lines) != ReadResult::kOk) return false;
  }
  for (const std::string& line : lines) {
    if (IsHeader(line) && HeaderName(line) == section) return true;
  }
  return false;
}

// Drops the header and everything up to the next header of another name, for each section so
// named. The file is rewritten and the result can be true even if no section matched; a missing
// file gives false.
bool DeleteProfileSection(const char* section, const char* file) {
  if (section == nullptr || file == nullptr) return false;
  std::lock_guard<std::mutex> guard(g_iniLock);
  std::vector<std::string> lines;
  if (ReadLines(file, &lines) != ReadResult::kOk) return false;
  std::string out;
  bool dropping = false;
  for (const std::string& line : lines) {
    if (IsHeader(line)) dropping = HeaderName(line) == section;
    if (!dropping) out += line + "\n";
  }
  return ReplaceFile(file, out);
}

// Searches the list built by ReadProfileSectionNames, so a name beyond the 8192 bytes, or one cut
// to fit, is not found. ProfileSectionExists has no such limit. No lock is taken here because the
// called function takes it.
bool ProfileSectionListed(const char* file, const char* section) {
  if (file == nullptr || section == nullptr) return false;
  std::vector<char> names(8192);
  const int used = ReadProfileSectionNames(names.data(), names.size(), file);
  for (int at = 0; at < used && names[at] != '\0'; at += static_cast<int>(std::strlen(&names[at])) + 1) {
    if (std::strcmp(&names[at], section) == 0) return true;
  }
  return false;
}

int WriteProfileStringChecked(const char* section, const char* key, const char* value, const char* file) {
  if (section == nullptr || key == nullptr || value == nullptr || file == nullptr) return 0;
  return WriteProfileString(section, key, value, file) ? 1 : 0;
}

int ReadProfileStringChecked(const char* section, const char* key, const char* defaultValue, char* out, size_t outSize,
                             const char* file) {
  if (file == nullptr || section == nullptr || key == nullptr) return 0;
  return ReadProfileString(section, key, defaultValue, out, outSize, file) ? 1 : 0;
}

// True means the value came from the file, even an empty one. On false, out holds the default if
// one was given, and that default is also written to the file.
bool IniGetString(const char* file, const char* section, const char* key, const char* defaultValue, char* out,
                  size_t outSize) {
  if (out == nullptr || outSize == 0) return false;
  // A found value is cut to 254 characters even in a larger buffer; the default below may use the
  // full outSize.
  const size_t limit = outSize < 255 ? outSize : 255;
  ReadResult result = ReadResult::kMissing;
  if (file != nullptr && section != nullptr && key != nullptr) {
    std::string value;
    if (FindEntry(section, key, file, &result, &value)) {
      CopyBounded(out, limit, value.data(), value.size());
      return true;
    }
  }
  if (defaultValue != nullptr) {
    CopyBounded(out, outSize, defaultValue, std::strlen(defaultValue));
  } else if (result == ReadResult::kOk) {
    out[0] = '\0';
  }
  if (file != nullptr && section != nullptr && key != nullptr && defaultValue != nullptr) {
    WriteProfileString(section, key, defaultValue, file);
  }
  return false;
}

bool IniSetString(const char* file, const char* section, const char* key, const char* value) {
  if (file == nullptr || section == nullptr || key == nullptr || value == nullptr) return false;
  return WriteProfileString(section, key, value, file);
}

// Returns true only for a stored number within min and max. On false *out may still be usable, as
// it then holds the default or the nearest bound. The default itself is not tested against the
// range.
bool IniGetInt(const char* file, const char* section, const char* key, int defaultValue, int min, int max, int* out) {
  if (out == nullptr) return false;
  if (file == nullptr || section == nullptr || key == nullptr) {
    *out = defaultValue;
    return false;
  }
  char text[255];
  // The word "null" stands for no value, so an entry holding just that text is treated like a
  // missing one. If the read returns false, the comparison is skipped, because text may not have
  // been filled.
  if (ReadProfileString(section, key, "null", text, sizeof text, file) && std::strcmp(text, "null") != 0) {
    LeadingInt(text, out);
    if (*out >= min && *out <= max) return true;
    *out = *out < min ? min : max;
    // The corrected number is stored too: 500 with a range of 1 to 100 becomes 100 in *out and in
    // the file, so the next call returns true.
    IniSetInt(file, section, key, *out);
    return false;
  }
  IniSetInt(file, section, key, defaultValue);
  *out = defaultValue;
  return false;
}

bool IniSetInt(const char* file, const char* section, const char* key, int value) {
  if (file == nullptr || section == nullptr || key == nullptr) return false;
  // The longest int text, "-2147483648", needs 12 bytes with its NUL.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return WriteProfileString(section, key, text, file);
}

bool IniGetBool(const char* file, const char* section, const char* key, bool defaultValue, bool* out) {
  if (out == nullptr) return false;
  if (file == nullptr || section == nullptr || key == nullptr) {
    *out = defaultValue;
    return false;
  }
  char text[256];
  // Parsing runs only after a successful read, since text is otherwise unset. A value that is not
  // a known yes or no, such as "1", is handled like a missing one and overwritten with the
  // default.
  if (ReadProfileString(section, key, nullptr, text, sizeof text, file) && ParseYesNo(text, out)) return true;
  IniSetBool(file, section, key, defaultValue);
  *out = defaultValue;
  return false;
}

bool IniSetBool(const char* file, const char* section, const char* key, bool value) {
  if (file == nullptr || section == nullptr || key == nullptr) return false;
  return WriteProfileString(section, key, value ? "yes" : "no", file);
}

// Accepts just these six spellings; "yEs" or "yes " with a trailing blank is refused, and *out
// then keeps its old value.
bool ParseYesNo(const char* text, bool* out) {
  if (text == nullptr || out == nullptr) return false;
  static const char* const kYes[] = {"YES", "Yes", "yes"};
  static const char* const kNo[] = {"NO", "No", "no"};
  for (const char* yes : kYes) {
    // Assigns and returns in one step: the value of the assignment is true.
    if (std::strcmp(text, yes) == 0) return *out = true;
  }
  for (const char* no : kNo) {
    if (std::strcmp(text, no) == 0) {
      *out = false;
      return true;
    }
  }
  return false;
}

// out must have room for at least 4 bytes, the length of "yes" with its NUL.
bool FormatYesNo(bool flag, char* out) {
  if (out == nullptr) return false;
  std::strcpy(out, flag ? "yes" : "no");
  return true;
}
