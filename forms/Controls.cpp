// The control base: its widget, bounds, colour, font and focus.
#include "Controls.h"
#include "Forms.h"
#include "QtBridge.h"

#include <QWidget>

namespace forms {

// Wraps one Qt widget and passes state on to it. A change of the font, through OnChange, or of the
// colour ends in the virtual ApplyAppearance, so a derived control adds its own colours there. The
// constructor itself applies nothing.
TControl::TControl(std::unique_ptr<QWidget> widget, TColor color)
    : widget_(std::move(widget)),
      color_(color)
{
    font_.OnChange = [this] { ApplyAppearance(); };
}

TControl::~TControl() = default;

void TControl::SetBounds(int left, int top, int width, int height)
{
    widget_->setGeometry(left, top, width, height);
}

bool TControl::Enabled() const { return widget_->isEnabled(); }

void TControl::SetEnabled(bool enabled)
{
    if (!enabled) {
        // Read before disabling, because Qt takes the focus from a widget that is disabled.
        focusedWhenDisabled_ = widget_->hasFocus();
        widget_->setEnabled(false);
        return;
    }
    widget_->setEnabled(true);
    // Only after enabling, since a disabled widget cannot take the focus.
    if (focusedWhenDisabled_)
        widget_->setFocus();
    focusedWhenDisabled_ = false;
}

bool TControl::Visible() const { return widget_->isVisible(); }

void TControl::SetColor(TColor color)
{
    color_ = color;
    ApplyAppearance();
}

bool TControl::Focused() const { return widget_->hasFocus(); }

void TControl::SetFocus() { widget_->setFocus(); }

void TControl::ApplyAppearance()
{
    // A control not yet on a form has no resolution to ask for, so 96 stands in.
    const int ppi = parentForm_ ? parentForm_->PixelsPerInch() : 96;
    widget_->setFont(ToQFont(font_, ppi));
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::WindowText, ToQColor(font_.Color()));
    palette.setColor(QPalette::Text, ToQColor(font_.Color()));
    widget_->setPalette(palette);
    widget_->update();
}

} // namespace forms
