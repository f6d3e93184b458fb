// The file actions of a patch step: one per list entry, each in three phases.
//
//   Prepare         checks the entry and works out its paths; reads only, writes nothing.
//   Execute         changes the installation for this entry; whatever the entry replaces or
//                   removes is first moved to its backup, the file name plus ".pbk" beside it.
//   Finish(status)  success: discards the backup. Failure: restores the backup, removes what
//                   Execute wrote.
//
// The step runs Execute entry by entry and records every action whose Execute touched the
// installation (Touched()); the finishing steps call Finish on exactly those, in record order.
//
// Threads: the patch worker thread only (inside ApplyPatch).
#pragma once

#include "patch/PatchList.h"
#include "patch/StepJournal.h"

#include <string>
#include <vector>

namespace VexaPatch {

// Where the current ApplyPatch call works; set at its start.
struct PatchEngineState
{
    std::wstring m_installDirectory; // as given
    std::wstring m_patchFolder;      // as given
    std::wstring m_binDirectory;     // the installation's "bin" folder, ending in a separator
    StepJournal* m_journal = nullptr; // the step's journal; every change is recorded in it first
};

class FileAction
{
public:
    FileAction(const PatchEngineState& state, const PatchListEntry& entry);
    virtual ~FileAction() = default;
    FileAction(const FileAction&) = delete;
    FileAction& operator=(const FileAction&) = delete;

    // Refuses an entry whose path would lead outside the installation (not a safe relative path,
    // or a symbolic link on the way to the file or its backup) with an error status message.
    // Computes the target, backup and data paths. Changes nothing.
    bool Prepare();

    // Applies the entry. False after its status message, or when the continue callback stopped.
    virtual bool Execute() = 0;

    // Discards (success) or undoes (failure) what Execute did. Called once, only when Touched().
    // False when a failed entry could not be given its old state back.
    virtual bool Finish(bool success) = 0;

    // True when Execute changed the installation or means to have Finish look at this entry.
    bool Touched() const { return m_touched; }

    const PatchListEntry& Entry() const { return m_entry; }
    const std::wstring& Target() const { return m_target; }
    const std::wstring& Backup() const { return m_backup; }

protected:
    // Makes way for a new backup. A backup already at the backup's path (left by an interrupted
    // run) is deleted only when `targetHoldsOldContent`: the target is shown to hold what the
    // backup would keep. False when a backup stays in the way.
    bool ClearStaleBackup(bool targetHoldsOldContent);

    // Records a change of this entry (its relative path) in the step's journal before it is made.
    bool Journal(StepJournalRecord::Kind kind, const std::wstring& relativePath);

    // Moves the target to its backup: a rename, or when that fails a copy over the backup and
    // deleting the target. A copy whose target cannot be deleted is removed again.
    bool MoveTargetToBackup();
    // MoveTargetToBackup between its two journal records ("backup", then "backed-up").
    bool BackUpTarget();

    // Creates the target's directory with its missing parents. Directories it made are kept in
    // m_createdDirectories (outermost first) so that a failed step can remove them again.
    bool MakeTargetDirectory();

    const PatchEngineState& m_state;
    PatchListEntry m_entry;
    std::vector<std::wstring> m_directoryParts; // components of the relative path before the name
    std::wstring m_directory;     // installation directory / path components (no trailing separator)
    std::wstring m_fileName;      // last component of the relative path
    std::wstring m_dataDirectory; // patch folder / "data" / path components
    std::wstring m_target;
    std::wstring m_backup;
    bool m_touched = false;
    std::vector<std::wstring> m_createdDirectories;

public:
    // Directories that Execute created, outermost first.
    const std::vector<std::wstring>& CreatedDirectories() const { return m_createdDirectories; }
};

// An added file: copied from the patch folder's "data" folder over the target. An existing
// target is kept as a backup first, so that a failed step gives it back.
class AddFileAction : public FileAction
{
public:
    using FileAction::FileAction;
    bool Execute() override;
    bool Finish(bool success) override;

private:
    std::wstring m_newFile;
    bool m_hasBackup = false;
};

// A deleted file: moved to its backup. A file that is missing already is only warned about.
class DeleteFileAction : public FileAction
{
public:
    using FileAction::FileAction;
    bool Execute() override;
    bool Finish(bool success) override;

private:
    bool m_wasMissing = false;
};

// A patched file: checked against its two checksums (a file at its new content is skipped; the
// applier route also refuses one at neither), moved to its backup, and rebuilt from the backup and
// the difference file by the applier or the converter in "bin".
class PatchFileAction : public FileAction
{
public:
    using FileAction::FileAction;
    bool Execute() override;
    bool Finish(bool success) override;

private:
    // Converter route: the first ".ka" of the name ends it and "bin" holds the converter.
    bool UsesConverter() const;
    bool RunPatchProgram(bool converter, const std::wstring& differenceFile);
};

} // namespace VexaPatch
