/*
 * Drives one repair run on a thread of its own. The summary is loaded, rescanned and saved; after
 * a version handshake it is uploaded, and the server's record count bounds the receive loop. Each
 * record is read into a slot of the ring, decompressed on that slot's thread, checked and written
 * on its write thread, and then recorded in the summary, which is saved every few records and at
 * the end. The order in which the ring visits its slots makes writes run one at a time in arrival
 * order while later records are still read and decompressed. Setters refuse while m_running is
 * set; stage, counters and error are atomics for readers on other threads.
 */
#include "repair/VexaAgentClientTask.h"

#include "kernel/CopyData.h"
#include "kernel/FileUtil.h"
#include "kernel/OSException.h"
#include "kernel/TextConversion.h"
#include "kernel/Trace.h"
#include "kernel/VexaDataBufferFile.h"
#include "net/VexaDataBufferTCP.h"
#include "repair/AgentProtocol.h"
#include "repair/RecordKeyCheck.h"
#include "repair/SegmentChecksum.h"
#include "repair/SegmentKey.h"
#include "repair/WireFormat.h"

#include <algorithm>

namespace VexaPatch {

namespace {

// A path relative to the root as the summary spells it ("\" separators); empty when nothing is left.
std::wstring RelativeKeyPath(const std::wstring& path, const std::wstring& root)
{
    std::wstring relative = VexaUtil::RelativePath(path, root);
    // Forward slashes become backslashes so the result compares equal to summary keys and record
    // keys.
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    return relative;
}

// The folder that holds a file: trailing separators dropped, then the last component.
std::wstring ParentFolder(const std::wstring& path)
{
    std::wstring folder = path;
    while (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) {
        folder.pop_back();
    }
    const size_t separator = folder.find_last_of(L"/\\");
    return separator == std::wstring::npos ? std::wstring() : folder.substr(0, separator);
}

std::string Narrow(const std::wstring& text)
{
    return VexaUtil::ToNarrow(text);
}

// Runs function(argument) on the thread, or right here when no thread can be made.
void StartOrRun(OS::Thread& thread, OS::ThreadFunction function, void* argument)
{
    try {
        if (thread.StartFunction(function, argument)) {
            return;
        }
    } catch (const OSException&) {
    }
    // A start failure, whether a false return or an OSException, falls back to running the
    // function inline: the work still happens, only without overlap.
    function(argument);
}

} // namespace

VexaAgentClientTask::VexaAgentClientTask() = default;

VexaAgentClientTask::~VexaAgentClientTask()
{
    if (m_threadStarted) {
        m_cancel = true;
        {
            // Taking the lock under which Connect creates the connection means either Connect sees
            // m_cancel afterwards or the connection it made is disconnected here.
            std::lock_guard<std::mutex> lock(m_connectionLock);
            if (m_connection) {
                m_connection->Disconnect(true);
            }
        }
        m_thread.Join();
    }
}

VEXARESULT VexaAgentClientTask::SetRoot(const std::wstring& path)
{
    if (m_running) {
        return VEXARESULT_INVALID_STATE;
    }
    // Only the first and last characters are checked; e.g. a root ending in a double quote is
    // refused, while one holding a quote in the middle is accepted.
    auto acceptable = [](wchar_t c) { return c != L'"' && uint32_t(c) <= 127; };
    if (path.size() <= 4 || !acceptable(path.front()) || !acceptable(path.back())) {
        return VEXARESULT_INVALID_ARGUMENT;
    }
    m_root = path;
    m_stage = STAGE_IDLE;
    m_error = VEXARESULT_OK;
    m_succeeded = false;
    return VEXARESULT_OK;
}

VEXARESULT VexaAgentClientTask::SetChecksumFile(const std::wstring& path)
{
    if (m_running) {
        return VEXARESULT_INVALID_STATE;
    }
    if (path.empty()) {
        return VEXARESULT_INVALID_ARGUMENT;
    }
    m_checksumFile = path;
    m_stage = STAGE_IDLE;
    m_error = VEXARESULT_OK;
    m_succeeded = false;
    return VEXARESULT_OK;
}

VEXARESULT VexaAgentClientTask::SetServerAddress(const IPv4Address& address)
{
    if (m_running) {
        return VEXARESULT_INVALID_STATE;
    }
    m_serverAddress = address;
    m_stage = STAGE_IDLE;
    m_error = VEXARESULT_OK;
    m_succeeded = false;
    return VEXARESULT_OK;
}

VEXARESULT VexaAgentClientTask::SetExclusions(const std::set<std::wstring>& exclusions)
{
    if (m_running) {
        return VEXARESULT_INVALID_STATE;
    }
    m_exclusions = exclusions;
    return VEXARESULT_OK;
}

void VexaAgentClientTask::Start()
{
    if (m_running) {
        return;
    }
    // The previous run's thread is joined before m_thread is started again.
    if (m_threadStarted) {
        m_thread.Join();
    }
    m_stage = STAGE_STARTING;
    m_running = true;
    m_succeeded = false;
    m_error = VEXARESULT_OK;
    m_cancel = false;
    try {
        m_threadStarted = m_thread.StartFunction(ThreadEntry, this);
    } catch (const OSException&) {
        m_threadStarted = false;
    }
    // A task whose thread could not start reports VEXARESULT_FAILED, stays at STAGE_STARTING, and
    // is not running.
    if (!m_threadStarted) {
        m_error = VEXARESULT_FAILED;
        m_running = false;
    }
}

bool VexaAgentClientTask::Succeeded() const
{
    return !m_running && m_stage == STAGE_DONE && m_error == VEXARESULT_OK;
}

float VexaAgentClientTask::GetProgress() const
{
    const uint32_t stage = m_stage;
    if (stage == STAGE_DONE) {
        return 1.0f;
    }
    // Before receiving, the record count is not yet known, so the earlier stages report nothing.
    if (stage <= STAGE_PREPARING) {
        return 0.0f;
    }
    // Each atomic is read once so that the checks and the division use the same values; e.g. 3
    // received of 12 gives 0.25, and a received count at or above the total gives 1 even before
    // STAGE_DONE.
    const uint32_t total = m_total;
    const uint32_t received = m_received;
    if (total == 0) {
        return 0.0f;
    }
    if (received >= total) {
        return 1.0f;
    }
    return float(received) / float(total);
}

uint32_t VexaAgentClientTask::ThreadEntry(void* self)
{
    auto* task = static_cast<VexaAgentClientTask*>(self);
    task->Run();
    // The error is read before m_running is cleared, so an observer that sees the task stopped
    // also sees its final error and stage.
    const VEXARESULT error = task->m_error;
    task->m_running = false;
    return uint32_t(error);
}

void VexaAgentClientTask::Run()
{
    // Counters are reset first so that progress from an earlier run is not shown; with a missing
    // path the run ends here at STAGE_STARTING.
    m_total = 0;
    m_received = 0;
    m_writeFailed = false;
    if (m_root.empty() || m_checksumFile.empty()) {
        m_error = VEXARESULT_INVALID_ARGUMENT;
        return;
    }
    m_stage = STAGE_SCANNING;
    ScanInstallation();
    m_stage = STAGE_CONNECTING;
    // Each failing step has set m_error, and the stage stays at the step that failed.
    if (!Connect()) {
        return;
    }
    m_stage = STAGE_PREPARING;
    if (!Prepare()) {
        return;
    }
    m_stage = STAGE_RECEIVING;
    Receive();
}

bool VexaAgentClientTask::ScanInstallation()
{
    {
        VexaDataBufferFile file(m_checksumFile, ACCESS_MODE_READ);
        if (file.IsOpen()) {
            // When the checksum file cannot be opened, the scan starts from the summary as it
            // already is.
            m_summary.Load(file);
        }
    }
    m_relativeExclusions.clear();
    for (const std::wstring& path : m_exclusions) {
        // Exclusions outside the root give an empty relative path and are dropped.
        if (std::wstring relative = RelativeKeyPath(path, m_root); !relative.empty()) {
            m_relativeExclusions.insert(relative);
        }
    }
    // The checksum file itself is excluded, so the scan does not summarize it and record keys may
    // not name it.
    if (std::wstring relative = RelativeKeyPath(m_checksumFile, m_root); !relative.empty()) {
        m_relativeExclusions.insert(relative);
    }
    m_summary.Scan(m_root, m_relativeExclusions);
    SaveChecksumFile();
    return true;
}

void VexaAgentClientTask::SaveChecksumFile()
{
    // When the file cannot be opened, nothing is saved and no error is reported; the run goes on.
    VexaDataBufferFile file(m_checksumFile, ACCESS_MODE_CREATE);
    if (file.IsOpen()) {
        m_summary.Save(file);
    }
}

bool VexaAgentClientTask::Connect()
{
    {
        // Creating the connection and checking m_cancel under one lock pairs with the destructor,
        // which sets m_cancel before it takes this lock.
        std::lock_guard<std::mutex> lock(m_connectionLock);
        m_connection = std::make_unique<VexaDataBufferTCP>();
        if (m_cancel) {
            m_error = VEXARESULT_ABORTED;
            return false;
        }
    }
    if (VEXARESULT result = m_connection->Connect(m_serverAddress); result != VEXARESULT_OK) {
        m_error = result;
        return false;
    }
    // A handshake that cannot be written or read ends the run with that failure, not as a version
    // mismatch nor as a repair of nothing.
    if (VEXARESULT result = WriteU32(*m_connection, AGENT_PROTOCOL_VERSION); result != VEXARESULT_OK) {
        m_error = result;
        return false;
    }
    uint32_t version = 0xFFFFFFFF;
    if (VEXARESULT result = ReadU32(*m_connection, version); result != VEXARESULT_OK) {
        m_error = result;
        return false;
    }
    if (version != AGENT_PROTOCOL_VERSION) {
        m_error = VEXARESULT_PROTOCOL_MISMATCH;
        return false;
    }
    return true;
}

bool VexaAgentClientTask::Prepare()
{
    // The freshly scanned summary is streamed to the server, which answers with the number of
    // records it will send.
    if (VEXARESULT result = m_summary.Save(*m_connection); result != VEXARESULT_OK) {
        m_error = result;
        return false;
    }
    uint32_t total = 0;
    if (VEXARESULT result = ReadU32(*m_connection, total); result != VEXARESULT_OK) {
        m_error = result;
        return false;
    }
    m_total = total;
    return true;
}

void VexaAgentClientTask::Receive()
{
    // Slots are cleared so that nothing held from an earlier run gets written.
    for (ReceiveSlot& slot : m_slots) {
        slot.owner = nullptr;
        slot.writeBegun = false;
        slot.plain.SetSize(0);
        slot.compressedData.SetSize(0);
    }
    // The slot after the last one received: the oldest record still held is there or after it.
    int next = 0;
    if (m_connection->IsConnected()) {
        uint32_t sinceSave = 0;
        // The loop ends when every announced record has arrived, on cancel, or when a record
        // cannot be read or is refused.
        while (m_received < m_total && !m_cancel && ReceiveFile(m_slots[next])) {
            // sinceSave runs from 0 to SAVE_INTERVAL - 1, so the checksum file is saved after the
            // 33rd, 66th and so on record received.
            if (sinceSave >= SAVE_INTERVAL - 1) {
                SaveChecksumFile();
                sinceSave = 0;
            } else {
                ++sinceSave;
            }
            const int current = next;
            next = (current + 1) % SLOT_COUNT;
            // The slot after current has its write finished and is freed for the next record, and
            // the slot two after current begins writing; e.g. after receiving into slot 3, slot 0
            // is finished and slot 1 starts, so writes follow arrival order while two later
            // records may still decompress.
            if (!WriteFileEnd(m_slots[next]) || !WriteFileBegin(m_slots[(current + 2) % SLOT_COUNT]) ||
                !m_connection->IsConnected()) {
                break;
            }
        }
    }
    // Oldest first, so that two records for one file land in the order they were sent.
    for (int i = 0; i < SLOT_COUNT; ++i) {
        // WriteFileEnd begins any write not yet started, so records still decompressing are
        // written too.
        WriteFileEnd(m_slots[(next + i) % SLOT_COUNT]);
    }
    SaveChecksumFile();

    // Fewer records than announced, or one that failed to decode or write, gives
    // VEXARESULT_CONNECTION_LOST, and the stage stays STAGE_RECEIVING.
    if (m_received < m_total || m_writeFailed) {
        m_error = VEXARESULT_CONNECTION_LOST;
    } else {
        m_error = VEXARESULT_OK;
        m_stage = STAGE_DONE;
        m_succeeded = true;
    }
}

bool VexaAgentClientTask::ReceiveFile(ReceiveSlot& slot)
{
    // A slot still owned holds a record not yet written, so it is not reused.
    if (slot.owner != nullptr) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut,
                           "VexaAgentClientTask::ReceiveFile> called while already busy");
        return false;
    }
    slot.owner = this;
    slot.compressed = false;
    slot.key.clear();
    slot.checksum = 0;
    slot.threadResult = true;
    slot.writeBegun = false;
    // Every refusal frees the slot and returns false through this, so the receive loop stops and
    // m_received does not count the record.
    auto release = [&slot] {
        slot.owner = nullptr;
        slot.plain.SetSize(0);
        slot.compressedData.SetSize(0);
        return false;
    };

    SegmentRecordHeader header;
    if (VEXARESULT result = ReadSegmentRecordHeader(*m_connection, header); result != VEXARESULT_OK) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut, "VexaAgentClientTask::ReceiveFile> error %d", int(result));
        return release();
    }
    if (!HasConsistentFlags(header)) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut,
                           "VexaAgentClientTask::ReceiveFile> mismatched flags from server");
        return release();
    }
    if (!HasAcceptableLength(header)) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut,
                           "VexaAgentClientTask::ReceiveFile> record of %u bytes from server refused",
                           unsigned(header.length));
        return release();
    }
    // A refused key ends the whole receive loop rather than skipping just this record.
    if (!IsSafeRecordKey(m_root, header.key, m_relativeExclusions)) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut, "VexaAgentClientTask::ReceiveFile> key refused: %s",
                           Narrow(header.key).c_str());
        return release();
    }
    slot.compressed = header.compressed;
    slot.key = header.key;
    slot.checksum = header.checksum;

    // Compressed bytes go to compressedData and are decoded into plain later; plain bytes go
    // straight to plain, no thread runs for them, and threadResult stays true.
    VexaDataBufferMemoryDynamic& target = slot.compressed ? slot.compressedData : slot.plain;
    target.SetSize(0);
    if (VEXARESULT result = VexaUtil::CopyData(target, *m_connection, header.length);
        result != VEXARESULT_OK) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut, "VexaAgentClientTask::ReceiveFile> error %d", int(result));
        return release();
    }
    // Both positions are rewound so that decoding and the write's CopyRemaining read from the
    // start.
    slot.plain.SetPosition(0);
    slot.compressedData.SetPosition(0);
    if (slot.compressed) {
        slot.decompressing = true;
        StartOrRun(slot.decompressThread, DecompressEntry, &slot);
    }
    // This counts records received, not written; their writes may still be pending.
    ++m_received;
    return true;
}

