/*
 * Takes the description text from the model once, in the constructor, so later changes to the row
 * do not show; an invalid index gives an empty pane.
 */
#include "gui/transactiondescdialog.h"

#include <QModelIndex>

#include "gui/transactiontablemodel.h"
#include "ui_transactiondescdialog.h"

TransactionDescDialog::TransactionDescDialog(const QModelIndex& idx, QWidget* parent)
    : QDialog(parent), ui(new Ui::TransactionDescDialogForm)
{
    ui->setupUi(this);
    ui->detailText->setHtml(idx.data(TransactionTableModel::LongDescriptionRole).toString());
}

TransactionDescDialog::~TransactionDescDialog()
{
    delete ui;
}

QString TransactionDescDialog::detailHtml() const
{
    // Qt writes the document out anew, so the markup differs from what setHtml received.
    return ui->detailText->toHtml();
}
