/*
 * Holds the ready-made answers of the HTTP server as constant text: complete replies first, then
 * printf formats that a caller fills in, then the bodiless refusals. Including the header is what
 * makes these arrays visible elsewhere: a const array at namespace scope is local to its file
 * unless an extern declaration comes before it. The lengths in the complete replies are typed by
 * hand, so a changed body needs a new count.
 */
#include "http/HttpReplies.h"

const char ReplyOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-type: text/plain\r\n\r\nOK";
const char ReplyNok[] = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-type: text/plain\r\n\r\nNOK";
const char ReplyUnknown[] = "HTTP/1.0 200 OK\r\nContent-Length: 7\r\nContent-type: text/plain\r\n\r\nUNKNOWN";
const char ReplyNotFound[] =
    "HTTP/1.0 200 OK\r\nContent-Length: 15\r\nContent-type: text/plain\r\n\r\nNOK \"not found\"";
const char ReplyIncidentShareFull[] =
    "HTTP/1.0 200 OK\r\nContent-Length: 58\r\nContent-type: text/plain\r\n\r\n"
    "NOK \"too many incidents of this client wait to be written\"";
const char ReplySubscriptionListError[] =
    "HTTP/1.0 200 OK\r\nContent-Length: 44\r\nContent-type: text/plain\r\n\r\n"
    "unable to execute command \"subscriptionlist\"";
const char ReplyProtocolVersion[] = "HTTP/1.0 200 OK\r\nContent-Length: 8\r\nContent-type: text/plain\r\n\r\nV2.1R2E3";
// The count covers the body after the blank line, here 61 characters; a larger number would leave
// the client waiting for more bytes, a smaller one would cut the text.
const char ReplyStreamingLimit[] =
    "HTTP/1.0 200 OK\r\nContent-Length: 61\r\nContent-type: text/plain\r\n\r\n"
    "NOK Maximum number of video streaming clients already reached";
const char ReplyAnalysisBusy[] =
    "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 102\r\nContent-type: text/plain\r\nRetry-After: 1\r\n\r\n"
    "NOK Busy: this client's requests hold its share of the analysis queue; try again after the next frames";
const char ReplyReadersBusy[] =
    "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 93\r\nContent-type: text/plain\r\nRetry-After: 1\r\n\r\n"
    "NOK Busy: a reader's list holds its room for what every client is told; try again in a second";
const char ReplyConnectionsBusy[] =
    "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 98\r\nContent-type: text/plain\r\nRetry-After: 1\r\n"
    "Connection: close\r\n\r\n"
    "NOK Busy: every connection is taken and no other client holds two more than this client; try again";
// Without a Content-Length the client finds the end of the page only when the connection closes.
const char ReplyLiveChromePage[] =
    "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<html><body><img src=\"getlive\"></body></html>";
// Opens a stream with no total length. The boundary named here must match the one in
// MultipartPartHeaderFormat, or the client cannot find the parts.
const char ReplyMultipartHeader[] =
    "HTTP/1.0 200 OK\r\nPragma-directive: no-cache\r\nCache-directive: no-cache\r\nCache-control: no-cache\r\n"
    "Pragma: no-cache\r\nExpires: 0\r\nConnection: close\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n";

// The length must be that of the body up to its first NUL, where %s stops. For "OK" it is 2, which
// yields the same bytes as ReplyOk.
const char TextReplyFormat[] = "HTTP/1.0 200 OK\r\nContent-Length: %d\r\nContent-type: text/plain\r\n\r\n%s";
const char TextHeaderFormat[] = "HTTP/1.0 200 OK\r\nContent-Length: %d\r\nContent-type: text/plain\r\n\r\n";
const char FileHeaderNamedFormat[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: %d\r\n"
    "Content-Disposition: attachment; filename=\"%s\"\r\n\r\n";
const char FileHeaderFormat[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: %d\r\n\r\n";
// The leading line break belongs to the delimiter, not to the image before it, so the length
// counts the JPEG bytes alone.
const char MultipartPartHeaderFormat[] =
    "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n";
// Both %d take an int, so a size held in a wider type must be converted before it is passed.
const char SnapshotHeaderFormat[] =
    "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\nReduction: %d\r\n\r\n";

// The zero length tells the client that no body follows the status.
const char ReplyBadRequest[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char ReplyRequestTimeout[] = "HTTP/1.0 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char ReplyPayloadTooLarge[] =
    "HTTP/1.0 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char ReplyHeaderTooLarge[] =
    "HTTP/1.0 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
