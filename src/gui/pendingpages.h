// Stand-ins for the pages the main window shows whose own classes are not in this tree yet: the
// send page, the address books, the sign/verify window, the transaction history and the mining
// page. Each has the interface the window uses and shows only its title.
#ifndef QUILLARET_GUI_PENDINGPAGES_H
#define QUILLARET_GUI_PENDINGPAGES_H

#include <QDialog>
#include <QModelIndex>
#include <QString>
#include <QWidget>

class AddressTableModel;
class ClientModel;
class OptionsModel;
class WalletModel;

class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Tab {
        SendingAddressesTab = 0,
        ReceivingAddressesTab = 1,
    };
    enum Mode {
        PickMode = 0,
        EditMode = 1,
    };
    AddressBookPage(Mode mode, Tab tab, QWidget* parent = nullptr);
    void setModel(AddressTableModel* model) { this->model = model; }
    void setOptionsModel(OptionsModel* optionsModel) { this->optionsModel = optionsModel; }

public Q_SLOTS:
    void exportClicked() {}

Q_SIGNALS:
    void signMessage(QString addr);
    void verifyMessage(QString addr);

private:
    AddressTableModel* model = nullptr;
    OptionsModel* optionsModel = nullptr;
};

class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(QWidget* parent = nullptr);
    void setModel(WalletModel* model) { this->model = model; }
    /** Takes a "quillaret:" URI it can parse. */
    bool handlePaymentURI(const QString& uri);

private:
    WalletModel* model = nullptr;
};

class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignVerifyMessageDialog(QWidget* parent = nullptr);
    void setModel(WalletModel* model) { this->model = model; }
    void setSignAddress(const QString& address) { strSignAddress = address; }
    void setVerifyAddress(const QString& address) { strVerifyAddress = address; }
    void showSignTab(bool fShow);
    void showVerifyTab(bool fShow);
    int currentTab() const { return nTab; }

private:
    WalletModel* model = nullptr;
    QString strSignAddress;
    QString strVerifyAddress;
    int nTab = 0;
};

class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(QWidget* parent = nullptr);
    void setModel(WalletModel* model) { this->model = model; }

public Q_SLOTS:
    void exportClicked() {}
    void showDetails() {}
    void focusTransaction(const QModelIndex& /*index*/) {}

Q_SIGNALS:
    void doubleClicked(const QModelIndex& index);

private:
    WalletModel* model = nullptr;
};

class MiningPage : public QWidget
{
    Q_OBJECT

public:
    explicit MiningPage(QWidget* parent = nullptr);
    void setModel(ClientModel* model) { this->model = model; }

private:
    ClientModel* model = nullptr;
};

#endif
