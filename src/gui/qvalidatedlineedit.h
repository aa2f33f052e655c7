// A line edit that its owner can mark invalid (a red background); typing, focusing or clearing
// it makes it valid again. GUI thread only.
#ifndef QUILLARET_GUI_QVALIDATEDLINEEDIT_H
#define QUILLARET_GUI_QVALIDATEDLINEEDIT_H

#include <QLineEdit>

/** The style of a field whose input is refused. */
#define STYLE_INVALID "background:#FF8080"

class QValidatedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QValidatedLineEdit(QWidget* parent = nullptr);
    void clear();

protected:
    void focusInEvent(QFocusEvent* evt) override;

public Q_SLOTS:
    void setValid(bool valid);

private Q_SLOTS:
    void markValid();

private:
    bool valid = true;
};

#endif
