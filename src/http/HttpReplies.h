// The fixed reply texts and header formats of the HTTP command server. Every answer of a handler says
// "HTTP/1.0 200 OK" (file downloads "HTTP/1.1 200 OK") and tells success or failure in its body; only requests
// that never reach a handler get a 4xx status line, after which the connection closes, and a request for the
// analysis refused for its client's share or for a reader's room, or a client for whom no connection was free,
// a 503.
#pragma once

extern const char ReplyOk[];
extern const char ReplyNok[];
extern const char ReplyUnknown[];
extern const char ReplyNotFound[];
// A user alarm refused while the client's incidents hold their share of the incident writer's queue.
extern const char ReplyIncidentShareFull[];
extern const char ReplySubscriptionListError[];
extern const char ReplyProtocolVersion[];
extern const char ReplyStreamingLimit[];
// A request for the analysis refused while the asking client holds its share of the analysis queue (503).
extern const char ReplyAnalysisBusy[];
// A request that starts an incident refused while a steady reader's list holds its room for what every client is
// told (503).
extern const char ReplyReadersBusy[];
// A client refused because every connection is taken and no other client holds two more than its own (503).
extern const char ReplyConnectionsBusy[];
extern const char ReplyLiveChromePage[];
extern const char ReplyMultipartHeader[];

// printf formats: body length and body; body length; file size and name; file size; JPEG size; JPEG size and
// reduction.
extern const char TextReplyFormat[];
extern const char TextHeaderFormat[];
extern const char FileHeaderNamedFormat[];
extern const char FileHeaderFormat[];
extern const char MultipartPartHeaderFormat[];
extern const char SnapshotHeaderFormat[];

// Requests refused before any handler runs: malformed (400), header not complete in time or closed to make room
// for a waiting client (408), body announced
// too large (413), header beyond the request buffer (431).
extern const char ReplyBadRequest[];
extern const char ReplyRequestTimeout[];
extern const char ReplyPayloadTooLarge[];
extern const char ReplyHeaderTooLarge[];
