// One entry of the installation's file-digest table: a file, its expected MD5 and whether it must be executable.
// The table ends with an entry whose path is null; in this system it holds only that end marker.
#pragma once

class IXML_Node;

struct FileDigest {
  const char* path;  // absolute, resolved under the root prefix
  unsigned char makeExecutable;
  const char* name;
  const char* md5;  // 32 lower-case hex digits

  // 0 when the file's digest is the expected one (then made executable when asked), 1 otherwise.
  int Check() const;
  // A new "Missing" element naming the entry; the caller owns it.
  IXML_Node* ToXml() const;
};

// The process-wide table, ended by a null path.
extern const FileDigest g_fileDigests[];

// Checks every entry of a table up to its end marker; true when all match.
bool CheckFileDigests(const FileDigest* table);
// The same on the process-wide table.
bool CheckFileDigests();
