// The pass-phrase dialog: encrypts the wallet, unlocks it, changes its pass phrase or refuses to
// decrypt it, through the wallet model, and reports the outcome in message boxes. Pass phrases
// leave it only as secure strings holding the text's UTF-8 bytes, so every character counts.
#ifndef QUILLARET_GUI_ASKPASSPHRASEDIALOG_H
#define QUILLARET_GUI_ASKPASSPHRASEDIALOG_H

#include <QDialog>

namespace Ui {
class AskPassphraseDialog;
}
class WalletModel;

class AskPassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        Encrypt = 0,
        Unlock = 1,
        ChangePassphrase = 2,
        Decrypt = 3,
    };

    static const int MAX_PASSPHRASE_SIZE = 1024;

    explicit AskPassphraseDialog(Mode mode, QWidget* parent = nullptr);
    ~AskPassphraseDialog() override;

    void accept() override;
    /** Not owned. */
    void setModel(WalletModel* model);

private:
    Ui::AskPassphraseDialog* ui;
    Mode mode;
    WalletModel* model = nullptr;
    bool fCapsLock = false;

private Q_SLOTS:
    void textChanged();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;
};

#endif
