// Where the image windows report: failures to the event log (module "VN_Fenetre"), diagnostics to the log
// at a high verbosity. A test may install a sink that receives every report instead.
#pragma once

namespace FenetreLog {

constexpr int kSystemException = 1;       // recorded, the process goes on
constexpr int kFatalException = 2;        // the event log ends the process after the row
constexpr int kDiagnosticVerbosity = 5;   // detail that the default verbosity 1 drops

// An event-log row: event type 1, code 2, category "SYSTEM" (the family's failure line).
void Error(const char* text);
// Error() of "Error in ICFenetre<" type ">::" operation (the catch-all line of an operation).
void ErrorIn(const char* type, const char* operation);
// An event-log row with code 1: a refused call that the process survives.
void Refused(const char* text);
// A log record at kDiagnosticVerbosity ("=> NOT IMPLEMENTED" lines, correlation diagnostics).
void Diagnostic(const char* text);

// Receives (event code, text); code 0 for a diagnostic. Null restores the logs.
using Sink = void (*)(int eventCode, const char* text);
void SetSink(Sink sink);

}  // namespace FenetreLog
