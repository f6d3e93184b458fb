// The message table: the program's texts by numeric id (121 to 255) in English, German, French and
// Russian, looked up in one process-wide language.
//
// Ids 190 to 239 and 243 are always shown in English; use the constants of
// kernel/BuiltinMessages.h for them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace VexaPatch {

inline constexpr int32_t LANGUAGE_USER = 0; // the user's language, from the locale
inline constexpr int32_t LANGUAGE_ENGLISH = 9;
inline constexpr int32_t LANGUAGE_GERMAN = 1031;
inline constexpr int32_t LANGUAGE_FRENCH = 1036;
inline constexpr int32_t LANGUAGE_RUSSIAN = 1049;

// The language of every lookup. LANGUAGE_USER at start; the first patch worker thread sets it to
// LANGUAGE_ENGLISH, after which every lookup on any thread is English. A language without texts
// in the table gives empty texts.
extern std::atomic<int32_t> g_messageLanguage;

// Size of the buffer that LoadMessageInto fills, terminator included.
inline constexpr size_t MESSAGE_BUFFER_LENGTH = 256;

// The language that LANGUAGE_USER stands for: the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty decides; "de..." is German, "fr..." French, "ru..." Russian, anything else
// (or nothing) English. Any thread.
int32_t UserMessageLanguage();

// The text of an id in g_messageLanguage; empty when the table has no such id. Any thread.
std::wstring LoadMessage(int id);

// Copies that text with its terminator into a buffer of MESSAGE_BUFFER_LENGTH wide characters,
// cutting a longer text at MESSAGE_BUFFER_LENGTH - 1 characters. Returns the number of characters
// copied, terminator not counted. Any thread.
size_t LoadMessageInto(int id, wchar_t* buffer);

// One id's texts, in the order English, German, French, Russian.
struct MessageEntry
{
    int id;
    const wchar_t* english;
    const wchar_t* german;
    const wchar_t* french;
    const wchar_t* russian;
};

// The whole table, ordered by id.
std::span<const MessageEntry> MessageTable();

} // namespace VexaPatch
