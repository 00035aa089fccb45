// How a helper thread shares the processor with the capture thread: the calling thread's scheduling class.
// Both classes leave the capture thread's frame alone when the helper wakes; neither needs any privilege.
#pragma once

enum class ThreadPolicy {
  kBackground,  // never preempts on waking, still gets its fair share (no starvation): log writers
  kIdle,        // runs only when nothing else would: work that may wait, such as saves with a bounded queue
};

// Puts the calling thread in that class; false (and the thread unchanged) when the system refuses.
bool SetCurrentThreadPolicy(ThreadPolicy policy);
