/*
 * Keeps the observer set in a registry reached through Registry() and guarded by the trace lock.
 * Registration, unregistration, notification and observer destruction all take that lock first.
 * The iterating flag is set only while NotifyObservers walks the set. It marks the window in which
 * changing the set is an invariant failure, and in which a nested notification returns at once.
 */
#include "kernel/VexaSystemLogObserver.h"

#include "kernel/Assert.h"
#include "kernel/Trace.h"

#include <set>

namespace VexaUtil {

namespace {

// Guarded by TraceLock(). Made on first use and never destroyed, so that observers made or destroyed
// during static initialisation or destruction find it.
struct ObserverRegistry
{
    std::set<VexaSystemLogObserver*> g_systemLogObservers;
    bool g_bIsIterating = false;
};

ObserverRegistry& Registry()
{
    static ObserverRegistry* registry = new ObserverRegistry;
    return *registry;
}

} // namespace

VexaSystemLogObserver::~VexaSystemLogObserver()
{
    // The observer must already be unregistered, because the set holds raw pointers and would
    // otherwise keep a dangling one.
    Kiln::ScopedLock lock(TraceLock());
    ObserverRegistry& registry = Registry();
    Assert(!registry.g_bIsIterating, "!g_bIsIterating");
    Assert(registry.g_systemLogObservers.find(this) == registry.g_systemLogObservers.end(),
           "g_systemLogObservers.find(this) == g_systemLogObservers.end()");
}

void VexaSystemLogObserver::Notify(const std::wstring& /*text*/) {}

void RegisterObserver(VexaSystemLogObserver* observer)
{
    Kiln::ScopedLock lock(TraceLock());
    ObserverRegistry& registry = Registry();
    Assert(!registry.g_bIsIterating, "!g_bIsIterating");
    registry.g_systemLogObservers.insert(observer);
}

void UnregisterObserver(VexaSystemLogObserver* observer)
{
    Kiln::ScopedLock lock(TraceLock());
    ObserverRegistry& registry = Registry();
    Assert(!registry.g_bIsIterating, "!g_bIsIterating");
    registry.g_systemLogObservers.erase(observer);
}

void NotifyObservers(const std::wstring& text)
{
    Kiln::ScopedLock lock(TraceLock());
    ObserverRegistry& registry = Registry();
    if (registry.g_bIsIterating)
        return;
    registry.g_bIsIterating = true;
    for (VexaSystemLogObserver* observer : registry.g_systemLogObservers)
        observer->Notify(text);
    registry.g_bIsIterating = false;
}

} // namespace VexaUtil
