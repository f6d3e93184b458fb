// Size helpers for the window's controls. The window's layout gives its controls the sizes that
// suit the classic look; GTK's widgets need more room (taller entries and buttons, wider labels),
// so those sizes are treated as minimums and never cut a control below what its content needs.
// User-interface thread.
#pragma once

#include <initializer_list>

#include <wx/gdicmn.h>

class wxWindow;

namespace VexaPatch {

// Gives the window a minimum size of at least `size` in each direction (-1 leaves that direction
// to the control) and never below its best size.
void SetMinSizeAtLeast(wxWindow* window, const wxSize& size);

// The size a button needs for the widest of these labels, at least 120 x 28.
wxSize ButtonSizeFor(wxWindow* button, std::initializer_list<const wchar_t*> labels);

} // namespace VexaPatch
