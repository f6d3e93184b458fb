// The changes of a patch step and their roll-back are work that must never be cut short: a process
// that ends in the middle leaves a half-patched installation. A StepGuard marks such work for as
// long as it lives; a front end that would end the process at once (a second Ctrl-C) asks
// ClaimExit first, and ends the process only when no step is under way.
#pragma once

namespace VexaUtil {

class StepGuard
{
public:
    // Marks a step as under way. When an exit has been claimed, the process is about to end: the
    // constructor never returns, so the step never begins. Any thread; guards may nest.
    StepGuard();
    ~StepGuard();
    StepGuard(const StepGuard&) = delete;
    StepGuard& operator=(const StepGuard&) = delete;
};

// True while a StepGuard lives. Any thread.
bool StepUnderWay();

// True when no step is under way; from then on no step can begin and the caller is to end the
// process at once. False while a step is under way (the caller lets it finish). Any thread.
bool ClaimExit();

} // namespace VexaUtil
