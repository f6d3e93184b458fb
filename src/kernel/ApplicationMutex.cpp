#include "kernel/ApplicationMutex.h"

#include "kernel/Assert.h"
#include "kernel/FileUtil.h"
#include "kernel/TextConversion.h"
#include "platform/NamedMutex.h"

#include <chrono>
#include <memory>
#include <thread>

namespace VexaUtil {

namespace {

// An exclusive holder also holds a second mutex of this name; a shared opener that finds it backs
// off, which is how "nobody else can open it" looks with named objects that carry no access list.
std::string ExclusiveMarker(const std::string& name)
{
    return name + "#exclusive";
}

struct ApplicationMutexState
{
    std::unique_ptr<OS::NamedMutex> mutex;
    std::unique_ptr<OS::NamedMutex> marker;
    bool exclusive = false;
    bool firstOpener = false;
};

ApplicationMutexState& State()
{
    static ApplicationMutexState state;
    return state;
}

// Looking for the marker creates it when it is missing, and that copy goes again with the probe. So a
// marker that is there may be another shared opener's probe of this moment; only one that stays is
// an exclusive holder's.
bool HeldExclusivelyElsewhere(const std::string& name)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        OS::NamedMutex probe;
        bool markerExisted = false;
        if (!probe.Create(ExclusiveMarker(name), false, markerExisted))
            return true;
        if (!markerExisted)
            return false;
        probe.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool IsNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

} // namespace

std::string ApplicationMutexName(const std::wstring& path)
{
    std::string lower = ToNarrow(JoinPath(path, L"x"));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string name = "VEXA_" + lower;
    for (char& c : name)
        if (!IsNameCharacter(c))
            c = '_';
    // Drop the separator and the "x" that JoinPath added.
    name.resize(name.size() >= 2 ? name.size() - 2 : 0);
    return name;
}

bool OpenApplicationMutex(const std::wstring& path, bool exclusive)
{
    ApplicationMutexState& state = State();
    if (state.mutex) {
        if (!exclusive || state.exclusive)
            return true;
        Assert(false,
               "VexaUtil::OpenApplicationMutex> unable to open mutex for exclusive access; already open "
               "for sharing");
    }

    const std::string name = ApplicationMutexName(path);
    auto mutex = std::make_unique<OS::NamedMutex>();
    bool existed = false;
    if (!mutex->Create(name, false, existed))
        return false;

    std::unique_ptr<OS::NamedMutex> marker;
    if (exclusive) {
        if (existed)
            return false;
        marker = std::make_unique<OS::NamedMutex>();
        bool markerExisted = false;
        if (!marker->Create(ExclusiveMarker(name), false, markerExisted) || markerExisted)
            return false;
    } else if (HeldExclusivelyElsewhere(name)) {
        return false;
    }

    state.mutex = std::move(mutex);
    state.marker = std::move(marker);
    state.exclusive = exclusive;
    state.firstOpener = !existed;
    return true;
}

void CloseApplicationMutex()
{
    ApplicationMutexState& state = State();
    state.marker.reset();
    state.mutex.reset();
    state.exclusive = false;
    state.firstOpener = false;
}

bool IsApplicationMutexCreator()
{
    const ApplicationMutexState& state = State();
    return state.mutex != nullptr && state.firstOpener;
}

} // namespace VexaUtil
