// The private folders of this run: one inside the temporary folder for the archives and unpacked
// steps, and one inside the installation when the temporary folder had too little space for
// unpacking (OS::MakeRunFolder: mode 0700, the process id in the name). They stay after the job
// (the archives are kept until the next run), and the next run removes the folders of every run
// whose process has ended, wherever a killed run left them.
//
// Threads: the patch worker thread (or a tool's only thread); one job at a time.
#pragma once

#include <string>

namespace VexaPatch {

// This run's private folder inside `base`, made (with `base` when missing) on first use. Empty
// when it cannot be made.
std::wstring RunFolderIn(const std::wstring& base);

// Removes the private folders of ended runs in the temporary folder and in `installDirectory`.
void RemoveFoldersOfEndedRuns(const std::wstring& installDirectory);

} // namespace VexaPatch
