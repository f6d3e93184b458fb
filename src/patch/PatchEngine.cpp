#include "patch/PatchEngine.h"

#include "kernel/FileUtil.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "patch/EngineFiles.h"
#include "patch/FileAction.h"
#include "patch/PatchList.h"
#include "patch/StepJournal.h"
#include "patch/UninstallLog.h"
#include "platform/ConfinedTree.h"
#include "platform/FileReplace.h"
#include "platform/SystemPath.h"
#include "platform/TemporaryFolder.h"

#include <memory>
#include <set>
#include <vector>

namespace VexaPatch {

namespace {

// Process-wide engine state of the running ApplyPatch (one at a time, patch worker thread).
PatchEngineState g_patchEngine;
// How the last ApplyPatch call ended.
PatchOutcome g_lastOutcome = PatchOutcome::NothingChanged;

using ActionList = std::vector<std::unique_ptr<FileAction>>;
// The actions whose Execute touched the installation, in the order they did.
using ActionRecord = std::vector<FileAction*>;

template <typename Action> ActionList MakeActions(const std::vector<PatchListEntry>& entries)
{
    ActionList actions;
    actions.reserve(entries.size());
    for (const PatchListEntry& entry : entries)
        actions.push_back(std::make_unique<Action>(g_patchEngine, entry));
    return actions;
}

// Prepare of every action, then refuses a step that names one file twice, or a file and its
// backup, since one entry's backup would then overwrite or delete another's. Changes nothing.
bool PrepareActions(const std::vector<ActionList*>& lists)
{
    std::set<std::wstring> targets;
    const std::wstring journal = VexaUtil::JoinPath(g_patchEngine.m_installDirectory, STEP_JOURNAL_NAME);
    for (ActionList* list : lists) {
        for (const std::unique_ptr<FileAction>& action : *list) {
            if (!action->Prepare())
                return false;
            if (action->Target() == journal) {
                SendStatusMessage(StatusError,
                                  L"The patch lists the engine's own step journal: " + action->Entry().m_path);
                return false;
            }
            if (!targets.insert(action->Target()).second) {
                SendStatusMessage(StatusError,
                                  L"The patch lists a file more than once: " + action->Entry().m_path);
                return false;
            }
        }
    }
    for (ActionList* list : lists) {
        for (const std::unique_ptr<FileAction>& action : *list) {
            if (targets.count(action->Backup()) != 0) {
                SendStatusMessage(StatusError, L"The patch lists a file together with its backup: " +
                                                   action->Entry().m_path);
                return false;
            }
        }
    }
    return true;
}

// One step: Execute entry by entry, asking the continue callback before each. The first failure
// or a cancel ends the step; later entries are not touched.
bool ExecuteActions(ActionList& actions, ActionRecord& record)
{
    for (const std::unique_ptr<FileAction>& action : actions) {
        if (!ShouldContinue())
            return false;
        const bool done = action->Execute();
        if (action->Touched())
            record.push_back(action.get());
        if (!done)
            return false;
    }
    return true;
}

// False when an entry could not be given its old state back.
bool FinishActions(bool success, const ActionRecord& record)
{
    bool all = true;
    for (FileAction* action : record) {
        all = action->Finish(success) && all;
        PassStepPoint();
    }
    return all;
}

// The name of the run folder that holds the patch folder, when that folder lies inside the
// installation (the temporary folder had too little space); empty otherwise.
std::wstring RunFolderInInstallation(const std::wstring& installDirectory, const std::wstring& patchFolder)
{
    std::wstring install = VexaUtil::NormalizeSeparators(installDirectory);
    const std::wstring folder = VexaUtil::NormalizeSeparators(patchFolder);
    if (install.empty() || install.back() != L'/')
        install += L'/';
    if (folder.compare(0, install.size(), install) != 0)
        return std::wstring();
    const std::wstring first = folder.substr(install.size(), folder.find(L'/', install.size()) - install.size());
    return OS::RunFolderProcess(OS::ToSystemPath(first)) != 0 ? first : std::wstring();
}

// The uninstaller log is rewritten last; a copy of it is kept as its backup (recorded in the
// journal like any other) until the step has finished.
class UninstallLogBackup
{
public:
    UninstallLogBackup(const std::wstring& installDirectory, StepJournal& journal)
        : m_log(VexaUtil::JoinPath(installDirectory, UNINSTALL_LOG_NAME)), m_backup(m_log + L".pbk"),
          m_journal(journal)
    {
    }

