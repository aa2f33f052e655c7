/*
 * Converts between whole base units and decimal text with integer arithmetic only, so no amount is
 * rounded. format splits an amount by factor and pads the rest to decimals; parse goes the other
 * way by joining the digits around the point into one integer. Both rely on factor being ten to
 * the power of decimals for each valid unit, so the two tables change together. The model part
 * serves the list from availableUnits, one row per unit.
 */
#include "gui/corvaneunits.h"

#include <QStringList>

CorvaneUnits::CorvaneUnits(QObject* parent) : QAbstractListModel(parent), unitlist(availableUnits()) {}

QList<CorvaneUnits::Unit> CorvaneUnits::availableUnits()
{
    return {QRL, mQRL, uQRL};
}

bool CorvaneUnits::valid(int unit)
{
    // A negative number turns into a large unsigned one, -1 into 4294967295, so the single
    // comparison refuses both ends.
    return static_cast<unsigned int>(unit) <= uQRL;
}

QString CorvaneUnits::name(int unit)
{
    switch (unit) {
        case QRL:
            return QStringLiteral("QRL");
        case mQRL:
            return QStringLiteral("mQRL");
        case uQRL:
            return QString::fromUtf8("\xce\xbcQRL");
        default:
            return QStringLiteral("???");
    }
}

QString CorvaneUnits::description(int unit)
{
    switch (unit) {
        case QRL:
            return QStringLiteral("Quillarets");
        case mQRL:
            return QStringLiteral("Milli-Quillarets (1 / 1,000)");
        case uQRL:
            return QStringLiteral("Micro-Quillarets (1 / 1,000,000)");
        default:
            return QStringLiteral("???");
    }
}

qint64 CorvaneUnits::factor(int unit)
{
    switch (unit) {
        case mQRL:
            return 100000;
        case uQRL:
            return 100;
        default:
            return 100000000;
    }
}

int CorvaneUnits::amountDigits(int unit)
{
    // Together with decimals this gives 16 digits in each valid unit (8 + 8, 11 + 5, 14 + 2),
    // within the 18 that parse takes.
    switch (unit) {
        case QRL:
            return 8;
        case mQRL:
            return 11;
        case uQRL:
            return 14;
        default:
            return 0;
    }
}

int CorvaneUnits::decimals(int unit)
{
    switch (unit) {
        case QRL:
            return 8;
        case mQRL:
            return 5;
        case uQRL:
            return 2;
        default:
            return 0;
    }
}

QString CorvaneUnits::format(int unit, qint64 n, bool fPlus)
{
    if (!valid(unit)) return QString();
    const qint64 coin = factor(unit);
    const int num_decimals = decimals(unit);
    // Through the unsigned magnitude: the most negative amount has no positive counterpart.
    const quint64 n_abs = n < 0 ? 0 - static_cast<quint64>(n) : static_cast<quint64>(n);
    const quint64 quotient = n_abs / static_cast<quint64>(coin);
    const quint64 remainder = n_abs % static_cast<quint64>(coin);
    QString quotient_str = QString::number(quotient);
    // The padding keeps the digits in their places: 5 base units in QRL leave the remainder 5,
    // which must read 00000005.
    QString remainder_str = QString::number(remainder).rightJustified(num_decimals, '0');

    // Trailing zeros go, down to two decimals.
    int nTrim = 0;
    for (int i = remainder_str.size() - 1; i >= 2 && remainder_str.at(i) == '0'; --i)
        ++nTrim;
    if (nTrim) remainder_str.chop(nTrim);

    // The sign is put in as text because a quotient of 0 carries none: -50000000 in QRL becomes
    // -0.50.
    if (n < 0)
        quotient_str.insert(0, '-');
    else if (fPlus && n > 0)
        quotient_str.insert(0, '+');
    return quotient_str + QString(".") + remainder_str;
}

QString CorvaneUnits::formatWithUnit(int unit, qint64 amount, bool plussign)
{
    return format(unit, amount, plussign) + QString(" ") + name(unit);
}

bool CorvaneUnits::parse(int unit, const QString& value, qint64* val_out)
{
    if (!valid(unit) || value.isEmpty()) return false;
    // Taken before the local string decimals below hides the method of that name.
    const int num_decimals = decimals(unit);
    QStringList parts = value.split(".");
    if (parts.size() > 2) return false;
    QString whole = parts[0];
    QString decimals;
    if (parts.size() > 1) decimals = parts[1];
    if (decimals.size() > num_decimals) return false;
    // Padding on the right scales the number to base units: 1.5 in mQRL gives 1 and 50000, read as
    // 150000.
    QString str = whole + decimals.leftJustified(num_decimals, '0');
    // More digits would not fit into 63 bits.
    if (str.size() > 18) return false;
    bool ok = false;
    qint64 retvalue = str.toLongLong(&ok);
    if (val_out) *val_out = retvalue;
    return ok;
}

int CorvaneUnits::rowCount(const QModelIndex& /*parent*/) const
{
    return unitlist.size();
}

QVariant CorvaneUnits::data(const QModelIndex& index, int role) const
{
    int row = index.row();
    if (row < 0 || row >= unitlist.size()) return QVariant();
    Unit unit = unitlist.at(row);
    switch (role) {
        case Qt::EditRole:
        case Qt::DisplayRole:
            return QVariant(name(unit));
        case Qt::ToolTipRole:
            return QVariant(description(unit));
        // Gives a chooser the number that the static functions take as their unit.
        case Qt::UserRole:
            return QVariant(static_cast<int>(unit));
    }
    return QVariant();
}
