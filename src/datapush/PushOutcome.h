// PushOutcome: what one send attempt of a record came to, judged by the endpoint's HTTP status as well-kept
// senders do. Pure; any thread.
#pragma once

enum class PushOutcome {
  kDelivered,  // 2xx: the record leaves the buffer
  kRetry,      // no answer, a failed connection or transfer, 408, 429, 5xx: the record stays for the next attempt
  kRefused,    // any other status: the endpoint will never take it; the record leaves so the next one can go
};

// The outcome of a completed exchange that gave this final status.
inline PushOutcome PushOutcomeOfStatus(long status) {
  if (status >= 200 && status <= 299) return PushOutcome::kDelivered;
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return PushOutcome::kRetry;
  return PushOutcome::kRefused;
}
