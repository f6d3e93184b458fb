// The window's progress gauge, drawn by the window itself: the toolkit's native gauge on GTK 3 is the
// theme's progress bar, a thin line a few pixels high whatever room the layout gives it. This one
// fills the whole rectangle the layout gives it (25 pixels high in the window): a trough a shade
// darker than the window, the filled part in the theme's selection colour. The same operations as
// the toolkit's gauge.
// User-interface thread.
#pragma once

#include <wx/control.h>

namespace VexaPatch {

class DrawnGauge : public wxControl
{
public:
    DrawnGauge(wxWindow* parent, wxWindowID id, int range, const wxPoint& position, const wxSize& size);

    // A range below 1 is taken as 1; the value is kept within the range.
    void SetRange(int range);
    int GetRange() const { return m_range; }
    // Clamped to 0..range; repaints only when the filled part changes.
    void SetValue(int value);
    int GetValue() const { return m_value; }

    // Never takes the keyboard focus: it shows, it does not react.
    bool AcceptsFocus() const override { return false; }

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent& event);

    int m_range;
    int m_value = 0;
};

} // namespace VexaPatch
