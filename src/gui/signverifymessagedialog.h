// SignVerifyMessageDialog: signs a text with the key of one of the wallet's own addresses (a
// compact recoverable signature shown as base64) and checks such signatures against an address.
// The digest is the one of the message commands, so signatures pass between the two. Reports in
// a coloured status line per tab. GUI thread only.
#ifndef QUILLARET_GUI_SIGNVERIFYMESSAGEDIALOG_H
#define QUILLARET_GUI_SIGNVERIFYMESSAGEDIALOG_H

#include <QDialog>

class WalletModel;

namespace Ui {
class SignVerifyMessageDialogForm;
}

class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignVerifyMessageDialog(QWidget* parent = nullptr);
    ~SignVerifyMessageDialog() override;

    void setModel(WalletModel* model);
    void setSignAddress(const QString& address);
    void setVerifyAddress(const QString& address);
    void showSignTab(bool fShow);
    void showVerifyTab(bool fShow);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    Ui::SignVerifyMessageDialogForm* ui;
    WalletModel* model = nullptr;

private Q_SLOTS:
    void on_addressBookButton_SM_clicked();
    void on_pasteButton_SM_clicked();
    void on_signMessageButton_SM_clicked();
    void on_copySignatureButton_SM_clicked();
    void on_clearButton_SM_clicked();
    void on_addressBookButton_VM_clicked();
    void on_verifyMessageButton_VM_clicked();
    void on_clearButton_VM_clicked();
};

#endif
