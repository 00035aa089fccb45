// The one way a text from outside (a client's command, a setting, a file's or an archive's contents) names a file:
// the name's form is checked, the path stays inside its folder once every link is resolved, and only a regular file
// of bounded size is opened, without ever waiting in open (a FIFO, device or socket is refused before it is opened).
// Refusals set errno; nothing is created. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace CheckedPath {

// Names of one folder: the form most file commands take.
constexpr size_t kMaxNameLength = 128;

// How a name may look. No form lets a name begin with '/', hold an empty part, or a part "." or "..".
enum class Form {
  kPlain,      // one name of [A-Za-z0-9._-]
  kPrintable,  // one name of any bytes but '/', '\', controls and DEL (names a platform or a person chose)
  kNested,     // names of [A-Za-z0-9._+-] joined by single '/' (a file of a database below its folder)
};

// Whether name has the form and at most maxLength bytes.
bool IsName(const std::string& name, Form form, size_t maxLength = kMaxNameLength);
inline bool IsPlainName(const std::string& name) { return IsName(name, Form::kPlain); }

// True when path, with its links resolved, lies inside folder (also resolved). A path that does not exist yet is
// judged by its resolved parent folder and its last name (no "." nor "..").
bool IsInside(const std::string& path, const std::string& folder);

// folder + "/" + name when name has the form and the path lies inside folder (IsInside); else empty, errno EINVAL
// (form or length) or EXDEV (outside, or a parent that does not exist).
std::string Join(const std::string& folder, const std::string& name, Form form, size_t maxLength = kMaxNameLength);

// Opens for reading the regular file folder/name (Join's rules), of at most maxBytes: the descriptor (the caller
// closes it) and its size, or -1 with errno: EINVAL, EXDEV as Join, ENOENT missing, ENODEV for anything but a
// regular file (FIFO, device, socket, folder), EFBIG longer than maxBytes. The open never blocks.
int OpenRegular(const std::string& folder, const std::string& name, Form form, size_t maxLength, int64_t maxBytes,
                int64_t* size);
// The same for path, which must lie inside one of folders once its links are resolved (a link the program made to
// a file of another of its folders).
int OpenRegularInside(const std::string& path, const std::vector<std::string>& folders, int64_t maxBytes,
                      int64_t* size);
// The same for a path the program made itself (a file of its own folders): inside its own folder, its last name of
// Form::kPrintable.
int OpenRegularPath(const std::string& path, int64_t maxBytes, int64_t* size);

// The whole file of OpenRegular into out (replaced only on success); false with errno, EFBIG also when the file
// grew past maxBytes while it was read.
bool ReadRegular(const std::string& folder, const std::string& name, Form form, size_t maxLength, int64_t maxBytes,
                 std::string* out);
bool ReadRegularPath(const std::string& path, int64_t maxBytes, std::string* out);

}  // namespace CheckedPath
