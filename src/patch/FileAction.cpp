#include "patch/FileAction.h"

#include "kernel/BuiltinMessages.h"
#include "kernel/FileUtil.h"
#include "kernel/ProcessRunner.h"
#include "kernel/StatusMessage.h"
#include "patch/AddedFileMode.h"
#include "patch/EngineFiles.h"
#include "patch/FileMD5.h"
#include "patch/PatchEngine.h"
#include "patch/RelativePathCheck.h"
#include "platform/FileMove.h"
#include "platform/SystemPath.h"

#include <wx/string.h>

namespace VexaPatch {

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

// The components of a relative path, without empty and "." ones, so that every spelling of one
// file gives the same components.
std::vector<std::wstring> SplitComponents(const std::wstring& path)
{
    std::vector<std::wstring> parts;
    std::wstring part;
    const auto take = [&] {
        if (!part.empty() && part != L".")
            parts.push_back(part);
        part.clear();
    };
    for (wchar_t c : path) {
        if (IsSeparator(c))
            take();
        else
            part += c;
    }
    take();
    return parts;
}

std::wstring Format(const wchar_t* format, const std::wstring& text)
{
    return wxString::Format(wxString(format), wxString(text)).ToStdWstring();
}

std::wstring Quoted(const std::wstring& path)
{
    return L"\"" + path + L"\"";
}

// True when both files can be read and hold the same bytes (compared by their MD5 digests).
bool SameContent(const std::wstring& first, const std::wstring& second)
{
    std::wstring a;
    std::wstring b;
    return ComputeFileMD5(first, a) && ComputeFileMD5(second, b) && a == b;
}

} // namespace

FileAction::FileAction(const PatchEngineState& state, const PatchListEntry& entry)
    : m_state(state), m_entry(entry)
{
}

bool FileAction::Prepare()
{
    const std::wstring& relative = m_entry.m_path;
    std::vector<std::wstring> parts = SplitComponents(relative);
    if (!IsSafeRelativePath(relative) || parts.empty()) {
        SendStatusMessage(StatusError, L"The patch names a file outside the installation: " + relative);
        return false;
    }
    if (!HasNoLinkBelow(m_state.m_installDirectory, relative) ||
        !HasNoLinkBelow(m_state.m_installDirectory, relative + L".pbk")) {
        SendStatusMessage(StatusError,
                          L"The patch would reach outside the installation through a symbolic link: " +
                              relative);
        return false;
    }
    m_fileName = parts.back();
    parts.pop_back();
    m_directoryParts = parts;
    m_directory = m_state.m_installDirectory;
    m_dataDirectory = VexaUtil::JoinPath(m_state.m_patchFolder, PATCH_DATA_FOLDER);
    for (const std::wstring& part : parts) {
        m_directory = VexaUtil::JoinPath(m_directory, part);
        m_dataDirectory = VexaUtil::JoinPath(m_dataDirectory, part);
    }
    m_target = VexaUtil::JoinPath(m_directory, m_fileName);
    m_backup = m_target + L".pbk";
    return true;
}

bool FileAction::Journal(StepJournalRecord::Kind kind, const std::wstring& relativePath)
{
    return m_state.m_journal == nullptr || m_state.m_journal->Record(kind, relativePath);
}

bool FileAction::BackUpTarget()
{
    if (!Journal(StepJournalRecord::Backup, m_entry.m_path) || !MoveTargetToBackup())
        return false;
    if (Journal(StepJournalRecord::BackedUp, m_entry.m_path))
        return true;
    // A backup that the journal does not know could not be found by a later recovery.
    VexaUtil::MoveFile(m_backup, m_target);
    return false;
}

bool FileAction::ClearStaleBackup(bool targetHoldsOldContent)
{
    if (!EngineFiles::PathExists(m_backup))
        return true;
    // A backup left by an interrupted run may be the only copy of the file's old content.
    if (!targetHoldsOldContent)
        return false;
    return VexaUtil::DeleteFile(m_backup);
}

bool FileAction::MoveTargetToBackup()
{
    if (VexaUtil::MoveFile(m_target, m_backup))
        return true;
    // The copy keeps the file's mode; putting it back later is a rename, which needs only the
    // folder's write permission, so a read-only file comes back too.
    if (!VexaUtil::FileExists(m_target) || !EngineFiles::CopyFile(m_target, m_backup))
        return false;
    if (VexaUtil::DeleteFile(m_target))
        return true;
    // The target stays where it is; a copy beside it would be a backup that nobody restores.
    VexaUtil::DeleteFile(m_backup);
    return false;
}

