// Recorder base: the type code and the mutex of the C API.
#include "sequence/CFileRec.h"

#include "foundation/CLogs.h"
#include "foundation/Portability.h"

CFileRec::CFileRec(int32_t typeCode) : typeCode_(typeCode) { ApiMutexInit(&mutex_); }

CFileRec::~CFileRec() { ApiMutexDestroy(&mutex_); }

void LogFileRecFailure(const char* text) { CLogs_WriteEvent("FileRec", -1, -1, 1, 1, 0, "SYSTEM", text); }
