// Observers of the trace: every line traced to TraceObservers reaches each registered observer,
// as a wide text ending in "\n", in the order of the observers' addresses.
//
// The registry and the notifications hold the trace lock (kernel/Trace.h). An observer that traces
// from inside its notification is not notified of that line. Registering or unregistering from
// inside a notification, and destroying an observer that is still registered, are invariant
// failures that end the process. Any thread.
#pragma once

#include <string>

namespace VexaUtil {

class VexaSystemLogObserver
{
public:
    virtual ~VexaSystemLogObserver();
    // Called under the trace lock; the base does nothing.
    virtual void Notify(const std::wstring& text);
};

void RegisterObserver(VexaSystemLogObserver* observer);
void UnregisterObserver(VexaSystemLogObserver* observer);
void NotifyObservers(const std::wstring& text);

} // namespace VexaUtil