bool FileAction::MakeTargetDirectory()
{
    if (VexaUtil::IsDirectory(m_directory))
        return true;
    // Learn which levels are missing before creating them, so a rollback removes only those.
    std::vector<std::wstring> missing;
    std::wstring level = m_state.m_installDirectory;
    std::wstring relative;
    for (const std::wstring& part : m_directoryParts) {
        level = VexaUtil::JoinPath(level, part);
        relative += (relative.empty() ? L"" : L"\\") + part;
        if (!EngineFiles::PathExists(level)) {
            if (!Journal(StepJournalRecord::Folder, relative))
                return false;
            missing.push_back(level);
        }
    }
    bool made = VexaUtil::MakeDirectory(m_directory);
    for (const std::wstring& directory : missing) {
        if (VexaUtil::IsDirectory(directory))
            m_createdDirectories.push_back(directory);
    }
    return made;
}

// ---- added files

bool AddFileAction::Execute()
{
    m_newFile = VexaUtil::JoinPath(m_dataDirectory, m_fileName);
    bool failed = false;
    if (!MakeTargetDirectory()) {
        SendStatusMessage(StatusError, MSG_CREATE_DIRECTORY_FAILED + m_directory);
        failed = true;
    }
    // A file that replaces one takes its mode; a new one gets the mode its content calls for.
    int mode = AddedFileMode(m_newFile);
    // A file that is already there is kept, so that a failed step can give it back.
    if (!failed && EngineFiles::PathExists(m_target)) {
        EngineFiles::Permissions(m_target, mode);
        if (!ClearStaleBackup(SameContent(m_target, m_backup)) || !BackUpTarget()) {
            SendStatusMessage(StatusError, Format(MSG_BACKUP_FAILED, m_backup));
            SendStatusMessage(StatusInfo, MSG_ADD_FAILED + m_entry.m_path + MSG_ELLIPSIS);
            return false;
        }
        m_hasBackup = true;
    }
    m_touched = true;
    if (!Journal(StepJournalRecord::Added, m_entry.m_path))
        return false;
    if (!EngineFiles::CopyFile(m_newFile, m_target, mode)) {
        VexaUtil::DeleteFile(m_target);
        if (!EngineFiles::CopyFile(m_newFile, m_target, mode)) {
            SendStatusMessage(StatusError, MSG_COPY_FAILED + m_newFile);
            failed = true;
        }
    }
    if (failed) {
        SendStatusMessage(StatusInfo, MSG_ADD_FAILED + m_entry.m_path + MSG_ELLIPSIS);
        return false;
    }
    return true;
}

bool AddFileAction::Finish(bool success)
{
    if (success) {
        if (m_hasBackup)
            VexaUtil::DeleteFile(m_backup);
        return true;
    }
    // The file it replaced comes back in one rename, over whatever the step wrote.
    if (m_hasBackup)
        return EngineFiles::PutBack(m_backup, m_target);
    return VexaUtil::DeleteFile(m_target) || !EngineFiles::PathExists(m_target);
}

// ---- deleted files

bool DeleteFileAction::Execute()
{
    if (EngineFiles::PathExists(m_target) && !ClearStaleBackup(SameContent(m_target, m_backup))) {
        SendStatusMessage(StatusError, Format(MSG_BACKUP_FAILED, m_backup));
        return false;
    }
    if (!BackUpTarget()) {
        // Something at the path (a link in place of a folder on the way included) is no file
        // that was removed already.
        if (EngineFiles::PathExists(m_target)) {
            SendStatusMessage(StatusError, MSG_DELETE_FAILED + m_target);
            return false;
        }
        SendStatusMessage(StatusWarning, MSG_ALREADY_REMOVED + m_target);
        m_wasMissing = true;
    }
    m_touched = true;
    return true;
}

bool DeleteFileAction::Finish(bool success)
{
    if (success) {
        VexaUtil::DeleteFile(m_backup);
        return true;
    }
    // A stale backup of a file that was missing must not come back. The backup is ours: moving
    // it back needs only the folder's write permission.
    return m_wasMissing || OS::MoveNoReplace(OS::ToSystemPath(m_backup), OS::ToSystemPath(m_target)) == 0;
}

// ---- patched files

bool PatchFileAction::UsesConverter() const
{
    size_t ka = m_fileName.find(L".ka");
    return ka != std::wstring::npos && ka + 3 == m_fileName.size() &&
           VexaUtil::FileExists(m_state.m_binDirectory + PATCH_CONVERTER_PROGRAM);
}

