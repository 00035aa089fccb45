// The analyzer host's mask files: whole-file reads, replacing writes that never leave a half-written file,
// the names a client may give, and the choice between the active mask, its validated copy and the default.
#pragma once

#include <cstdint>
#include <string>

// Files in the local data folder:
//   "masque.xml"        the active mask (XML text of the completed configuration)
//   "masque.ok.xml"     the validated copy: the active mask once it ran for 10 s without ending the process
//   "masque<N>.xml"     the mask of PTZ preset N, its validated twin "masque<N>.ok.xml"
// Every write goes to "<name>.part" in the same folder (never through a link found there), is flushed to
// storage and renamed over the old file, whose permissions it keeps; the folder entry is flushed too. A write to
// a link naming a file of the same folder (a PTZ preset's active link) replaces that file and keeps the link.
class MaskFiles {
 public:
  static constexpr const char* kActiveName = "masque.xml";
  static constexpr const char* kValidatedName = "masque.ok.xml";
  static constexpr const char* kTemporarySuffix = ".part";

  // Far more than any mask's text.
  static constexpr int64_t kMaxFileBytes = 16 * 1024 * 1024;

  // The whole file as text; false when it cannot be opened or read, or is no regular file of its folder of at
  // most kMaxFileBytes (CheckedPath).
  static bool ReadText(const std::string& path, std::string* text);
  // Replaces the file with text through the safe replacement routine (no global sync: only this file and
  // its folder are flushed). False (the old file untouched, no temporary left) when any step fails.
  static bool WriteTextReplacing(const std::string& path, const std::string& text);

  // True for a base name "masque" digits ".xml" (no digits allowed): the only names clients may give.
  static bool IsMaskFileName(const char* name);
  // "<folder>/<part of name before the first '.'>.ok.xml"; empty when that part is empty.
  static std::string ValidatedTwinPath(const std::string& folder, const std::string& name);

  enum class Choice { kActive, kValidated, kDefault };
  struct Decision {
    Choice choice;
    bool rejected;  // the active mask was not used (reported as "Global" "Error" "True")
  };
  // Which configuration to load from the active text (null when the file is missing), the validated text
  // (null when missing) and the validation-pending flag. An active mask that was never validated and is not
  // pending is rejected; the last validated mask then stands in for it when there is one.
  static Decision Decide(const std::string* active, const std::string* validated, bool pending);
};
