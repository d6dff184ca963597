// The base of every component and control: a name, an owner form, and one Qt widget behind
// each control that the layer keeps out of sight of the window's code.
#pragma once

#include "Graphics.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace forms {

class TForm;

class TObject {
public:
    virtual ~TObject() = default;
};

// An event handler: the object that raised the event is passed as Sender.
using TNotifyEvent = std::function<void(TObject *Sender)>;

class TComponent : public TObject {
public:
    const std::string &Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

private:
    std::string name_;
};

class TControl : public TComponent {
public:
    ~TControl() override;
    TControl(const TControl &) = delete;
    TControl &operator=(const TControl &) = delete;

    // Position and size in pixels, relative to the form's client area.
    virtual void SetBounds(int left, int top, int width, int height);
    bool Enabled() const;
    // Disabling a focused control and enabling it again in one handler leaves the focus on
    // it, as on the old platform (Qt alone would pass the focus on for good).
    void SetEnabled(bool enabled);
    bool Visible() const;
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TFont &Font() { return font_; }
    const TFont &Font() const { return font_; }
    // True: the control takes its font from its form when it is placed on it.
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool parentFont) { parentFont_ = parentFont; }
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int tabOrder) { tabOrder_ = tabOrder; }
    bool Focused() const;
    void SetFocus();
    // The form the control stands on, or null for a form itself.
    TForm *ParentForm() const { return parentForm_; }

    // The widget behind the control, for the layer and for tests. Owned by the control.
    QWidget *Widget() const { return widget_.get(); }

protected:
    TControl(std::unique_ptr<QWidget> widget, TColor color);
    // Gives the widget the font and the colours; called after every change of either.
    virtual void ApplyAppearance();

private:
    friend class TForm;

    std::unique_ptr<QWidget> widget_;
    TColor color_;
    TFont font_;
    bool parentFont_ = true;
    int tabOrder_ = 0;
    bool focusedWhenDisabled_ = false;
    TForm *parentForm_ = nullptr;
};

} // namespace forms
