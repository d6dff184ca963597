// The main window: its set-up, the script list's filling, and the convert button.
#include "Unit1.h"

#include "Accessibility.h"
#include "ConvertScript.h"
#include "DirectorySearch.h"
#include "FormStyle.h"
#include "InOutError.h"
#include "Names.h"
#include "ScriptList.h"
#include "ScriptNotes.h"
#include "ui_Unit1.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTextOption>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <utility>

namespace {

// The button's captions. The button's state is its caption and its text colour.
const QString kReadyCaption = QStringLiteral("Убрать chr(13) из CGI");
const QString kDoneCaption = QStringLiteral("ГОТОВО!");

// A message box whose text wraps anywhere a word is too long for a line, such as a long script
// name. QMessageBox asks for that, but in Qt 6.4 its label lays the text out again after each
// resize with word wrap alone, which cuts the name at the box's edge.
class MessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    // QMessageBox sizes itself when shown and again on each of its layout requests.
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        if (QLabel *label = Label()) {
            label->installEventFilter(this);
            FitText(*label);
        }
    }
    bool event(QEvent *event) override
    {
        const bool taken = QMessageBox::event(event);
        // QMessageBox's own sizing takes the height of the text with word wrap alone.
        if (event->type() == QEvent::LayoutRequest && fitted_.isValid() && size() != fitted_)
            FitText(*Label());
        return taken;
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched == Label())
            WrapAnywhere(*Label());
        return QMessageBox::eventFilter(watched, event);
    }

private:
    QLabel *Label() const { return findChild<QLabel *>(QStringLiteral("qt_msgbox_label")); }

    static void WrapAnywhere(QLabel &label)
    {
        // Laid out first: a pending layout of the label would set word wrap alone again.
        label.heightForWidth(label.width());
        for (QTextDocument *text : label.findChildren<QTextDocument *>()) {
            QTextOption option = text->defaultTextOption();
            if (option.wrapMode() != QTextOption::WordWrap)
                continue;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            text->setDefaultTextOption(option);
        }
    }

    void FitText(QLabel &label)
    {
        WrapAnywhere(label);
        label.updateGeometry();
        layout()->invalidate();
        layout()->activate();
        fitted_ = QSize(width(), layout()->totalHeightForWidth(width()));
        setFixedSize(fitted_);
        // As QMessageBox does after sizing itself: the size is set, no request to follow.
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
    }

    QSize fitted_;
};