uint32_t VexaAgentClientTask::DecompressEntry(void* argument)
{
    auto& slot = *static_cast<ReceiveSlot*>(argument);
    // Runs on the slot's thread, or inline when it could not start; WriteFileBegin reads the
    // result after joining.
    slot.threadResult = slot.owner->ThreadedDecompress(slot);
    slot.decompressing = false;
    return 0;
}

uint32_t VexaAgentClientTask::WriteEntry(void* argument)
{
    auto& slot = *static_cast<ReceiveSlot*>(argument);
    slot.threadResult = slot.owner->ThreadedWrite(slot);
    slot.writing = false;
    return 0;
}

bool VexaAgentClientTask::ThreadedDecompress(ReceiveSlot& slot)
{
    VEXARESULT result = DecodeRecordData(slot.plain, slot.compressedData);
    // The compressed copy is freed whether or not decoding worked.
    slot.compressedData.SetSize(0);
    if (result != VEXARESULT_OK) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut, "VexaAgentClientTask::ThreadedDecompress> error %d",
                           int(result));
        return false;
    }
    return true;
}

bool VexaAgentClientTask::WriteFileBegin(ReceiveSlot& slot)
{
    // A free slot, or one whose write has already started, needs nothing, so the ring may call
    // this on any slot.
    if (slot.owner == nullptr || slot.writeBegun) {
        return true;
    }
    if (slot.writing) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut,
                           "VexaAgentClientTask::WriteFileBegin> called while already busy");
        return false;
    }
    // Waiting for decompression ensures plain holds the decoded data; a failed decode frees the
    // slot and marks the run failed instead of writing.
    slot.decompressThread.Join();
    if (!slot.threadResult) {
        slot.plain.SetSize(0);
        slot.compressedData.SetSize(0);
        slot.owner = nullptr;
        slot.writeBegun = false;
        m_writeFailed = true;
        return false;
    }
    slot.writeBegun = true;
    slot.writing = true;
    StartOrRun(slot.writeThread, WriteEntry, &slot);
    return true;
}

