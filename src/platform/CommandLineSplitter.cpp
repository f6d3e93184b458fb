/*
 * Splits a command line into arguments in one forward pass. The first argument is read with quote
 * toggling only. Every later argument goes through the backslash-and-quote rules, and a blank or
 * tab outside quotes ends it.
 */
#include "platform/CommandLineSplitter.h"

namespace OS {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine)
{
    std::vector<std::string> arguments;
    size_t pos = 0;
    const size_t end = commandLine.size();

    // The program name: quotes toggle, nothing else is special.
    while (pos < end && IsBlank(commandLine[pos]))
        ++pos;
    // An empty or all-blank line yields no arguments at all, not one empty program name.
    if (pos == end)
        return arguments;
    {
        std::string program;
        bool quoted = false;
        // While quoted, blanks are kept, so "\"a b\"c d" gives the program name "a bc".
        while (pos < end && (quoted || !IsBlank(commandLine[pos]))) {
            if (commandLine[pos] == '"')
                quoted = !quoted;
            else
                program += commandLine[pos];
            ++pos;
        }
        arguments.push_back(std::move(program));
    }

    for (;;) {
        while (pos < end && IsBlank(commandLine[pos]))
            ++pos;
        if (pos == end)
            break;

        std::string argument;
        bool quoted = false;
        while (pos < end) {
            size_t backslashes = 0;
            while (pos < end && commandLine[pos] == '\\') {
                ++backslashes;
                ++pos;
            }
            // Backslashes are counted before they are emitted, because what they mean depends on
            // whether a quote follows them.
            if (pos < end && commandLine[pos] == '"') {
                // For example, three backslashes and a quote give one backslash and a literal
                // quote, while four give two backslashes and toggle quoting.
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && pos + 1 < end && commandLine[pos + 1] == '"') {
                    argument += '"';
                    ++pos;
                } else {
                    quoted = !quoted;
                }
                ++pos;
                continue;
            }
            // Backslashes not followed by a quote are kept as they are, also at the end of the
            // line.
            argument.append(backslashes, '\\');
            // The ending blank is not consumed here; the blank-skipping loop at the top of the
            // outer loop consumes it.
            if (pos == end || (!quoted && IsBlank(commandLine[pos])))
                break;
            argument += commandLine[pos];
            ++pos;
        }
        // An argument made only of quotes, such as "", is still pushed as an empty string.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

} // namespace OS
