/*
 * Each mapping is passed to the base class, then the widget's change signal is tied to
 * viewModified.
 */
#include "gui/monitoreddatamapper.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QWidget>

MonitoredDataMapper::MonitoredDataMapper(QObject* parent) : QDataWidgetMapper(parent) {}

// The base function is not virtual; a call through a QDataWidgetMapper pointer would map the
// widget without watching it.
void MonitoredDataMapper::addMapping(QWidget* widget, int section)
{
    QDataWidgetMapper::addMapping(widget, section);
    addChangeMonitor(widget);
}

void MonitoredDataMapper::addMapping(QWidget* widget, int section, const QByteArray& propertyName)
{
    QDataWidgetMapper::addMapping(widget, section, propertyName);
    addChangeMonitor(widget);
}

void MonitoredDataMapper::addChangeMonitor(QWidget* widget)
{
    // The user property's notify signal, also when the mapping names another property.
    QMetaProperty prop = widget->metaObject()->userProperty();
    if (!prop.hasNotifySignal()) return;
    const QMetaMethod signal = prop.notifySignal();
    // viewModified takes no arguments, so the notify signal's value is dropped.
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSignal("viewModified()"));
    connect(widget, signal, this, slot);
}
