// Texts that are always shown in English, whatever the message language. Callers use these
// constants, never LoadMessage, for them. The message table takes its English column for the same
// ids from here, so each text exists once.
//
// The formats are printf formats in which %s stands for a wide text: format them with
// wxString::Format, not with swprintf (where %s means a narrow text).
#pragma once

namespace VexaPatch {

// The trailing number of each constant is its message-table id; the ids rise by one per line from
// 190 here to 239 at MSG_ABORTING, so read a text's id from its comment, not from where it sits in
// the list.
inline constexpr wchar_t MSG_APPLY_UPDATE[] = L"Apply Update";                                          // 190
inline constexpr wchar_t MSG_CANCEL[] = L"Cancel";                                                      // 191
inline constexpr wchar_t MSG_EXIT[] = L"Exit";                                                          // 192
inline constexpr wchar_t MSG_CONFIRM_CANCEL[] = L"Do you really want to cancel?";                       // 193
inline constexpr wchar_t MSG_CANCELLING[] = L"Cancelling patch process...";                             // 194
inline constexpr wchar_t MSG_BROWSE_INSTALL_PATH[] = L"Browse to the new version path";                 // 195
// Texts ending in a colon and a space are leading fragments: the rest of the line is appended
// after the space, and the text itself has no %s to fill.
inline constexpr wchar_t MSG_PATCH_FILE_OPEN_FAILED[] = L"Unable to open the patch file for writing: "; // 196
inline constexpr wchar_t MSG_PATCH_DOWNLOAD_FAILED[] = L"Unable to download patch file: ";              // 197
inline constexpr wchar_t MSG_NO_PATCH_SERVER[] = L"Unable to connect to any patch servers.";            // 198
// Both suffixes begin with "..." and have no leading space, so they attach straight to the end of
// whatever text comes before them.
inline constexpr wchar_t MSG_SUCCESS_SUFFIX[] = L"... Success";                                         // 199
inline constexpr wchar_t MSG_FAILED_SUFFIX[] = L"... Failed";                                           // 200
inline constexpr wchar_t MSG_CREATE_DIRECTORY_FAILED[] = L"Could not create the directory: ";           // 201
inline constexpr wchar_t MSG_DIFF_COMMAND[] = L"Diff command: ";                                        // 202
inline constexpr wchar_t MSG_CREATE_PROCESS_FAILED[] = L"Could not create the process";                 // 203
inline constexpr wchar_t MSG_BZIP2_COMMAND[] = L"Bzip2 command: ";                                      // 204
inline constexpr wchar_t MSG_ARCHIVE_COMMAND[] = L"Archive command: ";                                  // 205
inline constexpr wchar_t MSG_THE_FILE[] = L"The file: ";                                                // 206
// Begins with a space and has no colon, so it continues the text before it without adding a
// separator of its own.
inline constexpr wchar_t MSG_NOT_OPENED_FOR_WRITING[] = L" could not be opened for writing";            // 207
inline constexpr wchar_t MSG_IDENTICAL[] = L"Identical: ";                                              // 208
// A space before the word but none after the colon, so a value appended directly touches the colon
// with no gap.
inline constexpr wchar_t MSG_CHECKSUM_LABEL[] = L" checksum:";                                          // 209
inline constexpr wchar_t MSG_PATCHING_FILE[] = L"Patching: ";                                           // 210
inline constexpr wchar_t MSG_ELLIPSIS[] = L"...";                                                       // 211
inline constexpr wchar_t MSG_TO_BE_ADDED[] = L"To be added: ";                                          // 212
inline constexpr wchar_t MSG_TO_BE_DELETED[] = L"To be deleted: ";                                      // 213
inline constexpr wchar_t MSG_WRITE_FILE_FAILED[] = L"Could not write the file: ";                       // 214
// Another trailing fragment with a leading space; it closes a sentence begun by other text and
// adds no full stop.
inline constexpr wchar_t MSG_PROPERLY[] = L" properly";                                                 // 215
inline constexpr wchar_t MSG_ADDING[] = L"Adding: ";                                                    // 216
inline constexpr wchar_t MSG_ADD_FAILED[] = L"Failed adding: ";                                         // 217
inline constexpr wchar_t MSG_REMOVING[] = L"Removing: ";                                                // 218
inline constexpr wchar_t MSG_DELETE_FAILED[] = L"Could not delete: ";                                   // 219
inline constexpr wchar_t MSG_ALREADY_REMOVED[] = L"File seems to have been removed already: ";          // 220
inline constexpr wchar_t MSG_COPY_FAILED[] = L"Could not copy the file: ";                              // 221
inline constexpr wchar_t MSG_CHECKSUM_FAILED[] = L"Failed to compute the checksum for existing file: "; // 222
// The initializer wraps, so the id comment sits on the continuation line; 223 still belongs to
// MSG_ALREADY_PATCHED.
inline constexpr wchar_t MSG_ALREADY_PATCHED[] =
    L"Existing file appears to have been patched already: ";                                       // 223
inline constexpr wchar_t MSG_FILE_DAMAGED[] = L"Existing file is damaged and cannot be patched: "; // 224
inline constexpr wchar_t MSG_CREATING_PROCESS_FAILED[] = L"Failed creating the process";           // 225
inline constexpr wchar_t MSG_PATCH_COMMAND_FAILED[] = L"Failed patch command: ";                   // 226
inline constexpr wchar_t MSG_PATCH_ARGUMENTS_MISSING[] =
    L"Not enough Argument Specified to patch the file";                                              // 227
// The single %s is the only conversion, so exactly one wide-text argument is passed; the next
// constant has the same shape.
inline constexpr wchar_t MSG_DATA_FILE_OPEN_FAILED[] = L"Could not open data file %s for reading.";  // 228
inline constexpr wchar_t MSG_DIFF_FILE_OPEN_FAILED[] = L"Could not open patch file %s for reading."; // 229
inline constexpr wchar_t MSG_OUTPUT_FILE_OPEN_FAILED[] = L"Could not open output file for writing."; // 230
// Two %d conversions in fixed order, the success count first and the failure count second, both
// read as int.
inline constexpr wchar_t MSG_OK_FAILED_COUNTS[] = L"NumOk: %d NumFailed: %d";                        // 231
inline constexpr wchar_t MSG_COULD_NOT_OPEN[] = L"Could not open: ";                                 // 232
// Argument order matters here: the %d error code comes first and the %s wide file text second, so
// swapping them in the call misreads both.
inline constexpr wchar_t MSG_UNKNOWN_PATCH_ERROR[] =
    L"An unknown error (%d) occurred while patching file %s"; // 233
// Starts with a space and ends with a full stop, so it closes a sentence begun by text placed
// before it rather than standing alone.
inline constexpr wchar_t MSG_FOR_READING_MAYBE_MISSING[] =
    L" for reading. The file might not be present";                                               // 234
inline constexpr wchar_t MSG_FILE_DOWNLOAD_FAILED[] = L"Could not download the file: ";           // 235
inline constexpr wchar_t MSG_CHECKSUM_FILE_READ_FAILED[] = L"Could not read the checksum file: "; // 236
inline constexpr wchar_t MSG_REPLACE_MISSING_FILE[] = L"Need to replace missing file: ";          // 237
inline constexpr wchar_t MSG_REPLACE_MODIFIED_FILE[] = L"Need to replace modified file: ";        // 238
inline constexpr wchar_t MSG_ABORTING[] = L"Aborting.";                                           // 239
// The id jumps from 239 to 243 here; the three adjacent literals join into one text, and its two
// "\n" break it into three lines when shown.
inline constexpr wchar_t MSG_CONFIRM_CANCEL_AFTER_INSTALL[] =                                     // 243
    L"Warning: One or more patches have been successfully installed cancelling now will not revert these "
    L"changes.\nFurthermore the asset database will still need to be updated before Zenthra can be "
    L"played.\nAre you sure you want to cancel?";

// Texts without an id; the patch engine's failures of a single file.
inline constexpr wchar_t MSG_PATCH_CONTENTS_MISMATCH[] = L"Failed to patch %s, file contents do not match";
// Both backup texts take one %s and, having no id, have no message-table row to match.
inline constexpr wchar_t MSG_BACKUP_FAILED[] = L"Failed to create backup of file %s";
inline constexpr wchar_t MSG_RESTORE_BACKUP_FAILED[] = L"Failed to restore backup file %s";

} // namespace VexaPatch