// A message box of the application's, with no parent: it does not depend on the window.
void ShowMessage(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    MessageBox box(icon, title, text, QMessageBox::Ok);
    // Never rich text: a script named "<b>.cgi" is shown as it is.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// "Преобразование «name»: 12,5 МБ из 200,0 МБ"; before the first block, with nothing of the
// size known yet, and once all of it is read, when the conversion can no longer be cancelled.
QString ProgressText(const std::string &name, std::uint64_t done, std::uint64_t total)
{
    const QString action
        = QStringLiteral("Преобразование ") + QString::fromStdString(rt::Quoted(name));
    if (total == 0)
        return action + QStringLiteral("…");
    if (done == total)
        return action + QStringLiteral(": завершается, отменить уже нельзя");
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const auto megabytes = [&russian](std::uint64_t bytes) {
        return russian.toString(double(bytes) / (1 << 20), 'f', 1) + QStringLiteral(" МБ");
    };
    return action + QStringLiteral(": %1 из %2").arg(megabytes(done), megabytes(total));
}

// The button's glyph, a green check mark, and its double-size variant. Read as the PNGs they
// are: a reader left to detect the format first loads every image format plugin installed.
QIcon CheckGlyph()
{
    QIcon icon;
    for (const auto &[name, ratio] : {std::pair{":/check.png", 1.0}, {":/check@2x.png", 2.0}}) {
        QImageReader reader(QString::fromLatin1(name), "png");
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        image.setDevicePixelRatio(ratio);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace

void RunHandler(const std::function<void()> &handler)
{
    // Qt lets no exception pass through its event loop: this is where they end.
    try {
        handler();
    } catch (const std::exception &e) {
        ShowMessage(QMessageBox::Critical, kProgramName, QString::fromStdString(e.what()));
    } catch (...) {
        // Nothing of the program throws one; said in the window's language all the same.
        ShowMessage(QMessageBox::Critical, kProgramName, QStringLiteral("Неизвестная ошибка"));
    }
}

TForm1::TForm1(QWidget *parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TForm1>()),
      scripts_(new ScriptList(this))
{
    // Before any part of the window is made: its accessible interface is made once.
    a11y::ShowAsMainWindow(this);
    ui->setupUi(this);
    // Unit1.ui's places, at 96 dpi.
    form96_ = geometry();
    grid96_ = ui->StringGrid1->geometry();
    button96_ = ui->BitBtn1->geometry();
    column96_ = ui->StringGrid1->horizontalHeader()->defaultSectionSize();
    // Before the list's column comes, which the header measures at once; a widget's style is
    // not its children's.
    auto *style = new FormStyle;
    style->setParent(this);
    for (QWidget *control : std::initializer_list<QWidget *>{
             ui->StringGrid1, ui->StringGrid1->horizontalHeader(), ui->BitBtn1})
        control->setStyle(style);
    // Fixed colours come in pairs, so that a theme's colours never meet them: the names black
    // on silver, the button's caption on a fixed light face.
    QPalette names = ui->StringGrid1->palette();
    names.setColor(QPalette::Text, Qt::black);
    names.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
    ui->StringGrid1->setPalette(names);
    QPalette face = ui->BitBtn1->palette();
    face.setColor(QPalette::ButtonText, Qt::black);
    face.setColor(QPalette::Button, QColor(0xF0, 0xF0, 0xF0));
    ui->BitBtn1->setPalette(face);
    ui->StringGrid1->setModel(scripts_);
    ui->BitBtn1->setIcon(CheckGlyph());
    QHeaderView *rows = ui->StringGrid1->verticalHeader();
    rows->setDefaultSectionSize(Scaled(rows->defaultSectionSize()));
    ui->StringGrid1->horizontalHeader()->setFixedHeight(rows->defaultSectionSize());
    // Unit1.ui's size, at 96 dpi, is the smallest at which nothing is cut.
    setMinimumSize(Scaled(width()), Scaled(height()));
    resize(minimumSize());
    setGeometry(QRect(screen()->geometry().center() - rect().center(), size()));
    connect(ui->BitBtn1, &QPushButton::clicked, this,
            [this] { RunHandler([this] { BitBtn1Click(); }); });
    RunHandler([this] { FormCreate(); });
    a11y::PrepareList(ui->StringGrid1);
    connect(ui->StringGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &now, const QModelIndex &before) {
                if (now.data(ScriptList::NameRole) != before.data(ScriptList::NameRole))
                    ShowNotes({});
            });
    WatchFolder();
}

TForm1::~TForm1() = default;

void TForm1::WatchFolder()
{
    // A burst of changes is read every 100 ms while it lasts: a timer started again at each
    // change would wait for the burst's end.
    auto *watch = new QFileSystemWatcher({QStringLiteral(".")}, this);
    reread_.setSingleShot(true);
    reread_.setInterval(100);
    connect(watch, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!reread_.isActive())
            reread_.start();
    });
    connect(&reread_, &QTimer::timeout, this, [this] {
        // While a conversion runs (the button disabled), not before it is over.
        if (!ui->BitBtn1->isEnabled()) {
            reread_.start();
            return;
        }
        try {
            if (ReadFolder())
                tell_.start();
        } catch (const std::exception &) {
            return; // unread, the list stays as it is: F5 or the next conversion says why
        }
    });
    // Told once a burst is over.
    tell_.setSingleShot(true);
    tell_.setInterval(500);
    connect(&tell_, &QTimer::timeout, this, &TForm1::TellList);
}

int TForm1::Scaled(int length) const
{
    // Unit1.ui's lengths are at 96 dpi.
    return int(std::lround(length * screen()->logicalDotsPerInch() / 96));
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Arrange();
}

