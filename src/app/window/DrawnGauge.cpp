#include "app/window/DrawnGauge.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace VexaPatch {

DrawnGauge::DrawnGauge(wxWindow* parent, wxWindowID id, int range, const wxPoint& position, const wxSize& size)
    : wxControl(parent, id, position, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE), m_range(std::max(range, 1))
{
    // Painted whole in OnPaint; no background erase in between, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &DrawnGauge::OnPaint, this);
}

void DrawnGauge::SetRange(int range)
{
    m_range = std::max(range, 1);
    m_value = std::min(m_value, m_range);
    Refresh();
}

void DrawnGauge::SetValue(int value)
{
    value = std::clamp(value, 0, m_range);
    if (value == m_value)
        return;
    m_value = value;
    Refresh();
}

wxSize DrawnGauge::DoGetBestSize() const
{
    return FromDIP(wxSize(100, 25));
}

void DrawnGauge::OnPaint(wxPaintEvent&)
{
    // Plain drawing in the theme's colours: the native renderer draws GTK's progress bar, which
    // Adwaita leaves pale grey on white, hard to tell from empty.
    wxAutoBufferedPaintDC dc(this);
    const wxColour background = GetParent()->GetBackgroundColour();
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    const wxRect whole = GetClientRect();
    if (whole.width < 3 || whole.height < 3)
        return;
    const double radius = FromDIP(3);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetBrush(wxBrush(background.ChangeLightness(92)));
    dc.DrawRoundedRectangle(whole, radius);

    const int inner = whole.width - 2;
    const int filled = static_cast<int>(static_cast<long long>(inner) * m_value / m_range);
    if (filled <= 0)
        return;
    const wxColour bar = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    dc.SetPen(wxPen(bar));
    dc.SetBrush(wxBrush(bar));
    dc.DrawRoundedRectangle(wxRect(whole.x + 1, whole.y + 1, filled, whole.height - 2), radius);
}

} // namespace VexaPatch
