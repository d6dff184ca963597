// bare-window: the yardstick of the start-up benchmark, a plain Qt window with one button of
// the main window's size and place, and nothing else.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(254, 249);
    QPushButton button(QStringLiteral("Button"), &window);
    button.setGeometry(12, 192, 217, 25);
    window.show();
    return QApplication::exec();
}
