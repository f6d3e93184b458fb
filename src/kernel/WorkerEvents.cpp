/*
 * Holds the installed poster in one atomic, so any thread can replace or read it.
 */
#include "kernel/WorkerEvents.h"

#include <atomic>

namespace VexaPatch {

namespace {
std::atomic<WorkerEventPoster> g_workerEventPoster{nullptr};
} // namespace

void SetWorkerEventPoster(WorkerEventPoster poster)
{
    g_workerEventPoster = poster;
}

WorkerEventPoster GetWorkerEventPoster()
{
    return g_workerEventPoster;
}

void PostWorkerEvent(int id, int32_t value, const std::wstring& text)
{
    // One load, so the poster tested is the one called.
    if (WorkerEventPoster poster = g_workerEventPoster)
        poster(id, value, text.c_str());
}

} // namespace VexaPatch