void TForm1::Arrange()
{
    // The notes and the folder's line go under the button, as wide as the list.
    const int dw = width() - Scaled(form96_.width());
    const int wide = Scaled(grid96_.width()) + dw;
    const int gap = Scaled(4);
    const int notes = NotesHeight(wide);
    const int dh = height() - Scaled(form96_.height()) - notes;
    const int x = Scaled(grid96_.x());
    ui->StringGrid1->setGeometry(x, Scaled(grid96_.y()), wide, Scaled(grid96_.height()) + dh);
    ui->StringGrid1->setColumnWidth(0, Scaled(column96_) + dw);
    const int below = Scaled(button96_.y() + button96_.height()) + dh;
    ui->BitBtn1->setGeometry(x, below - Scaled(button96_.height()), Scaled(button96_.width()) + dw,
                             Scaled(button96_.height()));
    ui->Label1->setGeometry(x, below + gap, wide, notes - gap);
    ui->Label2->setGeometry(x, below + Scaled(6) + notes, wide, Scaled(16));
    // The folder's line, cut in the middle as a long name is, whole in its tool tip.
    const QString line = QStringLiteral("Каталог: ") + folder_;
    ui->Label2->setText(
        ui->Label2->fontMetrics().elidedText(line, Qt::ElideMiddle, ui->Label2->width()));
    ui->Label2->setToolTip(line);
    ui->Label2->setAccessibleName(line);
}

void TForm1::FormCreate()
{
    scripts_->SetNames(rt::ListMatching(".", "*.cgi"));
    std::error_code error;
    folder_ = QString::fromStdString(rt::Visible(std::filesystem::current_path(error).string()));
    ui->StringGrid1->setCurrentIndex(scripts_->index(0, 0));
    ui->StringGrid1->horizontalHeader()->setToolTip(folder_);
    ui->StringGrid1->setAccessibleDescription(folder_);
    Arrange();
}

bool TForm1::ReadFolder()
{
    // A folder that was removed keeps its list: a conversion says that it is gone.
    std::error_code error;
    if (std::filesystem::hard_link_count(".", error) == 0 && !error)
        return false;
    const int row = std::max(0, ui->StringGrid1->currentIndex().row());
    const bool changed = scripts_->SetNames(rt::ListMatching(".", "*.cgi"));
    if (!ui->StringGrid1->currentIndex().isValid())
        ui->StringGrid1->setCurrentIndex(
            scripts_->index(std::min(row, scripts_->rowCount() - 1), 0));
    return changed;
}

void TForm1::TellList()
{
    // Heard wherever the focus is: the list may have changed under a screen reader's user.
    QString text = QStringLiteral("Список обновлён. Сценариев: %1.").arg(scripts_->Names());
    if (scripts_->Names() > 0)
        text += QStringLiteral(" Выбран: %1.")
                    .arg(ui->StringGrid1->currentIndex().data().toString());
    a11y::Announce(this, text);
}

void TForm1::ShowNotes(const QStringList &notes)
{
    ui->Label1->setText(notes.join(QLatin1Char('\n')));
    ui->Label1->setVisible(!notes.isEmpty());
    setMinimumHeight(Scaled(form96_.height()) + NotesHeight(Scaled(grid96_.width())));
    Arrange();
}

int TForm1::NotesHeight(int width) const
{
    return ui->Label1->isHidden() ? 0 : ui->Label1->heightForWidth(width) + Scaled(4);
}

void TForm1::BitBtn1Click()
{
    ShowNotes({});
    if (ui->BitBtn1->text() == kDoneCaption) {
        SetButtonState(Qt::black, kReadyCaption);
        return;
    }
    const std::string name
        = ui->StringGrid1->currentIndex().data(ScriptList::NameRole).toByteArray().toStdString();
    if (name.empty()) {
        ShowMessage(QMessageBox::Warning, QStringLiteral("Внимание!"),
                    QStringLiteral("В каталоге, где установлена данная программа, нет ни одного "
                                   "cgi-файла для преобразования!"));
        // The normal way out: the last window closed ends the event loop with 0.
        close();
        return;
    }
    try {
        ConvertAside(name);
        // Dark enough to read on the light face (4.5:1 and more), as pure red is not.
        if (!closeAfterWork_) {
            // What else keeps the script from running, now that the user looks at it.
            QStringList notes;
            for (const std::string &note : conv::ScriptNotes(name))
                notes << QString::fromStdString(note);
            ShowNotes(notes);
            SetButtonState(QColor(0xC0, 0, 0), kDoneCaption);
        }
    } catch (const rt::EInOutError &e) {
        // A cancel is the user's own choice, no failure; closing the window needs no word on it.
        const bool cancelled = e.ErrorCode() == ECANCELED;
        if (!cancelled || !closeAfterWork_)
            ShowMessage(cancelled ? QMessageBox::Information : QMessageBox::Critical, kProgramName,
                        QString::fromStdString(e.what()));
    }
    if (std::exchange(closeAfterWork_, false))
        close();
}

