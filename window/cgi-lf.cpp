// The program: the application, its icon and desktop entry, the main window, the event loop.
#include "Unit1.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

// The XPM is C: compiled in, it makes the icon without a file read, whose format probe would
// load every image format plugin there is.
#include "cgi-lf.xpm"

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QPixmap(cgi_lf_xpm)));
    QGuiApplication::setDesktopFileName(kProgramName);
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
