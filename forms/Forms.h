// The form and the application object: create forms from their descriptions, run the message
// loop, show message boxes, and report what escapes an event handler.
#pragma once

#include "Buttons.h"
#include "Controls.h"
#include "FormDescription.h"
#include "Grids.h"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace forms {

class TForm : public TControl {
public:
    ~TForm() override;

    const std::string &Caption() const { return caption_; }
    void SetCaption(std::string caption);
    // Width and height are the old platform's outer size: the client area is that less the
    // old frame (a 4 px border each side, a 19 px caption). Here the frame is the window
    // manager's, so the client area gets the old inner size.
    void SetBounds(int left, int top, int width, int height) override;
    int ClientWidth() const;
    int ClientHeight() const;
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }
    // The resolution the description was made at; lengths are scaled from it (Scaled).
    int PixelsPerInch() const { return pixelsPerInch_; }
    void SetPixelsPerInch(int ppi) { pixelsPerInch_ = ppi; }
    int TextHeight() const { return textHeight_; }
    void SetTextHeight(int height) { textHeight_ = height; }
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result) { modalResult_ = result; }

    // A length of the description at PixelsPerInch, in pixels at the screen's logical dpi.
    int Scaled(int length) const;

    // Shows the form (placed by Position the first time) with the focus on the first control
    // in tab order; Close hides it, which ends the message loop for the main form.
    void Show();
    void Close();

    // Takes ownership of a control and places it on the form.
    template <class C>
    C &InsertControl(std::unique_ptr<C> control)
    {
        C &placed = *control;
        Insert(std::move(control));
        return placed;
    }
    // The enabled default button, or null: Enter anywhere in the form presses it.
    TBitBtn *DefaultButton() const;
    // Gives the controls the tab order of their TabOrder values.
    void UpdateTabOrder();

    // Runs OnCreate; what it raises goes to the application's report.
    void DoCreate();

    TNotifyEvent OnCreate;

protected:
    TForm();
    void ApplyAppearance() override;

private:
    void Insert(std::unique_ptr<TControl> control);

    std::vector<std::unique_ptr<TControl>> controls_;
    std::string caption_;
    TPosition position_ = poDesigned;
    int pixelsPerInch_ = 96;
    int textHeight_ = 13;
    int modalResult_ = mrNone;
    bool placed_ = false;
};

// Creates a form of class F and loads it from F::Description(): the form's properties, its
// controls bound to their fields, the handlers. Once the whole description is applied, the
// form's OnCreate runs, and the form is returned hidden. *reference is set as soon as the
// form exists, so OnCreate may use it.
template <class F>
std::unique_ptr<F> LoadForm(F **reference = nullptr)
{
    static_assert(std::is_base_of_v<TForm, F>);
    auto form = std::make_unique<F>();
    if (reference)
        *reference = form.get();
    detail::Apply(*form, F::Description());
    form->DoCreate();
    return form;
}

// Message box flags and results, as the old platform numbered them.
enum : int {
    MB_OK = 0x00,
    MB_ICONSTOP = 0x10,
    MB_ICONERROR = MB_ICONSTOP,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = MB_ICONEXCLAMATION,
    MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1 };

class TApplication : public TComponent {
public:
    // Makes the one application object (Application); argc and argv as main got them.
    TApplication(int &argc, char **argv);
    // Destroys the forms, then the rest.
    ~TApplication() override;

    // The program's icon (the resource MAINICON, if it has one) for every window, and the
    // desktop entry named after the program.
    void Initialize();
    // Loads a form of class F and keeps it; the first one is the main form.
    template <class F>
    void CreateForm(F *&reference)
    {
        AddForm(LoadForm<F>(&reference));
    }
    // Shows the main form and runs the message loop until the main form is closed or Halt;
    // returns the exit code.
    int Run();
    TForm *MainForm() const { return mainForm_; }
    bool Terminated() const { return terminated_; }
    int ExitCode() const { return exitCode_; }
    // The program file's name.
    std::string Title() const;

    // A modal message box owned by the application; returns the button pressed.
    int MessageBox(const std::string &text, const std::string &caption, int flags);
    // The report of an exception that escaped a handler: call it inside a catch block. Halt
    // ends the program; anything else is shown by ShowException and the program goes on.
    void HandleException(TObject *sender);
    // A message box with the stop icon under the application's title.
    void ShowException(const std::string &message);

    // Runs a handler the way the message loop does: whatever it raises goes to
    // HandleException. Every event the layer hands to the window's code passes through here.
    void Dispatch(TObject *sender, const std::function<void()> &handler);

private:
    void AddForm(std::unique_ptr<TForm> form);
    void Terminate(int exitCode);

    struct QtState;
    int argc_;
    std::unique_ptr<QtState> qt_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm *mainForm_ = nullptr;
    bool terminated_ = false;
    int exitCode_ = 0;
};

// The application object; exists from TApplication's construction to its destruction.
extern TApplication *Application;

// Ends the program at once with exitCode through the normal exit: the handler unwinds, the
// message loop ends, the application destroys its forms and main returns.
[[noreturn]] void Halt(int exitCode = 0);

// What Halt raises; not an error, so no std::exception.
struct EHalt {
    int exitCode;
};

} // namespace forms
