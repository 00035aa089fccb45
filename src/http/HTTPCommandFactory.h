// Picks the handler of a request by its command word (case-insensitive, leading '/' optional) from the fixed
// table of 50 words; words not in the table, and POST-only words sent with another method, get the unknown
// handler. The factory has no state; Create may be called from any connection thread at once.
#pragma once

class HTTPCmdHandler;
class HTTPConnection;

class HTTPCommandFactory {
 public:
  static HTTPCommandFactory* GetInstance();

  // Cuts the request text at its first blank; null when there is none. The method word before it gives the code
  // (1 "GET", 2 "POST", 0 other; case-sensitive). Otherwise as MakeHandler on the rest.
  HTTPCmdHandler* Create(char* requestText, HTTPConnection* connection);
  // The first step of Create alone: the text after the first blank (null when none) and the method code.
  char* ParseMethod(char* text, int* method);
  // Cuts the command word at its first blank or '?', creates the row's handler and calls its Init with the text
  // after that character; never null.
  HTTPCmdHandler* MakeHandler(char* text, int method, HTTPConnection* connection);

  // The table row of a word (0-based, in comparison order) for the method, -1 for the unknown handler.
  static int FindRow(const char* word, int method);
  static int RowCount();
  static const char* RowWord(int row);
};
