// TransactionDescDialog: the details of one transaction (the table model's long description) in
// a read-only pane. Lives for one modal run. GUI thread only.
#ifndef QUILLARET_GUI_TRANSACTIONDESCDIALOG_H
#define QUILLARET_GUI_TRANSACTIONDESCDIALOG_H

#include <QDialog>

class QModelIndex;

namespace Ui {
class TransactionDescDialogForm;
}

class TransactionDescDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TransactionDescDialog(const QModelIndex& idx, QWidget* parent = nullptr);
    ~TransactionDescDialog() override;

    /** The details as shown (tests). */
    QString detailHtml() const;

private:
    Ui::TransactionDescDialogForm* ui;
};

#endif
