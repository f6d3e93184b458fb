// VexaAgentClientTask: repairs an installation against a repair server (AgentProtocol.h).
//
// On a thread of its own it loads the checksum file, scans the installation into a FileTreeSummary
// and saves it, connects, uploads the summary and receives the server's segment records, writing each
// into the installation and keeping the summary and the checksum file up to date. Receiving,
// decompressing and writing overlap through a ring of four slots; records are written one at a time
// in the order they came.
//
// Records are untrusted: a record whose flags or length break the rules, or whose key could reach
// outside the installation, through a symbolic link, or into an excluded file or the checksum file
// (RecordKeyCheck.h), ends the run in STAGE_RECEIVING with VEXARESULT_CONNECTION_LOST after the
// records before it are written; nothing is written for it.
//
// Threads: the owner configures, starts and destroys the task on one thread and may read the stage,
// error, counters and progress from any thread while the task runs. The destructor interrupts a
// blocked read, lets the records received so far be written, and waits for the task thread.
#pragma once

#include "net/IPv4Address.h"
#include "repair/FileTreeSummary.h"
#include "repair/ReceiveSlot.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class VexaDataBufferTCP;

namespace VexaPatch {

class VexaAgentClientTask
{
public:
    enum Stage : uint32_t {
        STAGE_IDLE = 0,       // configured, not started
        STAGE_STARTING = 1,   // started; where a run with missing paths stops
        STAGE_SCANNING = 2,   // loading, scanning and saving the summary
        STAGE_CONNECTING = 3, // connecting and shaking hands
        STAGE_PREPARING = 4,  // uploading the summary and reading the record count
        STAGE_RECEIVING = 5,  // receiving and writing records
        STAGE_DONE = 6,       // every record received and written
    };
    static constexpr int SLOT_COUNT = 4;
    // Records between two saves of the checksum file while receiving.
    static constexpr uint32_t SAVE_INTERVAL = 33;

    VexaAgentClientTask();
    // Requests cancel, closes the connection abortively so that a blocked read returns, and waits for
    // the task thread.
    ~VexaAgentClientTask();
    VexaAgentClientTask(const VexaAgentClientTask&) = delete;
    VexaAgentClientTask& operator=(const VexaAgentClientTask&) = delete;

    // Configuration: VEXARESULT_INVALID_STATE while running. SetRoot, SetChecksumFile and
    // SetServerAddress reset the stage, the error and the success flag on success.
    // The root must be longer than 4 characters and neither start nor end with a double quote or a
    // character above 127; else VEXARESULT_INVALID_ARGUMENT (the root stays as it was).
    VEXARESULT SetRoot(const std::wstring& path);
    // VEXARESULT_INVALID_ARGUMENT when empty.
    VEXARESULT SetChecksumFile(const std::wstring& path);
    VEXARESULT SetServerAddress(const IPv4Address& address);
    // Full paths (or patterns) of files never scanned nor written; copied.
    VEXARESULT SetExclusions(const std::set<std::wstring>& exclusions);

    // Begins a run on the task thread; ignored while running.
    void Start();
    bool IsRunning() const { return m_running.load(); }
    uint32_t GetStage() const { return m_stage.load(); }
    VEXARESULT GetError() const { return m_error.load(); }
    // Not running, STAGE_DONE and no error.
    bool Succeeded() const;
    uint32_t GetSegmentsReceived() const { return m_received.load(); }
    uint32_t GetSegmentsTotal() const { return m_total.load(); }
    // 1 when done; 0 up to STAGE_PREPARING; else received / total (0 without records).
    float GetProgress() const;

    // The summary (for tests and the owner, after the run).
    const FileTreeSummary& GetSummary() const { return m_summary; }

private:
    static uint32_t ThreadEntry(void* self);
    void Run();
    // The run's steps; false ends the run with m_error set.
    bool ScanInstallation();
    bool Connect();
    bool Prepare();
    void Receive();
    void SaveChecksumFile();

    bool ReceiveFile(ReceiveSlot& slot);
    bool WriteFileBegin(ReceiveSlot& slot);
    bool WriteFileEnd(ReceiveSlot& slot);
    bool ThreadedDecompress(ReceiveSlot& slot);
    bool ThreadedWrite(ReceiveSlot& slot);
    bool WriteData(ReceiveSlot& slot, const std::wstring& fullPath, uint64_t index);
    bool WriteRemoval(ReceiveSlot& slot, const std::wstring& fullPath, uint64_t index);
    static uint32_t DecompressEntry(void* slot);
    static uint32_t WriteEntry(void* slot);

    std::atomic<uint32_t> m_stage{STAGE_IDLE};
    OS::Thread m_thread;
    bool m_threadStarted = false;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_succeeded{false};
    std::atomic<VEXARESULT> m_error{VEXARESULT_OK};
    std::atomic<bool> m_cancel{false};
    std::wstring m_root;
    std::wstring m_checksumFile;
    IPv4Address m_serverAddress;
    std::set<std::wstring> m_exclusions;
    // The scan's exclusions, relative to the root; also the keys records may not name.
    std::set<std::wstring> m_relativeExclusions;
    FileTreeSummary m_summary;
    // Made anew for every run; the lock covers replacing it and the destructor's Disconnect.
    std::mutex m_connectionLock;
    std::unique_ptr<VexaDataBufferTCP> m_connection;
    std::atomic<uint32_t> m_total{0};
    std::atomic<uint32_t> m_received{0};
    // A record was received but could not be decoded or written.
    std::atomic<bool> m_writeFailed{false};
    ReceiveSlot m_slots[SLOT_COUNT];
};

} // namespace VexaPatch
