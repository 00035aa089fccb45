// The recorder C API: creation, opening, checks and closing by version, and one forwarder per recorder operation
// that holds the recorder's mutex for that one call. Results as CFileRec (1 / 0, null); a null recorder gives 0.
#pragma once

#include "sequence/CFileRec.h"

// Checks and summaries: 600, then 500, then 400.
int FILEREC_API_Check(const char* path);
// For a maintainer adding a version: the signature is the same for each CheckEx variant below, so
// a change to the outputs has to be made in all of them together.
int FILEREC_API_CheckEx(const char* path, SystemDateTime* incidentTime, SystemDateTime* firstTime,
                        SystemDateTime* lastTime, int* cameraNumber, int* lane, int* type);
// A path creates or continues a version-600 file (another existing file is refused, never truncated);
// no path gives an in-memory recorder.
CFileRec* FILEREC_API_Create(const char* path, const SystemDateTime* start);
// No path: an empty in-memory recorder; else version 400, then 500, then 600.
CFileRec* FILEREC_API_Open(const char* path);
// Releases by type code; a null recorder gives 1, an unknown type code 0 (the recorder stays alive).
int FILEREC_API_Close(CFileRec* recorder);
// Flag first set to 0; for types 500, 600 and memory the recorder's answer, under its mutex.
int FILEREC_API_GetFileState(CFileRec* recorder, int* complete);
// Provided by no recorder: -1 in all three, result 0.
int FILEREC_API_GetFileInfo(CFileRec* recorder, int* a, int* b, int* c);

int FILEREC_API_Check600(const char* path);
int FILEREC_API_Check500(const char* path);
int FILEREC_API_Check400(const char* path);
int FILEREC_API_CheckEx600(const char* path, SystemDateTime* incidentTime, SystemDateTime* firstTime,
                           SystemDateTime* lastTime, int* cameraNumber, int* lane, int* type);
int FILEREC_API_CheckEx500(const char* path, SystemDateTime* incidentTime, SystemDateTime* firstTime,
                           SystemDateTime* lastTime, int* cameraNumber, int* lane, int* type);
int FILEREC_API_CheckEx400(const char* path, SystemDateTime* incidentTime, SystemDateTime* firstTime,
                           SystemDateTime* lastTime, int* cameraNumber, int* lane, int* type);
CFileRec* FILEREC_API_Create_600(const char* path, const SystemDateTime* start);
CFileRec* FILEREC_API_Create_500(const char* path, const SystemDateTime* start);
CFileRec* FILEREC_API_Create400(const char* path, const SystemDateTime* start);
CFileRec* FILEREC_API_Open_600(const char* path);
CFileRec* FILEREC_API_Open_500(const char* path);
CFileRec* FILEREC_API_Open400(const char* path);
// Close the writer (complete header) and free; 0 when the final header write or close failed.
int FILEREC_API_Close_600(CFileRec* recorder);
int FILEREC_API_Close_500(CFileRec* recorder);
int FILEREC_API_Close_400(CFileRec* recorder);
// An in-memory recorder without a start time. Its buffer begins empty, so a move by time answers 0
// until OpenImageOffset has added an entry.
CFileRec* FILEREC_API_Open_MEM();
CFileRec* FILEREC_API_Create_MEM(const SystemDateTime* start);
// Destroying the recorder frees the images still in its buffer; the duplicates handed out by
// GetObject are separate and stay with the caller.
int FILEREC_API_Close_MEM(CFileRec* recorder);

// Forwarders, slots 1 to 40.
int FILEREC_API_SetFileState(CFileRec* recorder, int complete);
// The in-memory recorder has nothing to write out, so Flush, FlushInfo and ReOpen answer 1 there
// and change nothing.
int FILEREC_API_Flush(CFileRec* recorder);
int FILEREC_API_FlushInfo(CFileRec* recorder);
int FILEREC_API_ReOpen(CFileRec* recorder);
// Call this before adding incidents: the in-memory recorder copies the camera number set here into
// each incident that AddIncidentToHeader creates. A null cameraName keeps the earlier name.
int FILEREC_API_SetFileInfo(CFileRec* recorder, int cameraNumber, int options, const char* cameraName);
// Overloads need C++ linkage, so these declarations cannot be wrapped in extern "C" as they stand.
// start is an int here and a uint8_t in the recorder, so only 0 to 255 can pass unchanged.
int FILEREC_API_AddIncidentToHeader(CFileRec* recorder, int lane, int type, int start, const SystemDateTime* begin,
                                    const SystemDateTime* event, int row, int column);
int FILEREC_API_AddIncidentToHeader(CFileRec* recorder, int lane, int type, int start, const SystemDateTime* begin,
                                    const SystemDateTime* event, int row, int column, const char* text);
int FILEREC_API_AddIncidentToHeader(CFileRec* recorder, int lane, int type, int start, const SystemDateTime* begin,
                                    const SystemDateTime* event, int row, int column, int refHeight, int refWidth,
                                    const char* text);
