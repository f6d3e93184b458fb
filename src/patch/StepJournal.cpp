/*
 * Records each patch step in a journal file in the installation, so an interrupted step can be
 * rolled back or finished. Begin writes the header and step name under a process-id staging name,
 * locks the file and moves it into place without replacing, so an existing journal blocks a new
 * step. Record and Commit then append lines durably, and End deletes the file.
 * RecoverInterruptedStep opens an existing journal without following links, takes its lock and
 * parses it all or nothing. Recovery then walks the records backwards, undoing them or, after a
 * commit line, only deleting backups. Every journal write passes a numbered test point.
 */
#include "patch/StepJournal.h"

#include "kernel/FileUtil.h"
#include "kernel/StatusMessage.h"
#include "patch/EngineFiles.h"
#include "patch/RelativePathCheck.h"
#include "platform/ExclusiveFile.h"
#include "platform/FileMove.h"
#include "platform/TemporaryFolder.h"

#include <wx/string.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <unistd.h>

namespace VexaPatch {

namespace {

// The file holds this header line, a "step <name>" line, one "<kind> <path>" line per record, and
// optionally a final commit line; every line ends in "\n".
constexpr char JOURNAL_HEADER[] = "VEXA STEP JOURNAL 1";
constexpr char STEP_PREFIX[] = "step ";
constexpr char COMMIT_LINE[] = "commit";

struct KindName
{
    StepJournalRecord::Kind kind;
    const char* name;
};
// Used both ways: Record maps a kind to its word, and ParseLines maps a word to its kind.
constexpr KindName KIND_NAMES[] = {
    {StepJournalRecord::Unpacked, "unpacked"}, {StepJournalRecord::Folder, "folder"},
    {StepJournalRecord::Backup, "backup"},     {StepJournalRecord::BackedUp, "backed-up"},
    {StepJournalRecord::Added, "added"},
};

// Shared by every journal; the counter numbers the points passed since the hook was last set.
StepPointHook g_stepPointHook = nullptr;
int g_stepPoint = 0;

std::string ToUtf8(const std::wstring& text)
{
    const wxString wide(text);
    const wxScopedCharBuffer utf8 = wide.ToUTF8(); // may point into `wide`
    return std::string(utf8.data(), utf8.length());
}

bool FromUtf8(const std::string& bytes, std::wstring& text)
{
    text.clear();
    if (bytes.empty())
        return true;
    const wxString decoded = wxString::FromUTF8(bytes.data(), bytes.size());
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so empty output from
    // non-empty input means the bytes were refused.
    if (decoded.empty())
        return false;
    text = decoded.ToStdWstring();
    return true;
}

bool IsRunFolderName(const std::wstring& name)
{
    // Widens the narrow prefix one char at a time.
    const std::wstring prefix(OS::RUN_FOLDER_PREFIX, OS::RUN_FOLDER_PREFIX + std::strlen(OS::RUN_FOLDER_PREFIX));
    // Needs at least one character after the prefix and a single component, so an Unpacked record
    // can only name a folder directly inside the installation.
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_of(L"/\\") == std::wstring::npos && IsSafeRelativePath(name);
}

std::wstring JournalPath(const std::wstring& installDirectory)
{
    return VexaUtil::JoinPath(installDirectory, STEP_JOURNAL_NAME);
}

// ---- recovery

class Recovery
{
public:
    // Holds references: the install path and the parsed contents must outlive the Recovery.
    Recovery(const std::wstring& installDirectory, const StepJournalContents& contents)
        : m_install(installDirectory), m_contents(contents)
    {
    }

    // True when every record is undone (or, for a committed step, finished).
    bool Run()
    {
        // Collected first because the backwards walk meets an Added record before the BackedUp
        // record of the same file.
        for (const StepJournalRecord& record : m_contents.m_records) {
            if (record.m_kind == StepJournalRecord::BackedUp)
                m_backedUp.insert(record.m_path);
        }
        const auto& records = m_contents.m_records;
        // Backwards, so later changes are undone first; for example, files inside a folder go
        // before its Folder record tries to remove it.
        for (auto record = records.rbegin(); record != records.rend(); ++record) {
            // Run folders are removed whether or not the step committed.
            if (record->m_kind == StepJournalRecord::Unpacked) {
                RemoveUnpacked(record->m_path);
            } else if (!HasNoLinkBelow(m_install, record->m_path) ||
                       !HasNoLinkBelow(m_install, record->m_path + L".pbk")) {
                Fail(record->m_path);
            } else if (m_contents.m_committed) {
                Discard(*record);
            } else {
                Undo(*record);
            }
        }
        return m_failed.empty();
    }

