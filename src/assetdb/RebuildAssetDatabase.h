// The asset database rebuild after patching: gives the patcher's exclusive access to the database
// back, sends "\nUpdating Zenthra asset database... (this may take several minutes)", runs the
// product's utility (ZADRepairThread) while ZADRepairProgressThread fills the second half of the
// gauge, and returns when the utility has ended. When `cancelRequested` says so, the utility is
// ended. A thread that cannot be started is left out (no utility: nothing is rebuilt, and the
// rebuild returns at once).
//
// Patch worker thread; `cancelRequested` is called on it about ten times a second.
#pragma once

#include <functional>

namespace VexaPatch {

inline constexpr wchar_t MSG_UPDATING_DATABASE[] =
    L"\nUpdating Zenthra asset database... (this may take several minutes)";

void RebuildAssetDatabase(const std::function<bool()>& cancelRequested);

} // namespace VexaPatch
