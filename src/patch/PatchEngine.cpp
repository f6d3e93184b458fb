#include "patch/PatchEngine.h"

#include "kernel/FileUtil.h"
#include "kernel/StatusMessage.h"
#include "patch/EngineFiles.h"
#include "patch/FileAction.h"
#include "patch/PatchList.h"
#include "patch/UninstallLog.h"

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
    for (ActionList* list : lists) {
        for (const std::unique_ptr<FileAction>& action : *list) {
            if (!action->Prepare())
                return false;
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
    for (FileAction* action : record)
        all = action->Finish(success) && all;
    return all;
}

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
    g_patchEngine.m_installDirectory = installDirectory;
    g_patchEngine.m_patchFolder = patchFolder;
    const bool endsWithSeparator =
        !installDirectory.empty() && (installDirectory.back() == L'/' || installDirectory.back() == L'\\');
    g_patchEngine.m_binDirectory = installDirectory + (endsWithSeparator ? L"" : L"/") + L"bin/";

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

    // Execute: each step only when the one before succeeded.
    ActionRecord addedRecord;
    ActionRecord deletedRecord;
    ActionRecord patchedRecord;
    const bool success = AddFiles(added, addedRecord) && DeleteFiles(deleted, deletedRecord) &&
                         PatchFiles(patched, patchedRecord) &&
                         UpdateUninstallLog(installDirectory, patchFolder);

    // Finish: discard the backups, or give every file its old content back.
    const bool addedFinished = FinishAddedFiles(success, addedRecord, added);
    const bool deletedFinished = FinishDeletedFiles(success, deletedRecord);
    const bool patchedFinished = FinishPatchedFiles(success, patchedRecord, patched);
    if (success)
        g_lastOutcome = PatchOutcome::Applied;
    else if (!addedFinished || !deletedFinished || !patchedFinished)
        g_lastOutcome = PatchOutcome::RollBackIncomplete;
    else if (!addedRecord.empty() || !deletedRecord.empty() || !patchedRecord.empty())
        g_lastOutcome = PatchOutcome::RolledBack;
    return success;
}

} // namespace VexaPatch
