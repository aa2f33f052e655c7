// quillaret-qt: the desktop program.
#include "gui/guimain.h"

int main(int argc, char* argv[])
{
    return GuiMain(argc, argv);
}
