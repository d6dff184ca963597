// The program: the application object, the main window, the message loop.
#include "Unit1.h"

int main(int argc, char **argv)
{
    forms::TApplication application(argc, argv);
    forms::Application->Initialize();
    forms::Application->CreateForm(Form1);
    return forms::Application->Run();
}
