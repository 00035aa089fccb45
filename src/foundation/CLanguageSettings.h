// The user-interface language of the settings store (Software\VANTREL\SYSTEM: language), stored by name.
// Codes: 0 FRENCH, 1 ENGLISH, 2 SPANISH, 3 ITALIAN, 4 PORTUGUESE, 5 GERMAN, 6 ENGLISH_US, 7 CHINESE, 8 KOREAN, 9
// CHINESE_TAIWAN.
#pragma once

class CLanguageSettings {
 public:
  // The code of the stored name (compared exactly); 1 (ENGLISH) for any other name. Also stored in code.
  int Load(int* code);
  // Writes the name of a code 0..9; false for any other code.
  bool Save(int code);
};
