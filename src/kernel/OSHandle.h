// Handles of the OS layer: threads, events and mutexes that can be waited for, made and used through
// free functions with the behaviour of the Win32 calls they stand for. Every function throws
// OSException (with an empty message) when the handle operation fails, for example on a null or
// already closed handle. All functions may be called from any thread; a handle must not be used
// while another thread closes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace OS {

class Waitable;
using Handle = Waitable*;

inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_ABANDONED = 0x80;
inline constexpr uint32_t WAIT_TIMEOUT = 0x102;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;
inline constexpr uint32_t STILL_ACTIVE = 259;

using ThreadFunction = uint32_t (*)(void* argument);

// Starts `function(argument)` on a new thread (stack size 0: the default) and returns its handle;
// waiting on it succeeds once the function has returned. With `suspended` the function waits for
// ResumeThreadHandle before it runs. Closing the handle neither stops nor waits for the thread.
Handle CreateThreadHandle(size_t stackSize, ThreadFunction function, void* argument, bool suspended = false);

// Lets a suspended thread run; nothing for a running one.
void ResumeThreadHandle(Handle thread);

// The value the thread's function returned, STILL_ACTIVE while it runs.
uint32_t ThreadExitCode(Handle thread);

// An event: a manual-reset event stays signalled until reset; an auto-reset one lets one wait
// through and resets itself. `name` is accepted for the callers' sake; events are local to the
// process, a name shares nothing.
Handle CreateEventHandle(bool manualReset, bool initialState, const char* name);
int SetEventHandle(Handle event);
int ResetEventHandle(Handle event);
// Releases the waiters of that moment (manual reset: all of them; auto reset: one) and leaves the
// event not signalled.
int PulseEventHandle(Handle event);
void CloseEventHandle(Handle event);

// A mutex, recursive for its owner, made not owned. Waiting on it acquires it.
Handle CreateMutexHandle();
// True; false instead of throwing when the calling thread does not own the mutex.
bool ReleaseMutexHandle(Handle mutex);

// Closes a thread, event or mutex handle.
void CloseObjectHandle(Handle handle);

// Waits up to `milliseconds` (INFINITE: without limit): WAIT_OBJECT_0 when the object was signalled
// (for a mutex: acquired), WAIT_TIMEOUT otherwise. Throws only where Win32 returns WAIT_FAILED.
uint32_t WaitHandle(Handle handle, uint32_t milliseconds);

} // namespace OS
