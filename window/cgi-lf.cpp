// The program: the application, its icon and desktop entry, the main window, the event loop.
#include "Unit1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/cgi-lf.xpm")));
    QGuiApplication::setDesktopFileName(kProgramName);
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