void TForm1::ConvertAside(const std::string &name)
{
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::exception_ptr failure;
    cancel_ = false;
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            conv::ConvertScript(name, [&](std::uint64_t bytes, std::uint64_t size) {
                total.store(size, std::memory_order_relaxed);
                done.store(bytes, std::memory_order_relaxed);
                return !cancel_;
            });
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    // Not modal: a window that a modal one blocks refuses the desktop's close.
    QProgressDialog progress(QString(), QStringLiteral("Отмена"), 0, 1000, this);
    auto *label = new QLabel(ProgressText(name, 0, 0), &progress);
    label->setTextFormat(Qt::PlainText);
    progress.setLabel(label);
    progress.setWindowTitle(kProgramName);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(500);
    connect(&progress, &QProgressDialog::canceled, this, [this] { cancel_ = true; });
    QTimer tick;
    bool announced = false;
    connect(&tick, &QTimer::timeout, this, [&] {
        // A cancelled dialog has hidden itself; a value now would show it again.
        if (cancel_)
            return;
        const std::uint64_t size = total.load(std::memory_order_relaxed);
        const std::uint64_t bytes = done.load(std::memory_order_relaxed);
        progress.setLabelText(ProgressText(name, bytes, size));
        progress.setValue(size == 0 ? 0 : int(bytes * 1000 / size));
        // All of it read: the conversion ends now whatever the user presses.
        if (size != 0 && bytes == size && progress.findChild<QPushButton *>())
            progress.setCancelButton(nullptr);
        if (progress.isVisible() && !announced) {
            announced = true;
            a11y::Announce(this, progress.labelText());
        }
    });
    QEventLoop loop;
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    // The list or the button, whichever had the focus: the progress window takes it while shown.
    const QPointer<QWidget> focused = focusWidget();
    ui->BitBtn1->setEnabled(false);
    worker->start();
    progress.setValue(0); // the minimum duration counts from here
    tick.start(100);
    loop.exec();
    worker->wait();
    ui->BitBtn1->setEnabled(true);
    if (progress.isVisible()) {
        progress.hide();
        activateWindow();
    }
    if (focused)
        focused->setFocus();
    if (failure)
        std::rethrow_exception(failure);
}

void TForm1::SetButtonState(const QColor &textColor, const QString &caption)
{
    // Qt passes the focus of a disabled widget on for good; the button gets it back.
    const bool focused = ui->BitBtn1->hasFocus();
    ui->BitBtn1->setEnabled(false);
    QPalette palette = ui->BitBtn1->palette();
    palette.setColor(QPalette::ButtonText, textColor);
    ui->BitBtn1->setPalette(palette);
    ui->BitBtn1->setText(caption);
    ui->BitBtn1->setEnabled(true);
    if (focused)
        ui->BitBtn1->setFocus();
    // Heard wherever the focus is: Enter in the list presses the button too. The notes in
    // the same breath: a second announcement right behind would silence the first.
    a11y::Announce(this,
                   !ui->Label1->text().isEmpty()
                       ? caption + QLatin1Char(' ') + ui->Label1->text().replace('\n', ' ')
                       : caption);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The button is disabled while a conversion runs.
    if (ui->BitBtn1->isEnabled())
        return QWidget::closeEvent(event);
    cancel_ = closeAfterWork_ = true;
    event->ignore();
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // Escape presses nothing: the window has no cancel button.
    const int key = event->key();
    if (!ui->BitBtn1->isEnabled()
        || (key != Qt::Key_F5 && key != Qt::Key_Return && key != Qt::Key_Enter))
        return QWidget::keyPressEvent(event);
    if (key != Qt::Key_F5)
        return ui->BitBtn1->click();
    RunHandler([this] {
        ReadFolder();
        TellList();
    });
}
