// "Par" elements of the module files: the builders every module writes its parameters with, and the one set of
// rules by which a value inside a module element is checked, held to its range and changed.
// A value is written only when its stored text changes; a value that does not fit its type is refused.
#pragma once

#include <string>
#include <vector>

class IXML_Node;

// Builders: a new "Par" element owned by the caller with Var, Val, Level, Default, Current (empty), Type and,
// by type, Min and Max or PossibleVal. Int values are "%d", Float "%f", Bool "yes"/"no".
IXML_Node* MakeIntPar(const char* name, int value, int def, int min, int max, int level);
IXML_Node* MakeFloatPar(const char* name, float value, float def, float min, float max, int level);
IXML_Node* MakeStringPar(const char* name, const char* value, const char* def, int level);
// PossibleVal joins a null-terminated list with ";"; a null list writes none, an empty one an empty text.
IXML_Node* MakeChoicePar(const char* name, const char* value, const char* def, const char* const* list, int level);
// The same from a vector; an empty vector writes no PossibleVal.
IXML_Node* MakeChoiceParFromList(const char* name, const char* value, const char* def,
                                 const std::vector<std::string>& list, int level);
IXML_Node* MakeBoolPar(const char* name, bool value, bool def, int level);

// The first "Par" child whose Var equals name ignoring case; null when none (or for null arguments).
IXML_Node* FindPar(IXML_Node* node, const char* name);
// Removes and destroys that child; 1 when found.
int RemovePar(IXML_Node* node, const char* name);

// Texts of the value forms: a Bool text is yes/no/true/false/1/0 in any case; numbers are decimal with nothing
// after them but blanks. False when the text does not fit.
bool ParseBoolText(const char* text, bool* value);
bool ParseIntText(const char* text, long* value);
bool ParseFloatText(const char* text, double* value);

// Result of a change: 1 written, 0 nothing to do (same text, or no such Par), -1 refused (error says why).
enum ParChangeResult { kParRefused = -1, kParUnchanged = 0, kParChanged = 1 };

// Changes the Val of a Par element from a text of the given received type ("String", "Int", "Float", "Bool"):
// the text must fit the received type, and is then read by the Par's own Type; numbers are clamped to the Par's
// Min and Max when it has them, a text with PossibleVal must be one of them (ignoring case).
int UpdateParFromText(IXML_Node* par, const char* receivedType, const char* text, std::string* error);

// The same with a value of each form, on a given Par element (null: 0).
int UpdateParString(IXML_Node* par, const char* text, std::string* error = nullptr);
int UpdateParInt(IXML_Node* par, int value);
int UpdateParFloat(IXML_Node* par, float value);
int UpdateParBool(IXML_Node* par, bool value);

// The same on the first Par of a module element whose Var equals name ignoring case.
int SetParValString(IXML_Node* node, const char* name, const char* text, std::string* error = nullptr);
int SetParValInt(IXML_Node* node, const char* name, int value);
int SetParValFloat(IXML_Node* node, const char* name, float value);
int SetParValBool(IXML_Node* node, const char* name, bool value);

// Reading a Par's Val for a module that keeps its own range (Min and Max of the file are not used): a number
// that does not parse gives def; the result is held to [min, max].
int ReadParInt(IXML_Node* par, int def, int min, int max);
float ReadParFloat(IXML_Node* par, float def, float min, float max);
// yes/true/1 (any case) are true, everything else false.
bool ReadParBool(IXML_Node* par);
// The Val text, empty when absent.
std::string ReadParString(IXML_Node* par);
