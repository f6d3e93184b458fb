// The step journal: what a patch step is about to change, written into the installation before each
// change and removed when the step has finished, so that the next run can roll back a step that a
// kill -9, a power cut or an out-of-memory kill ended half way.
//
// File STEP_JOURNAL_NAME in the installation directory, UTF-8 text, one record a line, each line
// ending in "\n" (a last line without it was cut off while it was written; the change it announced
// had not begun):
//
//   VEXA STEP JOURNAL 1        first line
//   step <name>                second line: the step (patch name, or the patch folder or archive)
//   unpacked <name>            the step's unpacked folder lies in the installation, named <name>
//                              (one component starting with RUN_FOLDER_PREFIX)
//   folder <path>              about to create this folder
//   backup <path>              about to move (or copy) the file to <path>.pbk
//   backed-up <path>           <path>.pbk is complete and holds the file's content from before
//   added <path>               about to write the file
//   commit                     every change of the step is made; only backups remain to discard
//
// <path> is relative to the installation, with "\" or "/" separators, as in the list files.
//
// The journal is outside input when it is read: sizes are bounded and every path must pass
// IsSafeRelativePath and lead to no symbolic link below the installation.
//
// Threads: the patch worker thread (engine), or the user-interface thread before a job (recovery).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VexaPatch {

inline constexpr wchar_t STEP_JOURNAL_NAME[] = L"vexa-step.journal";
// The largest journal that recovery reads.
inline constexpr uint64_t STEP_JOURNAL_MAX_SIZE = 64ull << 20;

struct StepJournalRecord
{
    enum Kind { Unpacked, Folder, Backup, BackedUp, Added };
    Kind m_kind;
    std::wstring m_path;
};

struct StepJournalContents
{
    std::wstring m_step;
    std::vector<StepJournalRecord> m_records; // in file order
    bool m_committed = false;
};

// Parses a journal's bytes. False, with `fault` saying why, for anything this engine does not
// write: a wrong first line, a missing step line, an unknown record, a record after "commit", a
// path that is not a safe relative path, an "unpacked" name that is not a run folder, text that
// is not UTF-8. A cut-off last line is ignored. Pure function; any thread.
bool ParseStepJournal(const std::string& bytes, StepJournalContents& contents, std::wstring& fault);

// The journal of the running step: made by Begin, extended by Record and Commit, removed by End.
// A journal that was begun and not ended stays on disk for the next run (the destructor only
// closes it). While it is open this process holds its lock, so recovery leaves it alone.
class StepJournal
{
public:
    StepJournal() = default;
    ~StepJournal();
    StepJournal(const StepJournal&) = delete;
    StepJournal& operator=(const StepJournal&) = delete;

    // Writes the first two lines under a name of this process, takes the lock and only then puts
    // the journal in place, never over an existing one. False, with an error status message, when
    // a journal is there already or it cannot be written.
    bool Begin(const std::wstring& installDirectory, const std::wstring& stepName);
    // Appends one record and commits it to disk; call before the change it describes. False, with
    // an error status message, when it cannot be written: the change must then not be made.
    bool Record(StepJournalRecord::Kind kind, const std::wstring& path);
    bool Commit();
    // Removes the journal: the step has finished, applied or rolled back completely.
    void End();
    bool IsOpen() const { return m_descriptor >= 0; }

private:
    bool Append(const std::string& line);

    int m_descriptor = -1;
    std::wstring m_path;
};

// What RecoverInterruptedStep found.
enum class RecoveryResult {
    NothingToDo, // no journal
    RolledBack,  // the interrupted step was rolled back; the journal is gone
    Completed,   // the step had committed; its backups were discarded; the journal is gone
    InUse,       // another process is applying a step right now (its journal is locked)
    Failed,      // the journal could not be read or the roll-back was not complete; it stays
};

// Looks for a journal in the installation and, when no running process holds it, finishes what it
// records: a committed step has its leftover backups discarded, any other is rolled back (backups
// restored, added files and created folders removed, the unpacked folder deleted), newest record
// first. Says what it did in a status message (warning for a recovered step, error for InUse and
// Failed); sends nothing when there is no journal. A roll-back can be run again and again: every
// record is undone only as far as it was done.
RecoveryResult RecoverInterruptedStep(const std::wstring& installDirectory);

// For tests: `hook` is called with 1, 2, 3... each time the engine passes a point at which it may
// be ended (after each journal record is on disk and after each file's finishing step). Nothing in
// the programs sets it. Null switches it off.
using StepPointHook = void (*)(int point);
void SetStepPointHookForTesting(StepPointHook hook);
// Called by the engine at each such point.
void PassStepPoint();

} // namespace VexaPatch
