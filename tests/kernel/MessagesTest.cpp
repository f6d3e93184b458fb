/*
 * Tests the localized message table. Every expected id must be present, and its German, French and
 * Russian texts must match the English in placeholders, leading and trailing blanks, and the
 * number of line breaks. LoadMessage picks a text by g_messageLanguage. LANGUAGE_USER resolves the
 * language from the locale variables, and unknown ids and languages give empty text. The builtin
 * MSG_ constants must equal the English entries, and LoadMessageInto must stay within its buffer.
 * TearDown sets the language back to LANGUAGE_USER.
 */
#include "kernel/Messages.h"
#include "kernel/BuiltinMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace VexaPatch;

// Sets an environment variable for one scope, restoring the old value afterwards.
class ScopedEnv
{
public:
    // The old value is saved before anything changes, and a null value unsets the variable. Only
    // the name pointer is kept, so the name must outlive the object.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class MessagesTest : public testing::Test
{
protected:
    void TearDown() override { g_messageLanguage = LANGUAGE_USER; }
};

// For each '%', takes everything up to and including the next conversion character, so "%lu kB"
// gives "%lu" and "%%" gives "%%". A '%' with no conversion character after it takes the rest of
// the text.
std::vector<std::wstring> Placeholders(const std::wstring& text)
{
    std::vector<std::wstring> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%')
            continue;
        size_t end = i + 1;
        while (end < text.size() && std::wcschr(L"sdiuxXcpf%", text[end]) == nullptr)
            ++end;
        found.push_back(text.substr(i, end - i + 1));
        i = end;
    }
    return found;
}

// Leading and trailing blanks and line breaks, which callers rely on when they join texts.
std::pair<std::wstring, std::wstring> Edges(const std::wstring& text)
{
    // An all-blank text counts as all leading, with nothing trailing.
    const size_t first = text.find_first_not_of(L" \n");
    const size_t last = text.find_last_not_of(L" \n");
    if (first == std::wstring::npos)
        return {text, L""};
    return {text.substr(0, first), text.substr(last + 1)};
}

TEST_F(MessagesTest, TableHoldsEveryIdInFourConsistentLanguages)
{
    std::set<int> expected;
    // The expected ids are 121 to 244 and 255, without 133, 155, 156, 182, 183 and 186; 245 to 254
    // fail the second condition.
    for (int id = 121; id <= 255; ++id) {
        if (id != 133 && id != 155 && id != 156 && id != 182 && id != 183 && id != 186 &&
            (id <= 244 || id == 255))
            expected.insert(id);
    }
    std::set<int> present;
    for (const MessageEntry& entry : MessageTable()) {
        present.insert(entry.id);
        const std::wstring english = entry.english;
        for (const wchar_t* translation : {entry.german, entry.french, entry.russian}) {
            ASSERT_NE(translation, nullptr) << entry.id;
            const std::wstring text = translation;
            EXPECT_FALSE(text.empty()) << entry.id;
            // The placeholders must appear in the same order, since the arguments are passed in
            // the English order.
            EXPECT_EQ(Placeholders(text), Placeholders(english)) << entry.id;
            EXPECT_EQ(Edges(text), Edges(english)) << entry.id;
            // Interior line breaks too: the window lays out paragraphs by them.
            EXPECT_EQ(std::count(text.begin(), text.end(), L'\n'),
                      std::count(english.begin(), english.end(), L'\n'))
                << entry.id;
        }
    }
    // Comparing whole sets catches both missing and extra ids.
    EXPECT_EQ(present, expected);
}

TEST_F(MessagesTest, LookupFollowsTheProcessLanguage)
{
    struct Case
    {
        int32_t language;
        int id;
        std::wstring text;
    };
    // The last five cases give empty text: ids outside the table or in its gaps, a negative id,
    // and a language value that has no texts.
    const Case cases[] = {
        {LANGUAGE_ENGLISH, 121, L"print usage"},
        {LANGUAGE_ENGLISH, 136, L"Failed to read list of servers from "},
        {LANGUAGE_ENGLISH, 174, L"Download Progress %lu kB of %lu kB, %lu hr %lu min remaining"},
        {LANGUAGE_ENGLISH, 190, L"Apply Update"},
        {LANGUAGE_ENGLISH, 244,
         L"This patch installer requires at least Service Pack 3 for Windows XP. \nThe patch can be retried "
         L"once the Service Pack is installed."},
        {LANGUAGE_GERMAN, 191, L"Abbrechen"},
        {LANGUAGE_FRENCH, 192, L"Quitter"},
        {LANGUAGE_RUSSIAN, 162, L"Обновление завершено."},
        // Ids outside the table and languages without texts give empty texts.
        {LANGUAGE_ENGLISH, 120, L""},
        {LANGUAGE_ENGLISH, 133, L""},
        {LANGUAGE_ENGLISH, 256, L""},
        {LANGUAGE_ENGLISH, -1, L""},
        {1033, 121, L""},
    };
    for (const Case& c : cases) {
        // Setting a concrete language overrides the user's locale.
        g_messageLanguage = c.language;
        EXPECT_EQ(LoadMessage(c.id), c.text) << c.language << " " << c.id;
    }
}

