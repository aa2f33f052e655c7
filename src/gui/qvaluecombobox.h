// A combo box whose "value" property is the item data of the current entry under a role.
// GUI thread only.
#ifndef QUILLARET_GUI_QVALUECOMBOBOX_H
#define QUILLARET_GUI_QVALUECOMBOBOX_H

#include <QComboBox>
#include <QVariant>

class QValueComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit QValueComboBox(QWidget* parent = nullptr);

    /** The current entry's data under the role; invalid when nothing is selected. */
    QVariant value() const;
    /** Selects the first entry carrying the value; none carries it: nothing is selected. */
    void setValue(const QVariant& value);
    void setRole(int role);

Q_SIGNALS:
    void valueChanged();

private Q_SLOTS:
    void handleSelectionChanged(int idx);

private:
    int role = Qt::UserRole;
};

#endif
