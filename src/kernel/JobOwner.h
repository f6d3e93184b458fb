// What a job thread needs of the window that started it, without knowing the window: its cancel
// flag and its worker lock. The main window implements it; a console front end may too. Everything
// else reaches the window as posted events (kernel/WorkerEvents.h).
#pragma once

#include <wx/thread.h>

namespace VexaPatch {

class JobOwner
{
public:
    virtual ~JobOwner() = default;

    // True once the user confirmed cancelling. Read by worker threads without a lock: it only ever
    // changes from false to true while a job runs.
    virtual bool IsCancelRequested() const = 0;

    // The lock that a job thread enters and leaves as it ends (OnExit), so the owner can hold it
    // wherever it must not see the job end.
    virtual wxCriticalSection& WorkerLock() = 0;
};

} // namespace VexaPatch