    // False when the copy cannot be made, or a backup that differs is in the way.
    bool Make()
    {
        if (!EngineFiles::PathExists(m_log))
            return true;
        if (EngineFiles::PathExists(m_backup)) {
            SendStatusMessage(StatusError, L"Failed to create backup of file " + m_backup);
            return false;
        }
        if (!m_journal.Record(StepJournalRecord::Backup, UNINSTALL_LOG_NAME))
            return false;
        if (!EngineFiles::CopyFile(m_log, m_backup)) {
            VexaUtil::DeleteFile(m_backup);
            SendStatusMessage(StatusError, L"Failed to create backup of file " + m_backup);
            return false;
        }
        m_made = true;
        return m_journal.Record(StepJournalRecord::BackedUp, UNINSTALL_LOG_NAME);
    }

    // False when the log could not be given its old content back.
    bool Finish(bool success)
    {
        if (!m_made || !EngineFiles::PathExists(m_backup))
            return true;
        if (success)
            return VexaUtil::DeleteFile(m_backup);
        return EngineFiles::PutBack(m_backup, m_log);
    }

private:
    std::wstring m_log;
    std::wstring m_backup;
    StepJournal& m_journal;
    bool m_made = false;
};

// After a failed step, the directories that the step created are removed again, innermost first.
// One that is not empty (a file could not be removed) stays.
void RemoveCreatedDirectories(bool success, const ActionList& actions)
{
    if (success)
        return;
    for (auto action = actions.rbegin(); action != actions.rend(); ++action) {
        const std::vector<std::wstring>& created = (*action)->CreatedDirectories();
        for (auto directory = created.rbegin(); directory != created.rend(); ++directory)
            EngineFiles::RemoveEmptyDirectory(*directory);
    }
}

// ---- the steps and their finishing steps

bool AddFiles(ActionList& added, ActionRecord& record)
{
    return ExecuteActions(added, record);
}
bool DeleteFiles(ActionList& deleted, ActionRecord& record)
{
    return ExecuteActions(deleted, record);
}
bool PatchFiles(ActionList& patched, ActionRecord& record)
{
    return ExecuteActions(patched, record);
}

bool FinishAddedFiles(bool success, const ActionRecord& record, const ActionList& added)
{
    const bool finished = FinishActions(success, record);
    RemoveCreatedDirectories(success, added);
    return finished;
}

bool FinishDeletedFiles(bool success, const ActionRecord& record)
{
    return FinishActions(success, record);
}

bool FinishPatchedFiles(bool success, const ActionRecord& record, const ActionList& patched)
{
    const bool finished = FinishActions(success, record);
    RemoveCreatedDirectories(success, patched);
    return finished;
}

} // namespace

PatchOutcome LastPatchOutcome()
{
    return g_lastOutcome;
}

bool ApplyPatch(const std::wstring& installDirectory, const std::wstring& patchFolder,
                const std::wstring& deferredName)
{
    g_lastOutcome = PatchOutcome::NothingChanged;
    // A step that an earlier run left half done is finished or rolled back before anything else.
    const RecoveryResult recovered = RecoverInterruptedStep(installDirectory);
    if (recovered == RecoveryResult::InUse || recovered == RecoveryResult::Failed)
        return false;
    g_patchEngine.m_installDirectory = installDirectory;
    g_patchEngine.m_patchFolder = patchFolder;
    const bool endsWithSeparator =
        !installDirectory.empty() && (installDirectory.back() == L'/' || installDirectory.back() == L'\\');
    g_patchEngine.m_binDirectory = installDirectory + (endsWithSeparator ? L"" : L"/") + L"bin/";
    // From here on, every file operation below the installation resolves its path when it acts,
    // without following a link that someone put in place of a folder meanwhile.
    const OS::ConfinedTree confined(OS::ToSystemPath(installDirectory));

    // Prepare: read and check everything; the installation is not touched yet.
    std::vector<PatchListEntry> addedEntries;
    std::vector<PatchListEntry> deletedEntries;
    std::vector<PatchListEntry> patchedEntries;
    if (!ReadPatchList(VexaUtil::JoinPath(patchFolder, ADDED_FILES_LIST), addedEntries) ||
        !ReadPatchList(VexaUtil::JoinPath(patchFolder, DELETED_FILES_LIST), deletedEntries) ||
        !ReadPatchList(VexaUtil::JoinPath(patchFolder, PATCHED_FILES_LIST), patchedEntries))
        return false;

    if (!deferredName.empty()) {
        for (auto entry = patchedEntries.begin(); entry != patchedEntries.end(); ++entry) {
            if (entry->m_path.find(deferredName) != std::wstring::npos) {
                PatchListEntry deferred = *entry;
                patchedEntries.erase(entry);
                patchedEntries.push_back(deferred);
                break;
            }
        }
    }

    ActionList added = MakeActions<AddFileAction>(addedEntries);
    ActionList deleted = MakeActions<DeleteFileAction>(deletedEntries);
    ActionList patched = MakeActions<PatchFileAction>(patchedEntries);
    if (!PrepareActions({&added, &deleted, &patched}))
        return false;

    ReportProgress(static_cast<int32_t>(added.size() + deleted.size() + patched.size()));

    // Every change from here on is recorded in the journal before it is made.
    StepJournal journal;
    const std::string& patchName = RunSettings::Get().GetPatchName();
    if (!journal.Begin(installDirectory, patchName.empty() ? patchFolder : VexaUtil::ToWide(patchName)))
        return false;
    const std::wstring runFolder = RunFolderInInstallation(installDirectory, patchFolder);
    if (!runFolder.empty() && !journal.Record(StepJournalRecord::Unpacked, runFolder)) {
        journal.End();
        return false;
    }
    g_patchEngine.m_journal = &journal;

    // Execute: each step only when the one before succeeded.
    ActionRecord addedRecord;
    ActionRecord deletedRecord;
    ActionRecord patchedRecord;
    UninstallLogBackup logBackup(installDirectory, journal);
    bool success = AddFiles(added, addedRecord) && DeleteFiles(deleted, deletedRecord) &&
                   PatchFiles(patched, patchedRecord) && (addedEntries.empty() || logBackup.Make()) &&
                   UpdateUninstallLog(installDirectory, patchFolder);
    // From the commit on, an interrupted run is completed by the next one, not rolled back.
    success = success && journal.Commit();

    // Finish: discard the backups, or give every file its old content back.
    const bool logFinished = logBackup.Finish(success);
    const bool addedFinished = FinishAddedFiles(success, addedRecord, added);
    const bool deletedFinished = FinishDeletedFiles(success, deletedRecord);
    const bool patchedFinished = FinishPatchedFiles(success, patchedRecord, patched);
    g_patchEngine.m_journal = nullptr;
    if (success)
        g_lastOutcome = PatchOutcome::Applied;
    else if (!logFinished || !addedFinished || !deletedFinished || !patchedFinished)
        g_lastOutcome = PatchOutcome::RollBackIncomplete;
    else if (!addedRecord.empty() || !deletedRecord.empty() || !patchedRecord.empty())
        g_lastOutcome = PatchOutcome::RolledBack;
    // A roll-back that left something undone keeps its journal, so the next run tries again.
    if (g_lastOutcome != PatchOutcome::RollBackIncomplete)
        journal.End();
    return success;
}

} // namespace VexaPatch
