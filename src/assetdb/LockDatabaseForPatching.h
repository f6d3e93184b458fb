// Exclusive access to the installation's asset database for the time of patching.
#pragma once

#include "assetdb/DatabaseAccessRecord.h"

#include <cstdint>

namespace VexaPatch {

// The patcher's own attachment to the database record (one per process). It stays attached and
// exclusive from a successful LockDatabaseForPatching until the rebuild gives the access back.
DatabaseAccessRecord& PatcherDatabaseAccess();

// Attaches to the record of "assets.zdx" in the installation directory of the run settings and
// takes exclusive access: up to 5 attempts, each failing unless this process is the only one
// attached, with a pause after every failed attempt (also the last). True when the patcher now
// holds the database; false when a product program kept it (the caller reports "files in use").
// Called on the patch worker thread.
bool LockDatabaseForPatching();

inline constexpr int DATABASE_LOCK_ATTEMPTS = 5;
inline constexpr uint32_t DATABASE_LOCK_PAUSE_MS = 2000;

// The pause between attempts; tests shorten it. Call it while no worker runs.
void SetDatabaseLockPauseForTesting(uint32_t milliseconds);

} // namespace VexaPatch
