// Message boxes asked for by code that must not touch the user interface (worker threads, the
// patch job). The front end installs one hook for the whole process: the window front end shows the
// dialog on the user-interface thread, the console front end prints the text to standard error.
//
// Style flags and answers are the toolkit's (wxOK, wxYES_NO, wxICON_ERROR, ...; answers wxOK,
// wxYES, wxNO, wxCANCEL), so that a window front end hands them to wxMessageBox unchanged.
#pragma once

#include <string>

namespace VexaPatch {

// Shows the box and returns the user's answer. Called on the requesting thread, which waits until
// the box is closed; the hook must therefore never be called on a thread that it waits for (a
// window hook called on the user-interface thread shows the box directly).
using MessageBoxHook = int (*)(const std::wstring& text, const std::wstring& caption, long style);

// Replaces the hook (null: no hook). Any thread.
void SetMessageBoxHook(MessageBoxHook hook);
MessageBoxHook GetMessageBoxHook();

// Asks the hook; returns `defaultAnswer` at once when none is installed. Any thread.
int RequestMessageBox(const std::wstring& text, const std::wstring& caption, long style, int defaultAnswer);

} // namespace VexaPatch
