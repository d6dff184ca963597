// TForm over a top-level QWidget, and the application object over QApplication.
#include "Forms.h"
#include "QtBridge.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>

namespace forms {

// Wraps Qt's top-level windows and its application object in form classes. A form owns its
// controls; the application owns the forms and treats the first one added as the main form.
// Dispatch catches whatever a handler throws: EHalt records an exit code and stops the event loop,
// anything else becomes a message box. DoCreate reaches Dispatch through the Application pointer,
// so the application object must exist before a form with an OnCreate is loaded.
TApplication *Application = nullptr;

namespace {

// The old platform's frame around a sizeable window at 96 dpi.
constexpr int kOldBorder = 4;
constexpr int kOldCaption = 19;

class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm &form) : form_(form) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Enter that no control took, from the grid say, presses the default button, as the
        // old platform's dialog keys did. Escape presses nothing: the form has no cancel
        // button.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (TBitBtn *button = form_.DefaultButton()) {
                // The cast is unchecked: it holds only while a TBitBtn is built over a
                // QPushButton.
                static_cast<QPushButton *>(button->Widget())->click();
                event->accept();
                return;
            }
        }
        QWidget::keyPressEvent(event);
    }

private:
    TForm &form_;
};

QMessageBox::Icon IconOf(int flags)
{
    // The icon is a number in bits 4 to 7, not a set of flags: 0x30 contains the bits of both 0x10
    // and 0x20, so the masked value is compared whole.
    switch (flags & 0xF0) {
    case MB_ICONSTOP:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

// The widget is built before the form's members are, so FormWidget's constructor may store the
// reference but not call the form.
TForm::TForm() : TControl(std::make_unique<FormWidget>(*this), clBtnFace) {}

TForm::~TForm()
{
    // The controls' widgets go before the form's, which is their parent.
    controls_.clear();
}

void TForm::SetCaption(std::string caption)
{
    caption_ = std::move(caption);
    Widget()->setWindowTitle(ToQString(caption_));
}

void TForm::SetBounds(int left, int top, int width, int height)
{
    // Only the frame is scaled here; the arguments are used as they come. Unscaled, (100, 50, 308,
    // 227) gives a client area at (104, 73) of 300 by 200. SetPixelsPerInch has to come first, as
    // Scaled reads it.
    const int border = Scaled(kOldBorder);
    Widget()->setGeometry(left + border, top + border + Scaled(kOldCaption),
                          std::max(0, width - 2 * border),
                          std::max(0, height - 2 * border - Scaled(kOldCaption)));
}

int TForm::ClientWidth() const { return Widget()->width(); }

int TForm::ClientHeight() const { return Widget()->height(); }

int TForm::Scaled(int length) const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double ppi = screen ? screen->logicalDotsPerInch() : 96.0;
    // The zero test also guards the division below. A length of 19 described at 96 becomes 24 on a
    // 120 dpi screen (23.75 rounded).
    if (pixelsPerInch_ <= 0 || std::lround(ppi) == pixelsPerInch_)
        return length;
    return int(std::lround(length * ppi / pixelsPerInch_));
}

void TForm::Show()
{
    QWidget *widget = Widget();
    // Centring happens on the first Show only, so a form shown again stays where the user moved
    // it.
    if (!placed_ && position_ != poDesigned) {
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect rect = widget->geometry();
            rect.moveCenter(screen->geometry().center());
            widget->setGeometry(rect);
        }
    }
    placed_ = true;
    // A form that already has a focus widget keeps it. On a tie in TabOrder, min_element picks the
    // control inserted first.
    if (!widget->focusWidget()) {
        const auto first = std::min_element(
            controls_.begin(), controls_.end(),
            [](const auto &a, const auto &b) { return a->TabOrder() < b->TabOrder(); });
        if (first != controls_.end())
            (*first)->Widget()->setFocus();
    }
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void TForm::Close() { Widget()->close(); }

TBitBtn *TForm::DefaultButton() const
{
    for (const auto &control : controls_) {
        auto *button = dynamic_cast<TBitBtn *>(control.get());
        // isVisibleTo asks whether the button would show if the form did, so the answer is also
        // right while the form is hidden.
        if (button && button->Default() && button->Enabled()
            && button->Widget()->isVisibleTo(Widget()))
            return button;
    }
    return nullptr;
}

void TForm::UpdateTabOrder()
{
    // Sorts a copy, because DefaultButton searches controls_ in insertion order. Equal TabOrder
    // values keep that order too.
    std::vector<TControl *> order;
    for (const auto &control : controls_)
        order.push_back(control.get());
    std::stable_sort(order.begin(), order.end(), [](const TControl *a, const TControl *b) {
        return a->TabOrder() < b->TabOrder();
    });
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());
}

