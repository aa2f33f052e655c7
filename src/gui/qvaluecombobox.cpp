/*
 * Maps the selection to item data and back through one role, and reports index changes as
 * valueChanged().
 */
#include "gui/qvaluecombobox.h"

QValueComboBox::QValueComboBox(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, &QValueComboBox::handleSelectionChanged);
}

QVariant QValueComboBox::value() const
{
    return itemData(currentIndex(), role);
}

void QValueComboBox::setValue(const QVariant& value)
{
    setCurrentIndex(findData(value, role));
}

void QValueComboBox::setRole(int role_)
{
    // Set it before setValue(): an entry already selected is not looked up again.
    role = role_;
}

void QValueComboBox::handleSelectionChanged(int /*idx*/)
{
    Q_EMIT valueChanged();
}
