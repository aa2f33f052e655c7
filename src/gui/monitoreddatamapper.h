// A data-widget mapper that reports every user edit of a mapped widget through viewModified(),
// by watching the notify signal of the widget's user property. GUI thread only.
#ifndef QUILLARET_GUI_MONITOREDDATAMAPPER_H
#define QUILLARET_GUI_MONITOREDDATAMAPPER_H

#include <QDataWidgetMapper>

class MonitoredDataMapper : public QDataWidgetMapper
{
    Q_OBJECT

public:
    explicit MonitoredDataMapper(QObject* parent = nullptr);

    void addMapping(QWidget* widget, int section);
    void addMapping(QWidget* widget, int section, const QByteArray& propertyName);

private:
    void addChangeMonitor(QWidget* widget);

Q_SIGNALS:
    void viewModified();
};

#endif
