// quillaret-qt: the desktop program.
#include <QApplication>

#include "gui/corvanegui.h"

int main(int argc, char* argv[])
{
    Q_INIT_RESOURCE(quillaret);
    QApplication app(argc, argv);
    CorvaneGUI window;
    window.show();
    return app.exec();
}
