// quillaret-qt: the desktop program.
#include "gui/guimain.h"
#include "node/shutdown.h"

int main(int argc, char* argv[])
{
    // An exception nothing catches still leaves its reason in the log and on the console.
    InstallTerminateHandler();
    return GuiMain(argc, argv);
}
