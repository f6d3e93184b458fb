// The base of the patch job thread: a guarded worker thread that knows the window that started it
// and tells it, through the job-ended event, when its body has finished.
//
// Constructing one makes it the process-wide current job thread, which the continue callback
// consults (the latest constructed wins; destroying it empties the slot).
#pragma once

#include "kernel/JobOwner.h"
#include "kernel/wxGuardedThread.h"

#include <atomic>

namespace VexaPatch {

class APThread : public wxGuardedThread
{
public:
    // `owner` may be null (no window); it must outlive the thread's run. UI thread.
    explicit APThread(JobOwner* owner);
    ~APThread() override;

    JobOwner* Owner() const { return m_owner; }

    // Progress fraction kept by the repair job. Worker thread.
    float GetProgress() const { return m_progress; }
    void SetProgress(float progress) { m_progress = progress; }

    // The latest constructed job thread, or null.
    static APThread* CurrentJobThread();

    // True when the job should stop: the thread was asked to stop (Delete) or the owner's cancel
    // flag is set. The stop request is only seen on the thread itself. Any thread.
    bool StopRequested();

protected:
    // Enters and leaves the owner's worker lock.
    void OnExit() override;
    // Posts the job-ended event.
    ExitCode Body() override;

private:
    float m_progress = 0.0f;
    JobOwner* m_owner;
};

// The continue callback of the patch engine (installed by start-up with SetPatchCallbacks): false
// when the current job thread should stop, true otherwise. Worker thread.
bool PatchContinueCallback();

} // namespace VexaPatch
