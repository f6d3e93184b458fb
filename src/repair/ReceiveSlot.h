// ReceiveSlot: one record of the repair client on its way from the connection to the disk. The
// client keeps four in a ring; a slot is free, owned (received), then write begun, then free again.
// The task thread owns the plain fields; the decompression and write threads hand back through the
// atomic flags and the thread result.
#pragma once

#include "kernel/OSThread.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace VexaPatch {

class VexaAgentClientTask;

// One record on its way from the connection to the disk.
struct ReceiveSlot
{
    VexaAgentClientTask* owner = nullptr; // none: free
    std::wstring key;
    uint32_t checksum = 0;
    bool compressed = false;
    std::atomic<bool> decompressing{false};
    std::atomic<bool> writing{false};
    bool writeBegun = false;
    std::atomic<bool> threadResult{true};
    VexaDataBufferMemoryDynamic plain;
    VexaDataBufferMemoryDynamic compressedData;
    OS::Thread decompressThread;
    OS::Thread writeThread;
};

} // namespace VexaPatch
