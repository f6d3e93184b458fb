// The width of the terminal a descriptor writes to, for output that must fit on one line.
#pragma once

namespace OS {

// Columns of the terminal behind `fd`, asked anew on every call so that a resized window counts at
// once; 0 when `fd` is no terminal or the size is not known. Any thread.
int TerminalColumns(int fd);

} // namespace OS