bool PatchFileAction::Execute()
{
    const bool converter = UsesConverter();
    std::wstring differenceFile;
    if (converter) {
        size_t dot = m_fileName.rfind(L'.');
        differenceFile = m_fileName.substr(0, dot) + L"-diff" + m_fileName.substr(dot);
    } else {
        differenceFile = m_fileName + L".diff";
    }
    differenceFile = VexaUtil::JoinPath(m_dataDirectory, differenceFile);

    // Both routes skip a file that is at its new content already; only the applier route refuses
    // a file at neither checksum (the converter judges the old file itself).
    std::wstring digest;
    if (!ComputeFileMD5(m_target, digest)) {
        SendStatusMessage(StatusError, MSG_CHECKSUM_FAILED + m_target);
        return false;
    }
    if (digest == m_entry.m_checksumAfter) {
        SendStatusMessage(StatusWarning, MSG_ALREADY_PATCHED + m_target);
        return true;
    }
    const bool oldContent = digest == m_entry.m_checksumBefore;
    if (!converter && !oldContent) {
        SendStatusMessage(StatusError, MSG_FILE_DAMAGED + m_target);
        return false;
    }

    if (!ClearStaleBackup(oldContent)) {
        SendStatusMessage(StatusError, Format(MSG_BACKUP_FAILED, m_backup));
        return false;
    }
    // The patched file keeps its mode, whatever mode the patch program gives what it writes.
    int mode = DATA_FILE_MODE;
    const bool knownMode = EngineFiles::Permissions(m_target, mode);
    if (!BackUpTarget()) {
        SendStatusMessage(StatusError, Format(MSG_BACKUP_FAILED, m_backup));
        return false;
    }
    m_touched = true;
    if (!MakeTargetDirectory()) {
        SendStatusMessage(StatusError, MSG_CREATE_DIRECTORY_FAILED + m_directory);
        return false;
    }
    if (!RunPatchProgram(converter, differenceFile))
        return false;
    if (knownMode)
        EngineFiles::SetPermissions(m_target, mode);
    return true;
}

bool PatchFileAction::RunPatchProgram(bool converter, const std::wstring& differenceFile)
{
    // An argument vector end to end: no name, whatever it holds, can add or change an argument.
    std::vector<std::wstring> arguments;
    if (converter)
        arguments = {m_state.m_binDirectory + PATCH_CONVERTER_PROGRAM, L"patchapply"};
    else
        arguments = {m_state.m_binDirectory + PATCH_APPLIER_PROGRAM};
    arguments.insert(arguments.end(), {m_backup, differenceFile, m_target});

    std::unique_ptr<VexaUtil::ChildProcess> child = VexaUtil::StartArguments(arguments, m_state.m_binDirectory);
    if (!child) {
        // Shown the way the product's home system writes the command line.
        std::wstring commandLine = Quoted(arguments[0]) + (converter ? L" patchapply" : L"");
        for (const std::wstring& path : {m_backup, differenceFile, m_target})
            commandLine += L" " + Quoted(path);
        SendStatusMessage(StatusInfo, MSG_PATCH_COMMAND_FAILED + commandLine);
        return false;
    }
    VexaUtil::WaitProcess(*child, VexaUtil::INFINITE);
    const int exitCode = static_cast<int>(VexaUtil::ProcessExitCode(*child));
    child.reset();

    const std::wstring& relative = m_entry.m_path;
    switch (exitCode) {
    case 0:
        return true;
    case 1:
        SendStatusMessage(StatusError, converter ? Format(MSG_PATCH_CONTENTS_MISMATCH, relative)
                                                 : MSG_PATCH_ARGUMENTS_MISSING);
        break;
    case 2:
        SendStatusMessage(StatusError, Format(MSG_DATA_FILE_OPEN_FAILED, relative));
        break;
    case 3:
        SendStatusMessage(StatusError, Format(MSG_DIFF_FILE_OPEN_FAILED, relative));
        break;
    case 4:
        SendStatusMessage(StatusError, MSG_OUTPUT_FILE_OPEN_FAILED);
        break;
    default:
        SendStatusMessage(
            StatusError,
            wxString::Format(wxString(MSG_UNKNOWN_PATCH_ERROR), exitCode, wxString(relative)).ToStdWstring());
        break;
    }
    return false;
}

bool PatchFileAction::Finish(bool success)
{
    if (success) {
        VexaUtil::DeleteFile(m_backup);
        return true;
    }
    // One rename puts the backup over whatever the patch program left: the target is never
    // removed before its old content is back in its place.
    bool restored = VexaUtil::FileExists(m_backup) && EngineFiles::PutBack(m_backup, m_target);
    if (!restored)
        SendStatusMessage(StatusError, Format(MSG_RESTORE_BACKUP_FAILED, m_target));
    return restored;
}

} // namespace VexaPatch