// Starts the entry that the following WriteImage calls fill. In memory the look-ups by position
// skip the newest entry, so an image becomes readable through GetObject only after the next
// OpenImageOffset.
int FILEREC_API_OpenImageOffset(CFileRec* recorder, int frameCounter, const SystemDateTime* time);
// The in-memory recorder answers 1 here but stores nothing; images reach its buffer through
// WriteImage alone.
int FILEREC_API_WriteAndCompressImage(CFileRec* recorder, const VN_OBJET2* image, int rate);
int FILEREC_API_WriteImage(CFileRec* recorder, const VN_OBJET2* image);
int FILEREC_API_CloseImageOffset(CFileRec* recorder);
int FILEREC_API_SeekFileFromCurrentPosition(CFileRec* recorder, int delta);
// In memory the result is 1 even when no image has that number. Whether the request lay too far
// outside the buffer is learned afterwards from IsInvalidImagePositionRequested.
int FILEREC_API_GotoImage(CFileRec* recorder, int number);
int FILEREC_API_GotoImageByTime(CFileRec* recorder, const SystemDateTime* time);
int FILEREC_API_GetCurrentImage(CFileRec* recorder, int* number);
int FILEREC_API_GetCurrentDateTime(CFileRec* recorder, SystemDateTime* time);
int FILEREC_API_GetCurrentCompteurTrame(CFileRec* recorder, int* counter);
// In memory both lengths are the values given to the SetTotal functions, not a count of buffered
// entries.
int FILEREC_API_GetFileLengthInImages(CFileRec* recorder, int* count);
int FILEREC_API_GetFileLengthInSeconds(CFileRec* recorder, int* seconds);
// No buffer size is passed. The in-memory recorder writes up to 127 characters and a terminating
// zero, so name needs room for 128 bytes.
int FILEREC_API_GetCameraName(CFileRec* recorder, char* name);
int FILEREC_API_FileGetNbrIncidents(CFileRec* recorder, int* count, int* reports);
int FILEREC_API_FileSetNbrIncidents(CFileRec* recorder, int count);
int FILEREC_API_FileGetIncidents(CFileRec* recorder, int index, int* cameraNumber, int* lane, int* type, int* open,
                                 SystemDateTime* begin, SystemDateTime* event, SystemDateTime* end, int* row,
                                 int* column);
// The in-memory recorder keeps no incident texts: a text given on adding or setting is dropped,
// and the recorder does not write to the buffer passed here.
int FILEREC_API_FileGetIncidents(CFileRec* recorder, int index, int* cameraNumber, int* lane, int* type, int* open,
                                 SystemDateTime* begin, SystemDateTime* event, SystemDateTime* end, int* row,
                                 int* column, char* text);
int FILEREC_API_FileGetIncidents(CFileRec* recorder, int index, int* cameraNumber, int* lane, int* type, int* open,
                                 SystemDateTime* begin, SystemDateTime* event, SystemDateTime* end, int* row,
                                 int* column, int* refHeight, int* refWidth, char* text);
// In memory this replaces an existing incident, so index must be below the count; a null time
// keeps the one already stored.
int FILEREC_API_FileSetIncidents(CFileRec* recorder, int index, int cameraNumber, int lane, int type, int open,
                                 const SystemDateTime* begin, const SystemDateTime* event, const SystemDateTime* end,
                                 int row, int column);
int FILEREC_API_FileSetIncidents(CFileRec* recorder, int index, int cameraNumber, int lane, int type, int open,
                                 const SystemDateTime* begin, const SystemDateTime* event, const SystemDateTime* end,
                                 int row, int column, const char* text);
int FILEREC_API_FileSetIncidents(CFileRec* recorder, int index, int cameraNumber, int lane, int type, int open,
                                 const SystemDateTime* begin, const SystemDateTime* event, const SystemDateTime* end,
                                 int row, int column, int refHeight, int refWidth, const char* text);
VN_OBJET2* FILEREC_API_GetImage(CFileRec* recorder);
// The mutex covers one call only, so a move made by another thread between GotoImage and this call
// changes which image comes back.
VN_OBJET2* FILEREC_API_GetObject(CFileRec* recorder, int kind);
VN_OBJET2* FILEREC_API_GetLastObject(CFileRec* recorder, int kind);
// The in-memory recorder offers no bitmap or relay data: this call, FreeBitmap and ReadRelayState
// answer 0, and GetBitmap gives null.
int FILEREC_API_WriteImageBmp(CFileRec* recorder, const char* directory, const char* name);
ICBitmap* FILEREC_API_GetBitmap(CFileRec* recorder, unsigned char** pixels);
int FILEREC_API_FreeBitmap(CFileRec* recorder, ICBitmap* bitmap);
int FILEREC_API_ReadRelayState(CFileRec* recorder, uint8_t* records, int maximum, int* count);
int FILEREC_API_GetClassifFichier(CFileRec* recorder, int* code, char* text);
int FILEREC_API_SetClassifFichier(CFileRec* recorder, int code, const char* text);
int FILEREC_API_GetIsArchived(CFileRec* recorder, int* flag);
int FILEREC_API_SetIsArchived(CFileRec* recorder, int flag);
// In memory this count and the seconds below give the mean image period that GotoImageByTime
// interpolates with, so set both before moving to a time that no entry has.
int FILEREC_API_SetTotalFileLengthInImages(CFileRec* recorder, int count);
int FILEREC_API_SetTotalFileLengthInSec(CFileRec* recorder, int seconds);
int FILEREC_API_GetTotalFileLengthInImages(CFileRec* recorder, int* count);
int FILEREC_API_GetFirstAndLastImageNumber(CFileRec* recorder, int* first, int* last);
// A query with a side effect: in memory a positive answer clears the remembered request and frees
// the buffered images, so asking again gives 0 unless another invalid move was made.
int FILEREC_API_IsInvalidImagePositionRequested(CFileRec* recorder, int* number);
// In memory this also reports an invalid position, converted to a time, and clears it, so
// whichever of the two queries is asked first consumes that request.
int FILEREC_API_IsInvalidImageTimeRequested(CFileRec* recorder, SystemDateTime* time);
