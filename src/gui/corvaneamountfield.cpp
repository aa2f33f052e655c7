/*
 * Edits an amount in a spin box and hands it out as a whole number of base units, with
 * CorvaneUnits parsing and formatting the text in currentUnit. Reading goes from text() to
 * value(), writing from setValue() to setText(). A new choice in the unit box runs unitChanged(),
 * which reads the amount in the old unit, switches, and writes it back in the new one.
 */
#include "gui/corvaneamountfield.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <cmath>

#include "gui/corvaneunits.h"
#include "gui/qvalidatedlineedit.h"
#include "gui/qvaluecombobox.h"

CorvaneAmountField::CorvaneAmountField(QWidget* parent) : QWidget(parent), amount(nullptr)
{
    amount = new QDoubleSpinBox(this);
    // The point is always "." whatever the user's locale.
    amount->setLocale(QLocale::c());
    amount->setDecimals(8);
    amount->installEventFilter(this);
    amount->setMaximumWidth(170);
    amount->setSingleStep(0.001);

    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->addWidget(amount);
    unit = new QValueComboBox(this);
    unit->setModel(new CorvaneUnits(this));
    layout->addWidget(unit);
    layout->addStretch(1);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);

    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(amount);

    connect(amount, &QDoubleSpinBox::textChanged, this, &CorvaneAmountField::textChanged);
    connect(unit, &QComboBox::currentIndexChanged, this, &CorvaneAmountField::unitChanged);

    // The model was set before the connection existed, so the first unit's tooltip, decimals and
    // maximum have to be applied by hand.
    unitChanged(unit->currentIndex());
}

void CorvaneAmountField::setText(const QString& text)
{
    // A text that is not a number converts to 0 rather than clearing the box.
    if (text.isEmpty())
        amount->clear();
    else
        amount->setValue(text.toDouble());
}

void CorvaneAmountField::clear()
{
    amount->clear();
    unit->setCurrentIndex(0);
}

bool CorvaneAmountField::validate()
{
    bool valid = true;
    if (amount->value() == 0.0) valid = false;
    if (valid && !CorvaneUnits::parse(currentUnit, text(), nullptr)) valid = false;
    setValidStyle(valid);
    return valid;
}

void CorvaneAmountField::setValidStyle(bool valid)
{
    amount->setStyleSheet(valid ? "" : STYLE_INVALID);
}

QString CorvaneAmountField::text() const
{
    if (amount->text().isEmpty()) return QString();
    return amount->text();
}

bool CorvaneAmountField::eventFilter(QObject* object, QEvent* event)
{
    // Entering the box takes the red style off until the next validate().
    if (event->type() == QEvent::FocusIn) {
        setValidStyle(true);
    } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        QKeyEvent* keyEvent = static_cast<QKeyEvent*>(event);
        if (keyEvent->key() == Qt::Key_Comma) {
            // Either separator may be typed; the box only knows the point.
            QKeyEvent periodKeyEvent(event->type(), Qt::Key_Period, keyEvent->modifiers(), ".",
                                     keyEvent->isAutoRepeat(), keyEvent->count());
            // The replacement carries Key_Period, so it passes this filter without being caught
            // again, and returning true swallows the comma.
            QApplication::sendEvent(object, &periodKeyEvent);
            return true;
        }
    }
    return QWidget::eventFilter(object, event);
}

QWidget* CorvaneAmountField::setupTabChain(QWidget* prev)
{
    QWidget::setTabOrder(prev, amount);
    return amount;
}

qint64 CorvaneAmountField::value(bool* valid_out) const
{
    qint64 val_out = 0;
    bool valid = CorvaneUnits::parse(currentUnit, text(), &val_out);
    if (valid_out) *valid_out = valid;
    return valid ? val_out : 0;
}

void CorvaneAmountField::setValue(qint64 value)
{
    setText(CorvaneUnits::format(currentUnit, value));
}

void CorvaneAmountField::unitChanged(int idx)
{
    unit->setToolTip(unit->itemData(idx, Qt::ToolTipRole).toString());
    int newUnit = unit->itemData(idx, Qt::UserRole).toInt();

    bool valid = false;
    // Must be read before currentUnit changes, or the old text would be parsed in the new unit.
    qint64 currentValue = value(&valid);

    currentUnit = newUnit;
    amount->setDecimals(CorvaneUnits::decimals(currentUnit));
    // The decimals are set first because this limit uses them: 8 digits and 8 decimals give 10^8 -
    // 10^-8, or 99999999.99999999.
    amount->setMaximum(std::pow(10.0, CorvaneUnits::amountDigits(currentUnit)) -
                       std::pow(10.0, -amount->decimals()));

    if (valid)
        setValue(currentValue);
    else
        amount->clear();
    setValidStyle(true);
}

void CorvaneAmountField::setDisplayUnit(int newUnit)
{
    unit->setValue(newUnit);
}