TEST_F(MessagesTest, BuiltinTextsAreTheEnglishEntries)
{
    g_messageLanguage = LANGUAGE_GERMAN;
    // Under German, 243 gives the German text, which starts with "Warnung: ".
    EXPECT_EQ(LoadMessage(243).find(L"Warnung: "), 0u);
    g_messageLanguage = LANGUAGE_ENGLISH;
    EXPECT_EQ(LoadMessage(243), MSG_CONFIRM_CANCEL_AFTER_INSTALL);
    EXPECT_EQ(LoadMessage(233), MSG_UNKNOWN_PATCH_ERROR);
    EXPECT_EQ(std::wstring(MSG_UNKNOWN_PATCH_ERROR),
              L"An unknown error (%d) occurred while patching file %s");
    EXPECT_EQ(
        std::wstring(MSG_CONFIRM_CANCEL_AFTER_INSTALL),
        L"Warning: One or more patches have been successfully installed cancelling now will not revert "
        L"these changes.\nFurthermore the asset database will still need to be updated before Zenthra can "
        L"be played.\nAre you sure you want to cancel?");
    EXPECT_EQ(std::wstring(MSG_PATCH_CONTENTS_MISMATCH), L"Failed to patch %s, file contents do not match");
    EXPECT_EQ(std::wstring(MSG_BACKUP_FAILED), L"Failed to create backup of file %s");
    EXPECT_EQ(std::wstring(MSG_RESTORE_BACKUP_FAILED), L"Failed to restore backup file %s");
}

TEST_F(MessagesTest, UserLanguageComesFromTheLocaleVariablesInPosixOrder)
{
    struct Case
    {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        int32_t language;
        std::wstring cancel;
    };
    // LC_ALL comes first, then LC_MESSAGES, then LANG, and an empty value counts as unset. "C", an
    // English locale or an unsupported language gives English even when a later variable names a
    // language that has texts.
    const Case cases[] = {
        {"de_DE.UTF-8", nullptr, nullptr, LANGUAGE_GERMAN, L"Abbrechen"},
        {nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", LANGUAGE_FRENCH, L"Annuler"},
        {"", "", "ru_RU.UTF-8", LANGUAGE_RUSSIAN, L"Отмена"},
        {"C", "de_DE.UTF-8", nullptr, LANGUAGE_ENGLISH, L"Cancel"},
        {"en_GB.UTF-8", nullptr, "ru_RU", LANGUAGE_ENGLISH, L"Cancel"},
        {nullptr, nullptr, "es_ES.UTF-8", LANGUAGE_ENGLISH, L"Cancel"},
        {nullptr, nullptr, nullptr, LANGUAGE_ENGLISH, L"Cancel"},
    };
    // With LANGUAGE_USER, LoadMessage follows the variables set in each iteration.
    g_messageLanguage = LANGUAGE_USER;
    for (const Case& c : cases) {
        // The three ScopedEnv objects restore the environment at the end of each iteration, so no
        // case leaks into the next.
        ScopedEnv all("LC_ALL", c.lcAll);
        ScopedEnv messages("LC_MESSAGES", c.lcMessages);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(UserMessageLanguage(), c.language) << (c.lang ? c.lang : "-");
        EXPECT_EQ(LoadMessage(191), c.cancel);
    }
}

TEST_F(MessagesTest, LoadIntoFillsAtMostTheBuffer)
{
    for (int32_t language : {LANGUAGE_ENGLISH, LANGUAGE_GERMAN, LANGUAGE_FRENCH, LANGUAGE_RUSSIAN}) {
        g_messageLanguage = language;
        for (int id : {120, 121, 132, 158, 243, 255}) {
            // One slot past MESSAGE_BUFFER_LENGTH holds '#' to catch overruns. At most
            // MESSAGE_BUFFER_LENGTH - 1 characters plus a zero are written, and the copied count
            // is returned; a missing id such as 120 copies nothing.
            std::vector<wchar_t> buffer(MESSAGE_BUFFER_LENGTH + 1, L'#');
            const std::wstring full = LoadMessage(id);
            const size_t copied = LoadMessageInto(id, buffer.data());
            const std::wstring expected = full.substr(0, MESSAGE_BUFFER_LENGTH - 1);
            EXPECT_EQ(copied, expected.size());
            EXPECT_EQ(std::wstring(buffer.data()), expected) << language << " " << id;
            EXPECT_EQ(buffer[MESSAGE_BUFFER_LENGTH], L'#');
        }
    }
}

} // namespace
