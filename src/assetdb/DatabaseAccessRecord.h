// The asset database access record: how product programs and the patcher agree on who may use the
// asset database of an installation.
//
// The record is 36 bytes of named shared memory guarded by a named mutex; both names derive from
// the database's directory, so every process that works on one installation meets in one record:
//
//   offset 0  keeper      process that maintains the record, -1 none
//          4  owner       process that owns the database, -1 none
//          8  requester   process waiting to become owner, -1 none
//         12  change counter
//         16  version     layout version (3); 0 in records that predate it
//         20  attach count (signed byte), 21..23 reserved
//         24  exclusive holder, 0 none
//         28  exclusive suspended (byte), 29..31 reserved
//         32  shared value published by the keeper
//
// Each object is one process's attachment (its handles, keeper flag, local change counter and
// ownership-wait clock). The mutex guards the owner, requester and keeper changes; the attach count,
// exclusive holder and suspended flag are written without it, as every peer does.
//
// An object must be used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace VexaPatch {

struct DatabaseRecordLayout;

class DatabaseAccessRecord
{
public:
    static constexpr int32_t RECORD_VERSION = 3;
    static constexpr size_t RECORD_SIZE = 36;

    DatabaseAccessRecord();
    ~DatabaseAccessRecord(); // detaches
    DatabaseAccessRecord(const DatabaseAccessRecord&) = delete;
    DatabaseAccessRecord& operator=(const DatabaseAccessRecord&) = delete;

    // Names for a database file path. The key is the lower-cased path without its last 11
    // characters ("\assets.zdx"); empty when the path does not end with "assets.zdx" (the first
    // occurrence must be the end).
    static std::string DatabaseKey(const std::string& databasePath);
    static std::string MutexName(const std::string& key);
    static std::string SharedMemoryName(const std::string& key);

    // Attaches to the record of the database at `databasePath` (a path ending in "assets.zdx" whose
    // directory exists), making the record when no process has it. True when attached, also when
    // this object already was. False when the path is not a database path, the directory is
    // missing, the record cannot be made, or another process holds exclusive access (unless it has
    // suspended it and `allowWhileSuspended` is set).
    bool AttachDatabase(const std::string& databasePath, bool allowWhileSuspended);
    // Gives up ownership and this process's attachment; nothing when not attached.
    void DetachDatabase();
    bool IsAttached() const;

    // The record's attach count; 0 when not attached.
    int AttachCount() const;

    // Exclusive access: only when no other process is attached (attach count at most 1) and no one
    // holds it; this process then also owns the database.
    bool TakeExclusive();
    void ReleaseExclusive();
    void SuspendExclusive();
    void ResumeExclusive();

    // Ownership. RequestOwnership: true when this process owns the database afterwards; when it is
    // busy and `queue` is set, this process becomes the requester if no one else is.
    bool RequestOwnership(bool queue);
    // Waits, without limit, until this process owns the database.
    void AcquireOwnership();
    void GiveUpOwnership();
    bool IsOwner() const;
    bool IsOwnerAndRequester() const;
    // For the owner while another process waits: seconds since this was first noticed; else 0.
    uint32_t OwnershipWaitSeconds();

    void BumpChangeCounter();
    bool HasChanged() const;
    void SyncChangeCounter();

    // Takes over as keeper when there is none or the keeper's process has ended.
    void CheckKeeper();
    // The housekeeping of a waiting process (every 50 ms): clears a dead owner or requester.
    void IPCIdle();
    // The keeper publishes a value; the others read it (the keeper reads 0).
    void PublishValue(int32_t value);
    int32_t ReadValue();

    // This process's id as written into the record.
    int32_t ProcessId() const { return m_processId; }
    // The record itself, for tests and diagnostics; null when not attached.
    const DatabaseRecordLayout* Record() const;

private:
    struct Handles;
    void InitialiseRecord();
    bool Lock();
    void Unlock();

    std::unique_ptr<Handles> m_handles;
    DatabaseRecordLayout* m_record = nullptr;
    int32_t m_processId = 0;
    bool m_keeper = false;
    bool m_countedAttach = false;
    int32_t m_changeCounter = 0;
    int64_t m_ownershipWaitStart = 0;
};

// The record as it lies in shared memory (little-endian, as every peer writes it).
struct DatabaseRecordLayout
{
    int32_t keeper;
    int32_t owner;
    int32_t requester;
    int32_t changeCounter;
    int32_t version;
    int8_t attachCount;
    uint8_t reserved1[3];
    int32_t exclusiveHolder;
    uint8_t exclusiveSuspended;
    uint8_t reserved2[3];
    int32_t sharedValue;
};
static_assert(sizeof(DatabaseRecordLayout) == DatabaseAccessRecord::RECORD_SIZE);

} // namespace VexaPatch