void TForm::DoCreate()
{
    if (OnCreate)
        Application->Dispatch(this, [this] { OnCreate(this); });
}

void TForm::ApplyAppearance()
{
    TControl::ApplyAppearance();
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Window, ToQColor(Color()));
    Widget()->setPalette(palette);
    Widget()->setAutoFillBackground(true);
    for (const auto &control : controls_)
        if (control->ParentFont())
            control->Font().Assign(Font());
}

void TForm::Insert(std::unique_ptr<TControl> control)
{
    control->parentForm_ = this;
    control->Widget()->setParent(Widget());
    // setParent hides a widget, so it must be shown again; it appears on screen together with the
    // form.
    control->Widget()->show();
    if (control->ParentFont())
        control->Font().Assign(Font());
    else
        control->ApplyAppearance();
    controls_.push_back(std::move(control));
}

struct TApplication::QtState {
    QApplication app;
    QtState(int &argc, char **argv) : app(argc, argv) {}
};

TApplication::TApplication(int &argc, char **argv) : argc_(argc)
{
    // QApplication holds on to the argc reference for its whole life, so it gets the member, which
    // outlives qt_.
    qt_ = std::make_unique<QtState>(argc_, argv);
    // Qt takes the options it handles (-platform ...) out of argv: the caller's count follows,
    // or a later reader of argv walks past its end.
    argc = argc_;
    Application = this;
}

TApplication::~TApplication()
{
    // Widgets must be destroyed while the QApplication still exists, hence forms first.
    forms_.clear();
    qt_.reset();
    Application = nullptr;
}

void TApplication::Initialize()
{
    // The program's own icon, as a resource of the executable, serves every window.
    const QString icon = QStringLiteral(":/MAINICON");
    if (QFile::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));
    QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
}

int TApplication::Run()
{
    // QCoreApplication::exit has no effect before the loop runs. A Halt in OnCreate is therefore
    // remembered in terminated_ and honoured here.
    if (terminated_)
        return exitCode_;
    if (mainForm_)
        mainForm_->Show();
    const int result = QApplication::exec();
    return terminated_ ? exitCode_ : result;
}

std::string TApplication::Title() const
{
    return QCoreApplication::applicationName().toStdString();
}

int TApplication::MessageBox(const std::string &text, const std::string &caption, int flags)
{
    QMessageBox box(IconOf(flags), ToQString(caption), ToQString(text), QMessageBox::Ok);
    // Never rich text: a file name such as "<b>.cgi" is shown as it is.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Runs a nested event loop, so other handlers can run while the box is open.
    box.exec();
    return IDOK;
}

void TApplication::HandleException(TObject *)
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return;
    try {
        // Rethrowing recovers the type that Dispatch's catch (...) does not know.
        std::rethrow_exception(current);
    } catch (const EHalt &halt) {
        Terminate(halt.exitCode);
    } catch (const std::exception &e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown exception");
    }
}

void TApplication::ShowException(const std::string &message)
{
    MessageBox(message, Title(), MB_OK | MB_ICONSTOP);
}

void TApplication::Dispatch(TObject *sender, const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        // Stops the exception before it can unwind through Qt's event delivery, which does not
        // support that.
        HandleException(sender);
    }
}

void TApplication::AddForm(std::unique_ptr<TForm> form)
{
    // CreateForm gets here after LoadForm returns, so MainForm() is still null during the first
    // form's OnCreate.
    if (!mainForm_)
        mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

void TApplication::Terminate(int exitCode)
{
    terminated_ = true;
    exitCode_ = exitCode;
    QCoreApplication::exit(exitCode);
}

// Only throws: a handler's own catch (...) that does not rethrow would cancel the exit.
void Halt(int exitCode) { throw EHalt{exitCode}; }

} // namespace forms
