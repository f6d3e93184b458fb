/*
 * Coordinates the processes that share one asset database through a small record in named shared
 * memory, guarded by a named mutex; both names derive from the database's directory.
 * AttachDatabase creates or opens both objects. The process that creates the mutex initialises the
 * record and becomes its keeper, while later attachments add themselves to attachCount. Ownership
 * passes through the owner and requester slots: RequestOwnership tries once, AcquireOwnership
 * waits, and the keeper's IPCIdle clears slots left by dead processes. Exclusive access also needs
 * an attachCount of at most one, and DetachDatabase gives back every slot this process holds
 * before dropping the handles.
 */
#include "assetdb/DatabaseAccessRecord.h"

#include "kernel/KilnThread.h"
#include "kernel/Trace.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemorySection.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/time.h>
#include <wx/utils.h>

#include <atomic>
#include <cctype>
#include <cstring>

namespace VexaPatch {

namespace {

// Peers read and write the record without the mutex; every access is one atomic load or store.
template <class T> T Get(T& field)
{
    // Each Get or Put is atomic only on its own; a sequence of them is not, which is why changes
    // that read and then write a slot take the mutex.
    return std::atomic_ref<T>(field).load();
}

template <class T> void Put(T& field, T value)
{
    std::atomic_ref<T>(field).store(value);
}

// Every peer builds its names from this same prefix, so all of them reach the same mutex and
// memory.
constexpr char MUTEX_NAME_PREFIX[] = "09731AC6-B611-4e2a-B181-578073F64F24";
constexpr char DATABASE_FILE_NAME[] = "assets.zdx";
// Names are cut to this length; DatabaseKey applies the same limit to the path before it searches
// it.
constexpr size_t NAME_LIMIT = 258;
constexpr uint32_t IDLE_SLEEP_MS = 50;

// Also true for a process of another user: a patcher running as root and a product program
// running as the player watch each other.
bool IsProcessRunning(int32_t processId)
{
    return processId > 0 && Kiln::IsProcessRunning(processId);
}

} // namespace

struct DatabaseAccessRecord::Handles
{
    // Held behind a pointer, so the reset in DetachDatabase releases the mutex and the memory
    // together.
    OS::NamedMutex mutex;
    OS::SharedMemorySection section;
};

// Taken again in AttachDatabase before each attach.
DatabaseAccessRecord::DatabaseAccessRecord() : m_processId(static_cast<int32_t>(wxGetProcessId())) {}

DatabaseAccessRecord::~DatabaseAccessRecord()
{
    DetachDatabase();
}

// Returns the lower-cased directory part only when the path ends in the database file name
// preceded by one separator character; otherwise it returns an empty string. For example,
// "/Games/X/Assets.zdx" gives "/games/x". find takes the first occurrence, so a path that also
// contains the name earlier is rejected, and a path longer than 258 characters is cut and then no
// longer ends in the name.
std::string DatabaseAccessRecord::DatabaseKey(const std::string& databasePath)
{
    std::string lower = databasePath.substr(0, NAME_LIMIT);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t found = lower.find(DATABASE_FILE_NAME);
    const size_t nameLength = std::strlen(DATABASE_FILE_NAME);
    if (found == std::string::npos || found + nameLength != lower.size() || lower.size() < nameLength + 1)
        return {};
    return lower.substr(0, lower.size() - nameLength - 1);
}

// Backslashes become slashes, so a directory written either way maps to one name.
std::string DatabaseAccessRecord::MutexName(const std::string& key)
{
    std::string name = std::string(MUTEX_NAME_PREFIX) + "/" + key;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name.substr(0, NAME_LIMIT);
}

// Derived from the mutex name, so both objects of one database share its key.
std::string DatabaseAccessRecord::SharedMemoryName(const std::string& key)
{
    return (MutexName(key) + "/" + "-ipc2").substr(0, NAME_LIMIT);
}

bool DatabaseAccessRecord::IsAttached() const
{
    return m_record != nullptr;
}

const DatabaseRecordLayout* DatabaseAccessRecord::Record() const
{
    return m_record;
}

// False when detached or when the mutex cannot be taken.
bool DatabaseAccessRecord::Lock()
{
    return m_handles != nullptr && m_handles->mutex.Lock();
}

void DatabaseAccessRecord::Unlock()
{
    if (m_handles != nullptr)
        m_handles->mutex.Unlock();
}

// Called from AttachDatabase when the mutex was just created, or when the record has neither a
// version nor a keeper. Clears every byte first, then marks the owner and requester slots free
// with -1, counts this one attachment and makes this process the keeper.
void DatabaseAccessRecord::InitialiseRecord()
{
    std::memset(static_cast<void*>(m_record), 0, RECORD_SIZE);
    Put(m_record->keeper, m_processId);
    Put(m_record->owner, -1);
    Put(m_record->requester, -1);
    Put(m_record->changeCounter, 0);
    Put(m_record->attachCount, int8_t{1});
    Put(m_record->exclusiveHolder, 0);
    Put(m_record->exclusiveSuspended, uint8_t{0});
    Put(m_record->sharedValue, 0);
    // Last: a peer that sees the version sees a complete record.
    Put(m_record->version, RECORD_VERSION);
    m_keeper = true;
}

bool DatabaseAccessRecord::AttachDatabase(const std::string& databasePath, bool allowWhileSuspended)
{
    if (m_record != nullptr)
        return true;
    const std::string key = DatabaseKey(databasePath);
    if (key.empty())
        return false;
    // The file system is case-sensitive here: look for the directory as it was given.
    const std::string directory =
        databasePath.substr(0, databasePath.size() - std::strlen(DATABASE_FILE_NAME) - 1);
    // Both shared objects are named after the directory, so a missing directory ends the attach
    // before either is made. A path whose directory part is empty, such as "/assets.zdx", checks
    // the root.
    if (!wxDirExists(directory.empty() ? wxString("/") : wxString::FromUTF8(directory)))
        return false;
    m_processId = static_cast<int32_t>(wxGetProcessId());

    auto handles = std::make_unique<Handles>();
    bool mutexExisted = false;
    // The mutex is created with initial ownership; when it did not exist before, this process
    // holds it and initialises the record under it before unlocking.
    if (!handles->mutex.Create(MutexName(key), true, mutexExisted))
        return false;
    bool sectionExisted = false;
    if (!handles->section.Create(SharedMemoryName(key), RECORD_SIZE, sectionExisted)) {
        // Without the memory there is no record: give everything back and stay detached.
        if (!mutexExisted)
            handles->mutex.Unlock();
        return false;
    }
    m_handles = std::move(handles);
    m_record = static_cast<DatabaseRecordLayout*>(m_handles->section.Data());
    m_keeper = false;
    m_countedAttach = false;

    if (!mutexExisted) {
        InitialiseRecord();
        m_countedAttach = true;
        m_handles->mutex.Unlock();
        return true;
    }
    // As every peer does, the rest runs without the mutex.
    if (Get(m_record->exclusiveHolder) != 0 &&
        (!allowWhileSuspended || Get(m_record->exclusiveSuspended) == 0)) {
        // Reached when another process holds exclusive access, unless the caller accepts a
        // suspended holder and the holder is suspended. m_countedAttach is still false here, so
        // detaching leaves the count untouched.
        DetachDatabase();
        return false;
    }
    // A record with no version and a keeper slot of zero was never initialised, so this attachment
    // initialises it even without the mutex.
    if (Get(m_record->version) == 0 && Get(m_record->keeper) == 0)
        InitialiseRecord();
    if (Get(m_record->version) == 0) {
        // A peer of the old layout keeps no count; -1 keeps everyone from taking exclusive access.
        Put(m_record->attachCount, int8_t{-1});
    } else {
        // Counted only for versioned records and remembered in m_countedAttach, so DetachDatabase
        // subtracts exactly once.
        std::atomic_ref<int8_t>(m_record->attachCount).fetch_add(1);
        m_countedAttach = true;
    }
    return true;
}

void DatabaseAccessRecord::DetachDatabase()
{
    if (m_record == nullptr)
        return;
    // A detached process can neither hold the database nor wait for it; left in the record, its id
    // would lock every other program out for as long as the record lives.
    if (Get(m_record->exclusiveHolder) == m_processId) {
        // The suspended flag is cleared together with the holder, so the next holder starts
        // unsuspended.
        Put(m_record->exclusiveHolder, 0);
        Put(m_record->exclusiveSuspended, uint8_t{0});
    }
    if (IsOwner())
        Put(m_record->owner, -1);
    // Checked once without the mutex and again under it, since another process may take the slot
    // in between.
    if (Get(m_record->requester) == m_processId && Lock()) {
        if (Get(m_record->requester) == m_processId)
            Put(m_record->requester, -1);
        Unlock();
    }
    // A keeper frees the keeper slot and subtracts its count under the mutex; the else branch is
    // then skipped, so no attachment is subtracted twice. A keeper that cannot lock leaves both
    // values as they are.
    if (m_keeper) {
        if (Lock()) {
            Put(m_record->keeper, -1);
            if (Get(m_record->version) >= 1)
                std::atomic_ref<int8_t>(m_record->attachCount).fetch_sub(1);
            Unlock();
        }
    } else if (m_countedAttach && Get(m_record->version) >= 1) {
        // Every attachment that added itself to the count takes itself off again; otherwise each
        // failed attempt of a patcher would leave the count one higher for good.
        std::atomic_ref<int8_t>(m_record->attachCount).fetch_sub(1);
    }
    // With m_record cleared, every other method does nothing until the next attach.
    m_record = nullptr;
    m_handles.reset();
    m_keeper = false;
    m_countedAttach = false;
    m_ownershipWaitStart = 0;
}

int DatabaseAccessRecord::AttachCount() const
{
    return m_record != nullptr ? Get(m_record->attachCount) : 0;
}

// Takes ownership only when nobody owns the database and the requester slot is free or already
// this process's, so a queued requester goes first. For example, with owner 42, requester -1 and
// queue set, the call returns false and the requester becomes this process.
bool DatabaseAccessRecord::RequestOwnership(bool queue)
{
    if (m_record == nullptr)
        return false;
    if (IsOwner())
        return true;
    if (!Lock())
        return false;
    const int32_t requester = Get(m_record->requester);
    if (Get(m_record->owner) == -1 && (requester == m_processId || requester == -1)) {
        m_ownershipWaitStart = 0;
        Put(m_record->owner, m_processId);
        Put(m_record->requester, -1);
        Unlock();
        return true;
    }
    if (requester == -1 && queue)
        Put(m_record->requester, m_processId);
    Unlock();
    return false;
}

// Blocks until this process owns the database, or returns early without it when the mutex cannot
// be taken. Each poll sleeps 50 ms and then runs IPCIdle, through which a keeper clears a dead
// owner that would otherwise block the wait forever.
void DatabaseAccessRecord::AcquireOwnership()
{
    if (m_record == nullptr)
        return;
    while (!IsOwner()) {
        // Become the requester as soon as the slot is free.
        for (;;) {
            if (!Lock())
                return;
            const int32_t requester = Get(m_record->requester);
            if (requester == -1 || requester == m_processId) {
                Put(m_record->requester, m_processId);
                Unlock();
                break;
            }
            Unlock();
            wxMilliSleep(IDLE_SLEEP_MS);
            IPCIdle();
        }
        // Then wait for the owner to leave; someone taking the requester slot meanwhile restarts.
        for (;;) {
            if (!Lock())
                return;
            // This process has lost the requester slot, so the outer loop queues it again.
            if (Get(m_record->requester) != m_processId) {
                Unlock();
                break;
            }
            if (Get(m_record->owner) == -1) {
                Put(m_record->owner, m_processId);
                Put(m_record->requester, -1);
                m_ownershipWaitStart = 0;
                Unlock();
                return;
            }
            Unlock();
            wxMilliSleep(IDLE_SLEEP_MS);
            IPCIdle();
        }
    }
}

void DatabaseAccessRecord::GiveUpOwnership()
{
    if (m_record == nullptr || !Lock())
        return;
    if (Get(m_record->owner) == m_processId)
        Put(m_record->owner, -1);
    Unlock();
}

bool DatabaseAccessRecord::IsOwner() const
{
    return m_record != nullptr && Get(m_record->owner) == m_processId;
}

bool DatabaseAccessRecord::IsOwnerAndRequester() const
{
    return IsOwner() && Get(m_record->requester) == m_processId;
}

// Counts the seconds that another process has been queued while this one owns the database, and
// resets to zero when this process is not the owner or no one else waits. The clock starts at the
// first call that sees a waiter: first seen at 1000 and called again at 1007, it returns 7.
uint32_t DatabaseAccessRecord::OwnershipWaitSeconds()
{
    const int32_t requester = m_record != nullptr ? Get(m_record->requester) : -1;
    if (!IsOwner() || requester == -1 || requester == m_processId) {
        m_ownershipWaitStart = 0;
        return 0;
    }
    const int64_t now = wxGetUTCTime();
    if (m_ownershipWaitStart == 0)
        m_ownershipWaitStart = now;
    return static_cast<uint32_t>(now - m_ownershipWaitStart);
}

// Needs no current holder, at most one attachment and ownership with queueing; on success the
// holder is written without the mutex.
bool DatabaseAccessRecord::TakeExclusive()
{
    if (m_record == nullptr || Get(m_record->exclusiveHolder) != 0 || Get(m_record->attachCount) > 1)
        return false;
    if (!RequestOwnership(true))
        return false;
    Put(m_record->exclusiveHolder, m_processId);
    return true;
}

// Ownership is released together with exclusive access, so the next requester can proceed.
void DatabaseAccessRecord::ReleaseExclusive()
{
    if (m_record == nullptr || Get(m_record->exclusiveHolder) != m_processId)
        return;
    Put(m_record->exclusiveHolder, 0);
    if (Get(m_record->owner) == m_processId)
        Put(m_record->owner, -1);
}

// Keeps the holder id but marks it suspended and frees ownership, which lets peers that attach
// with allowWhileSuspended come in.
void DatabaseAccessRecord::SuspendExclusive()
{
    if (m_record == nullptr || Get(m_record->exclusiveHolder) != m_processId)
        return;
    Put(m_record->exclusiveSuspended, uint8_t{1});
    GiveUpOwnership();
}

// Refused while another process is attached; otherwise clears the suspension and asks for
// ownership, whose result is not checked.
void DatabaseAccessRecord::ResumeExclusive()
{
    if (m_record == nullptr || Get(m_record->exclusiveHolder) != m_processId ||
        Get(m_record->attachCount) > 1)
        return;
    Put(m_record->exclusiveSuspended, uint8_t{0});
    RequestOwnership(true);
}

void DatabaseAccessRecord::BumpChangeCounter()
{
    // Stores the value after its own increment, so this process's own change does not count in
    // HasChanged.
    if (m_record != nullptr)
        m_changeCounter = std::atomic_ref<int32_t>(m_record->changeCounter).fetch_add(1) + 1;
}

// True when a peer has bumped the counter since this process last bumped or synced it.
bool DatabaseAccessRecord::HasChanged() const
{
    return m_record != nullptr && Get(m_record->changeCounter) != m_changeCounter;
}

void DatabaseAccessRecord::SyncChangeCounter()
{
    if (m_record != nullptr)
        m_changeCounter = Get(m_record->changeCounter);
}

// Takes over as keeper when the slot is free or its process has died, under the mutex so that two
// peers cannot both take it.
void DatabaseAccessRecord::CheckKeeper()
{
    if (m_record == nullptr || !Lock())
        return;
    const int32_t keeper = Get(m_record->keeper);
    if (keeper == m_processId) {
        m_keeper = true;
    } else if (keeper == -1 || !IsProcessRunning(keeper)) {
        Put(m_record->keeper, m_processId);
        m_keeper = true;
    }
    Unlock();
}

void DatabaseAccessRecord::IPCIdle()
{
    if (m_record == nullptr)
        return;
    // A non-keeper only checks whether the keeper is gone and may take over; the cleanup below is
    // left to the keeper.
    if (!m_keeper) {
        const int32_t keeper = Get(m_record->keeper);
        if (keeper == -1 || !IsProcessRunning(keeper))
            CheckKeeper();
        return;
    }
    // Each dead process is confirmed again under the mutex before its slot is cleared.
    const int32_t owner = Get(m_record->owner);
    if (owner != -1 && owner != m_processId && !IsProcessRunning(owner) && Lock()) {
        if (Get(m_record->owner) == owner && !IsProcessRunning(owner)) {
            VexaUtil::TraceA("IPCIdle> clearing dead database owner (owner processID was %d)", owner);
            Put(m_record->owner, -1);
        }
        Unlock();
    }
    const int32_t requester = Get(m_record->requester);
    if (requester != -1 && requester != m_processId && !IsProcessRunning(requester) && Lock()) {
        if (Get(m_record->requester) == requester && !IsProcessRunning(requester)) {
            VexaUtil::TraceA("IPCIdle> clearing dead database requester (requester processID was %d)",
                             requester);
            Put(m_record->requester, -1);
        }
        Unlock();
    }
    // Owning and requesting at once means the request is already met, so the slot is freed for
    // others.
    if (IsOwnerAndRequester() && Lock()) {
        if (Get(m_record->requester) == m_processId)
            Put(m_record->requester, -1);
        Unlock();
    }
}

// Only the keeper writes the shared value; a call from any other process changes nothing unless
// CheckKeeper has just made it keeper.
void DatabaseAccessRecord::PublishValue(int32_t value)
{
    CheckKeeper();
    if (m_record != nullptr && m_keeper)
        Put(m_record->sharedValue, value);
}

// Non-keepers read what the keeper published; the keeper itself, or a detached process, gets 0.
int32_t DatabaseAccessRecord::ReadValue()
{
    CheckKeeper();
    if (m_record == nullptr || m_keeper)
        return 0;
    return Get(m_record->sharedValue);
}

} // namespace VexaPatch
