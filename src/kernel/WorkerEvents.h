// The events that worker threads post to the main window, and the one hook through which they go.
// The window front end installs a poster that queues a menu-command event with the id, the integer
// and the text to the main window; the console front end installs its own. Posting never waits for
// the receiver.
#pragma once

#include <cstdint>
#include <string>

namespace VexaPatch {

enum WorkerEventId : int {
    WORKER_EVENT_JOB_ENDED = 2,        // the patch job has ended; no payload
    WORKER_EVENT_STATUS_MESSAGE = 3,   // integer = status level, text = the message
    WORKER_EVENT_PATCH_INSTALLED = 16, // one patch step has been applied; no payload
    // The job refused to start because the asset database was in use: the window enables its start
    // button again so that the user can retry. No payload.
    WORKER_EVENT_ENABLE_START = 17,
    // Window operations that the patch job and its progress threads ask for, carried out in the
    // order they were posted: the gauge's range (integer), the gauge's value (integer), the text of
    // the installation path field (text).
    WORKER_EVENT_GAUGE_RANGE = 18,
    WORKER_EVENT_GAUGE_VALUE = 19,
    WORKER_EVENT_PATH_TEXT = 20,
    // A patch archive download starts (integer 1) or has ended (integer 0); the front ends show its
    // progress in between, polling the job's download progress.
    WORKER_EVENT_DOWNLOAD = 21,
};

// Queues one event; `text` lives only for the call. Must accept calls from any thread.
using WorkerEventPoster = void (*)(int id, int32_t value, const wchar_t* text);

// Replaces the poster (null: events are dropped). Any thread.
void SetWorkerEventPoster(WorkerEventPoster poster);
WorkerEventPoster GetWorkerEventPoster();

// Posts through the installed poster; nothing when none is installed. Any thread.
void PostWorkerEvent(int id, int32_t value = 0, const std::wstring& text = std::wstring());

} // namespace VexaPatch
