#include "app/window/WindowLayout.h"

#include <algorithm>

#include <wx/window.h>

namespace VexaPatch {

void SetMinSizeAtLeast(wxWindow* window, const wxSize& size)
{
    const wxSize best = window->GetBestSize();
    window->SetMinSize(wxSize(size.x < 0 ? -1 : std::max(size.x, best.x), std::max(size.y, best.y)));
}

wxSize ButtonSizeFor(wxWindow* button, std::initializer_list<const wchar_t*> labels)
{
    // The button's best size for its current label tells how much the frame around a label takes.
    const wxSize best = button->GetBestSize();
    const int labelWidth = button->GetTextExtent(button->GetLabel()).x;
    int widest = 0;
    for (const wchar_t* label : labels)
        widest = std::max(widest, button->GetTextExtent(label).x);
    return wxSize(std::max(120, best.x - labelWidth + widest), std::max(28, best.y));
}

} // namespace VexaPatch
