// Splits a command line written the Windows way into an argument vector, with the rules of the
// Microsoft C runtime's start-up code (parse_cmdline):
//
// - The program name (first argument) ends at the first blank or tab outside double quotes; every
//   double quote in it only toggles quoting and backslashes are taken literally.
// - In every later argument, blanks and tabs outside quotes separate arguments.
//   2n backslashes followed by a double quote give n backslashes, and the quote toggles quoting;
//   2n+1 backslashes followed by a double quote give n backslashes and a literal quote;
//   backslashes not followed by a quote are literal;
//   inside quotes, two double quotes in a row give one literal quote and quoting goes on.
//
// So "\"/opt/x y/bin/ZenthraUtil.exe\" listbuilds \"/opt/x y/bin/buildList.txt\"" becomes three
// arguments, the two paths with their blanks. Pure function; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace OS {

std::vector<std::string> SplitCommandLine(std::string_view commandLine);

} // namespace OS
