// The desktop's display units (QRL, mQRL, uQRL): the one place where amounts in base units
// become text and back, and a small list model of the units for the unit choosers.
// The static operations are pure and safe from any thread; the model lives in the GUI thread.
#ifndef QUILLARET_GUI_CORVANEUNITS_H
#define QUILLARET_GUI_CORVANEUNITS_H

#include <QAbstractListModel>
#include <QList>
#include <QString>

class CorvaneUnits : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit CorvaneUnits(QObject* parent);

    enum Unit {
        QRL = 0,
        mQRL = 1,
        uQRL = 2,
    };

    static QList<Unit> availableUnits();
    /** True for 0, 1 and 2 only. */
    static bool valid(int unit);
    /** "QRL", "mQRL", "μQRL"; "???" for anything else. */
    static QString name(int unit);
    static QString description(int unit);
    /** Base units per unit; 100000000 for an invalid unit. */
    static qint64 factor(int unit);
    /** Digits allowed before the decimal point in an input field; 0 for an invalid unit. */
    static int amountDigits(int unit);
    static int decimals(int unit);
    /** The amount with "." as the point, no grouping, trailing zeros cut down to two decimals;
     *  "-" for a negative amount, "+" for a positive one when fPlus. Null for an invalid unit. */
    static QString format(int unit, qint64 amount, bool fPlus = false);
    /** format, a blank and the unit's name. */
    static QString formatWithUnit(int unit, qint64 amount, bool fPlus = false);
    /** Reads a decimal amount in the unit; at most the unit's decimals and 18 digits in all.
     *  *val_out (when given) receives the amount, 0 when it did not read. */
    static bool parse(int unit, const QString& value, qint64* val_out);

    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<Unit> unitlist;
};

#endif
