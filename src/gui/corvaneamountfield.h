// An amount editor with a unit chooser; its "value" property is the amount in base units.
// Commas typed into it become decimal points. GUI thread only.
#ifndef QUILLARET_GUI_CORVANEAMOUNTFIELD_H
#define QUILLARET_GUI_CORVANEAMOUNTFIELD_H

#include <QWidget>

class QDoubleSpinBox;
class QValueComboBox;

class CorvaneAmountField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qint64 value READ value WRITE setValue NOTIFY textChanged USER true)

public:
    explicit CorvaneAmountField(QWidget* parent = nullptr);

    /** The text parsed in the current unit; 0 when it does not parse (*valid says which). */
    qint64 value(bool* valid = nullptr) const;
    void setValue(qint64 value);
    /** Selects the unit by its number; the amount is carried over. */
    void setDisplayUnit(int unit);
    /** Red when false. */
    void setValidStyle(bool valid);
    /** Refuses 0 and what does not parse; shows the result. */
    bool validate();
    void clear();
    /** The box's text; null when empty. */
    QString text() const;
    /** Empty clears the box; other texts are read as a number. */
    void setText(const QString& text);
    /** Puts the amount box after prev in the tab order; returns the amount box. */
    QWidget* setupTabChain(QWidget* prev);

Q_SIGNALS:
    void textChanged();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private Q_SLOTS:
    void unitChanged(int idx);

private:
    QDoubleSpinBox* amount;
    QValueComboBox* unit;
    int currentUnit = -1;
};

#endif
