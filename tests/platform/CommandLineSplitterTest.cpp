#include "platform/CommandLineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase
{
    const char* commandLine;
    std::vector<std::string> expected;
};

// The C runtime's rules; the cases after the first few are the classic backslash and quote table,
// put behind a program name because the program name follows simpler rules.
const SplitCase CASES[] = {
    {"", {}},
    {" \t ", {}},
    {"prog", {"prog"}},
    {"\"/opt/x y/bin/ZenthraUtil.exe\" listbuilds \"/opt/x y/bin/buildList.txt\"",
     {"/opt/x y/bin/ZenthraUtil.exe", "listbuilds", "/opt/x y/bin/buildList.txt"}},
    {"  prog\t a   b\t\tc  ", {"prog", "a", "b", "c"}},
    {"prog \"a b c\" d e", {"prog", "a b c", "d", "e"}},
    {"prog \"ab\\\"c\" \"\\\\\" d", {"prog", "ab\"c", "\\", "d"}},
    {"prog a\\\\\\b d\"e f\"g h", {"prog", "a\\\\\\b", "de fg", "h"}},
    {"prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
    {"prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
    // Two quotes inside quotes: one literal quote, and the quoting goes on.
    {"prog a\"b\"\" c d", {"prog", "ab\" c d"}},
    {"prog \"\"", {"prog", ""}},
    {"prog \"\" x", {"prog", "", "x"}},
    {"prog \"unterminated arg", {"prog", "unterminated arg"}},
    {"prog trailing\\\\", {"prog", "trailing\\\\"}},
    // The program name: backslashes are literal, quotes only toggle quoting.
    {"C:\\dir\\prog.exe a", {"C:\\dir\\prog.exe", "a"}},
    {"\"C:\\x y\\\" arg", {"C:\\x y\\", "arg"}},
    {"pro\"g na\"me rest", {"prog name", "rest"}},
    {"\"/opt/x y/kpatchl-w32.exe\" \"/i/a.pbk\" \"/i/a.diff\" \"/i/a\"",
     {"/opt/x y/kpatchl-w32.exe", "/i/a.pbk", "/i/a.diff", "/i/a"}},
};

TEST(CommandLineSplitter, SplitsLikeTheCRuntime)
{
    for (const SplitCase& c : CASES)
        EXPECT_EQ(OS::SplitCommandLine(c.commandLine), c.expected) << "command line: " << c.commandLine;
}

} // namespace
