// The console patcher's message boxes: what the window shows in a box is printed to standard error
// as "<caption>: <text>", and the box's default answer is taken. Any thread.
#pragma once

#include <string>

namespace VexaPatch {

class ConsoleMessageBox
{
public:
    // The message-box hook of the console patcher (kernel/MessageBoxRequest.h).
    static int Show(const std::wstring& text, const std::wstring& caption, long style);
};

} // namespace VexaPatch
