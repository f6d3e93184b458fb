// Status messages: what the user reads, and the two other process-wide callbacks that the patch
// engine consults (progress and continue).
//
// Every sender goes through SendStatusMessage, which drops the message when no callback is set.
// The callbacks may be called from any thread; the text lives only for the call.
#pragma once

#include <cstdint>
#include <string>

namespace VexaPatch {

enum StatusLevel : int32_t {
    StatusInfo = 0,
    StatusWarning = 1,
    StatusError = 2,
};

using ProgressCallback = void (*)(int32_t);
using ContinueCallback = bool (*)();
using StatusMessageCallback = void (*)(int32_t level, const wchar_t* text);

// Stores the three callbacks, replacing earlier ones (any may be null). Always returns true.
bool SetPatchCallbacks(ProgressCallback progress, ContinueCallback cont, StatusMessageCallback message);

ProgressCallback GetProgressCallback();
ContinueCallback GetContinueCallback();
StatusMessageCallback GetStatusMessageCallback();

// Sends one message through the installed callback on the calling thread; nothing when none is set.
void SendStatusMessage(int32_t level, const std::wstring& text);

// True when no continue callback is installed or it says go on.
bool ShouldContinue();

// Reports a progress value when a progress callback is installed.
void ReportProgress(int32_t value);

} // namespace VexaPatch