    const std::wstring& FirstFailure() const { return m_failed; }

private:
    std::wstring Full(const std::wstring& path) const { return VexaUtil::JoinPath(m_install, path); }

    void Fail(const std::wstring& path)
    {
        // Only the first failure is kept, as a full path, for the message.
        if (m_failed.empty())
            m_failed = Full(path);
    }

    // A committed step keeps its changes; only its backups go.
    void Discard(const StepJournalRecord& record)
    {
        // Only BackedUp records left a ".pbk" file to delete; other records need nothing.
        if (record.m_kind != StepJournalRecord::BackedUp)
            return;
        const std::wstring backup = Full(record.m_path) + L".pbk";
        if (EngineFiles::PathExists(backup) && !VexaUtil::DeleteFile(backup))
            Fail(record.m_path + L".pbk");
    }

    void Undo(const StepJournalRecord& record)
    {
        const std::wstring target = Full(record.m_path);
        const std::wstring backup = target + L".pbk";
        switch (record.m_kind) {
        case StepJournalRecord::Added:
            // A file that had a backup gets it back below; the new file is replaced then.
            if (m_backedUp.count(record.m_path) == 0 && EngineFiles::PathExists(target) &&
                !VexaUtil::IsDirectory(target) && !VexaUtil::DeleteFile(target))
                Fail(record.m_path);
            break;
        case StepJournalRecord::BackedUp:
            // No backup left means there is nothing to put back.
            if (EngineFiles::PathExists(backup) && !Restore(backup, target))
                Fail(record.m_path);
            break;
        case StepJournalRecord::Backup:
            // A matching BackedUp record handles this file; without a backup file, the backup
            // never began.
            if (m_backedUp.count(record.m_path) != 0 || !EngineFiles::PathExists(backup))
                break;
            // The backup was under way. With the file still there it was a copy that did not
            // finish; without it, a rename that finished just before its record.
            if (EngineFiles::PathExists(target)) {
                if (!VexaUtil::DeleteFile(backup))
                    Fail(record.m_path + L".pbk");
            } else if (!Restore(backup, target)) {
                Fail(record.m_path);
            }
            break;
        case StepJournalRecord::Folder:
            if (VexaUtil::IsDirectory(target))
                EngineFiles::RemoveEmptyDirectory(target); // a folder still in use stays
            break;
        case StepJournalRecord::Unpacked:
            break;
        }
    }

    static bool Restore(const std::wstring& backup, const std::wstring& target)
    {
        return EngineFiles::PutBack(backup, target);
    }

    void RemoveUnpacked(const std::wstring& name)
    {
        const std::wstring folder = Full(name);
        // The whole unpacked tree goes; a missing folder is not an error.
        if (EngineFiles::PathExists(folder) && !VexaUtil::DeleteTree(folder))
            Fail(name);
    }