bool VexaAgentClientTask::WriteFileEnd(ReceiveSlot& slot)
{
    if (slot.owner == nullptr) {
        return true;
    }
    if (!slot.writeBegun && !WriteFileBegin(slot)) {
        return false;
    }
    // Waits for the write, then frees the slot; a failed write sets m_writeFailed so the run does
    // not end as done.
    slot.writeThread.Join();
    slot.plain.SetSize(0);
    slot.owner = nullptr;
    slot.writeBegun = false;
    if (!slot.threadResult) {
        m_writeFailed = true;
        return false;
    }
    return true;
}

bool VexaAgentClientTask::ThreadedWrite(ReceiveSlot& slot)
{
    const SegmentKeyParts parts = ParseSegmentKey(slot.key);
    const std::wstring full = VexaUtil::JoinPath(m_root, parts.path);
    // Data records carry the reference's nonzero checksum, while truncate and delete records carry
    // 0.
    return slot.checksum != 0 ? WriteData(slot, full, parts.index) : WriteRemoval(slot, full, parts.index);
}

bool VexaAgentClientTask::WriteData(ReceiveSlot& slot, const std::wstring& full, uint64_t index)
{
    // Data that does not match its own checksum would be recorded as repaired and never asked for
    // again; it is not written.
    const uint32_t actual = ComputeSegmentChecksum(slot.plain.GetData(), size_t(slot.plain.GetSize()));
    if (actual != slot.checksum) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut,
                           "   error: checksum %08x of the data for %s is not the announced %08x",
                           unsigned(actual), Narrow(slot.key).c_str(), unsigned(slot.checksum));
        return false;
    }

    VexaUtil::MakeDirectory(ParentFolder(full));
    VexaUtil::ClearReadOnly(full);
    {
        VexaDataBufferFile file(full, ACCESS_MODE_MODIFY);
        if (!file.IsOpen()) {
            VexaUtil::TraceToA(VexaUtil::TraceStdOut, "   warning: failed to open path %s",
                               Narrow(full).c_str());
            return false;
        }
        // E.g. index 2 starts at 2 * SEGMENT_SIZE; a file shorter than that is first extended to
        // the offset so that the segment lands in place.
        const uint64_t offset = index * SEGMENT_SIZE;
        const uint64_t end = offset + SEGMENT_SIZE;
        if (file.GetSize() < offset) {
            file.SetSize(offset);
        }
        if (file.SetPosition(offset) != VEXARESULT_OK) {
            VexaUtil::TraceToA(VexaUtil::TraceStdOut, "   error: failed to set file position for %s",
                               Narrow(full).c_str());
            return false;
        }
        if (VEXARESULT result = VexaUtil::CopyRemaining(file, slot.plain); result != VEXARESULT_OK) {
            VexaUtil::TraceToA(VexaUtil::TraceStdOut, "  error %d while downloading file %s", int(result),
                               Narrow(full).c_str());
            return false;
        }
        // A short last segment written into a longer file ends the file there.
        if (file.GetPosition() < end && file.GetPosition() < file.GetSize()) {
            if (file.SetSize(file.GetPosition()) != VEXARESULT_OK) {
                VexaUtil::TraceToA(VexaUtil::TraceStdOut, "   error: failed to truncate file %s",
                                   Narrow(full).c_str());
                return false;
            }
            m_summary.RemoveFollowingSegments(slot.key);
        }
    }
    // The segment is registered only after its data is on disk, so a failed write leaves the
    // summary still without it.
    if (!m_summary.RegisterSegment(VexaUtil::JoinPath(m_root, slot.key), slot.key, slot.checksum)) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut, "   error: failed to register file %s",
                           Narrow(full).c_str());
        return false;
    }
    return true;
}

bool VexaAgentClientTask::WriteRemoval(ReceiveSlot& slot, const std::wstring& full, uint64_t index)
{
    if (VexaUtil::FileExists(full)) {
        // A truncate record, index above 0, cuts the file to index * SEGMENT_SIZE, so index 3
        // keeps three segments; a delete record, index 0, removes the whole file.
        if (index > 0) {
            VexaDataBufferFile file(full, ACCESS_MODE_MODIFY);
            if (file.IsOpen()) {
                const uint64_t size = index * SEGMENT_SIZE;
                if (file.GetSize() > size && file.SetSize(size) != VEXARESULT_OK) {
                    VexaUtil::TraceToA(VexaUtil::TraceStdOut, "   error: failed to truncate file %s",
                                       Narrow(full).c_str());
                    return false;
                }
                m_summary.RemoveFollowingSegments(slot.key);
            }
        } else {
            VexaUtil::DeleteFile(full);
        }
    }
    // The summary drops the key even when the file was missing or could not be opened, and the
    // record counts as written.
    m_summary.RemoveSegment(slot.key);
    return true;
}

} // namespace VexaPatch