    const std::wstring& m_install;
    const StepJournalContents& m_contents;
    std::set<std::wstring> m_backedUp;
    std::wstring m_failed;
};

} // namespace

namespace {

bool ParseLines(const std::string& bytes, StepJournalContents& contents, std::wstring& fault);

} // namespace

bool ParseStepJournal(const std::string& bytes, StepJournalContents& contents, std::wstring& fault)
{
    // Cleared first so that records from an earlier parse never mix in.
    contents = StepJournalContents{};
    if (ParseLines(bytes, contents, fault))
        return true;
    contents = StepJournalContents{}; // nothing of a refused journal is used
    return false;
}

namespace {

bool ParseLines(const std::string& bytes, StepJournalContents& contents, std::wstring& fault)
{
    // Checked before anything is parsed.
    if (bytes.size() > STEP_JOURNAL_MAX_SIZE) {
        fault = L"it is too large";
        return false;
    }
    // Only whole lines count: a line without its "\n" was being written when the run ended.
    const size_t end = bytes.rfind('\n');
    // With no newline at all, not even the header line is complete.
    if (end == std::string::npos) {
        fault = L"it has no complete first line";
        return false;
    }
    size_t start = 0;
    int lineNumber = 0;
    // Stops after the last complete line: for "A\nB\nC" the end is the second newline, so "C" is
    // never read and find always finds a newline inside the loop.
    while (start <= end) {
        const size_t stop = bytes.find('\n', start);
        const std::string line = bytes.substr(start, stop - start);
        start = stop + 1;
        ++lineNumber;
        if (lineNumber == 1) {
            // The header must match exactly, with nothing after it.
            if (line != JOURNAL_HEADER) {
                fault = L"its first line is not a journal header";
                return false;
            }
            continue;
        }
        if (lineNumber == 2) {
            if (line.compare(0, std::strlen(STEP_PREFIX), STEP_PREFIX) != 0 ||
                !FromUtf8(line.substr(std::strlen(STEP_PREFIX)), contents.m_step)) {
                fault = L"its second line does not name the step";
                return false;
            }
            continue;
        }
        // Any line after the commit line refuses the whole journal.
        if (contents.m_committed) {
            fault = L"a record follows the commit";
            return false;
        }
        if (line == COMMIT_LINE) {
            contents.m_committed = true;
            continue;
        }
        // The kind word runs to the first space; the path is the rest of the line and may itself
        // contain spaces.
        const size_t space = line.find(' ');
        const std::string name = line.substr(0, space);
        const KindName* kind = nullptr;
        for (const KindName& candidate : KIND_NAMES) {
            if (name == candidate.name)
                kind = &candidate;
        }
        StepJournalRecord record{StepJournalRecord::Added, std::wstring()};
        // A line with no space is refused; "added " decodes to an empty path, which the path check
        // below refuses.
        if (kind == nullptr || space == std::string::npos || !FromUtf8(line.substr(space + 1), record.m_path)) {
            fault = L"line " + std::to_wstring(lineNumber) + L" is not a record";
            return false;
        }
        record.m_kind = kind->kind;
        // Unpacked names a run folder; the other kinds name a path inside the installation.
        const bool valid = record.m_kind == StepJournalRecord::Unpacked ? IsRunFolderName(record.m_path)
                                                                       : IsSafeRelativePath(record.m_path);
        if (!valid) {
            fault = L"line " + std::to_wstring(lineNumber) + L" names a path outside the installation";
            return false;
        }
        contents.m_records.push_back(std::move(record));
    }
    // A journal holding only its header line ends here.
    if (lineNumber < 2) {
        fault = L"its second line does not name the step";
        return false;
    }
    return true;
}

} // namespace

// ---- writing

StepJournal::~StepJournal()
{
    // The file itself stays, so an interrupted step leaves its journal for the next run's
    // recovery.
    OS::CloseFile(m_descriptor);
}

bool StepJournal::Begin(const std::wstring& installDirectory, const std::wstring& stepName)
{
    m_path = JournalPath(installDirectory);
    // Built under a process-id name, so the journal name appears only once its header and step
    // lines are in place.
    const std::wstring staging = m_path + L"." + std::to_wstring(getpid());
    const std::string stagingPath = EngineFiles::SystemPath(staging);
    // A staging name of this process id can only be left by an ended process.
    VexaUtil::DeleteFile(staging);
    m_descriptor = OS::CreateNewFile(stagingPath, 0644);
    // The lock is held until End or destruction; while it is held, recovery in another process
    // reports InUse instead of acting.
    bool ready = m_descriptor >= 0 && OS::TryLockFile(m_descriptor) == 0 &&
                 Append(std::string(JOURNAL_HEADER) + "\n" + STEP_PREFIX + ToUtf8(stepName) + "\n");
    int moved = 0;
    if (ready) {
        // Fails with EEXIST when a journal is already there, which leaves that journal untouched.
        moved = OS::MoveNoReplace(stagingPath, EngineFiles::SystemPath(m_path));
        ready = moved == 0;
    }
    // On any failure the staging file goes and the descriptor is closed, so Record and Commit then
    // return false.
    if (!ready) {
        VexaUtil::DeleteFile(staging);
        OS::CloseFile(m_descriptor);
        m_descriptor = -1;
        SendStatusMessage(StatusError, moved == EEXIST
                                           ? L"Another patch step is recorded in " + m_path +
                                                 L"; it must be rolled back first."
                                           : L"Could not write the step journal " + m_path);
        return false;
    }
    // The first test point comes once the journal is in place.
    PassStepPoint();
    return true;
}

bool StepJournal::Append(const std::string& line)
{
    // False before a successful Begin and after End.
    return m_descriptor >= 0 && OS::AppendDurably(m_descriptor, line.data(), line.size()) == 0;
}

bool StepJournal::Record(StepJournalRecord::Kind kind, const std::wstring& path)
{
    const char* name = "";
    for (const KindName& candidate : KIND_NAMES) {
        if (candidate.kind == kind)
            name = candidate.name;
    }
    // Each record line is appended durably before its test point is passed.
    if (!Append(std::string(name) + " " + ToUtf8(path) + "\n")) {
        SendStatusMessage(StatusError, L"Could not write the step journal " + m_path);
        return false;
    }
    PassStepPoint();
    return true;
}

bool StepJournal::Commit()
{
    // Once this line is durable, recovery keeps the step's changes and only deletes backups.
    if (!Append(std::string(COMMIT_LINE) + "\n")) {
        SendStatusMessage(StatusError, L"Could not write the step journal " + m_path);
        return false;
    }
    PassStepPoint();
    return true;
}

void StepJournal::End()
{
    // Nothing to do after a failed Begin or a second End.
    if (m_descriptor < 0)
        return;
    // Deleted while the lock is still held, and closed afterwards.
    VexaUtil::DeleteFile(m_path);
    OS::CloseFile(m_descriptor);
    m_descriptor = -1;
}

// ---- recovery

RecoveryResult RecoverInterruptedStep(const std::wstring& installDirectory)
{
    const std::wstring path = JournalPath(installDirectory);
    // Errors come back as negative errno values; a journal that is a link is not followed.
    const int descriptor = OS::OpenForReadingNoFollow(EngineFiles::SystemPath(path));
    if (descriptor == -ENOENT)
        return RecoveryResult::NothingToDo;
    if (descriptor < 0) {
        SendStatusMessage(StatusError, L"The step journal " + path + L" cannot be read.");
        return RecoveryResult::Failed;
    }
    // A lock held by a running step means its journal is live, not interrupted.
    if (OS::TryLockFile(descriptor) != 0) {
        OS::CloseFile(descriptor);
        SendStatusMessage(StatusError, L"Another patch is being applied to this installation (" + path + L").");
        return RecoveryResult::InUse;
    }

    std::string bytes;
    StepJournalContents contents;
    std::wstring fault;
    const int read = OS::ReadAll(descriptor, STEP_JOURNAL_MAX_SIZE, bytes);
    // A journal that fails to read or parse is left as it is, and nothing is changed.
    if (read != 0 || !ParseStepJournal(bytes, contents, fault)) {
        OS::CloseFile(descriptor);
        SendStatusMessage(StatusError, L"The step journal " + path + L" is damaged (" +
                                           (read != 0 ? std::wstring(L"it cannot be read") : fault) +
                                           L"); nothing was changed.");
        return RecoveryResult::Failed;
    }

    Recovery recovery(installDirectory, contents);
    const bool recovered = recovery.Run();
    // Kept after a partial recovery so that a later run can try again.
    if (recovered)
        VexaUtil::DeleteFile(path);
    OS::CloseFile(descriptor);
    if (!recovered) {
        SendStatusMessage(StatusError, L"The interrupted patch step " + contents.m_step +
                                           L" could not be rolled back completely: " +
                                           recovery.FirstFailure());
        return RecoveryResult::Failed;
    }
    // A committed step ends as Completed even though only backups were removed.
    if (contents.m_committed) {
        SendStatusMessage(StatusWarning, L"The patch step " + contents.m_step +
                                             L" was interrupted after all its changes were made; it "
                                             L"has been completed.");
        return RecoveryResult::Completed;
    }
    SendStatusMessage(StatusWarning, L"The patch step " + contents.m_step +
                                         L" was interrupted; the installation was rolled back to the "
                                         L"state before it.");
    return RecoveryResult::RolledBack;
}

// ---- test points

void SetStepPointHookForTesting(StepPointHook hook)
{
    g_stepPointHook = hook;
    // Counting restarts with each new hook.
    g_stepPoint = 0;
}

void PassStepPoint()
{
    // Counts only while a hook is set.
    if (g_stepPointHook != nullptr)
        g_stepPointHook(++g_stepPoint);
}

} // namespace VexaPatch
