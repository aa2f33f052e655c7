#include "gui/corvanegui.h"

#include "gui/guiutil.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QVBoxLayout>

CorvaneGUI::CorvaneGUI(QWidget* parent) : QMainWindow(parent)
{
    resize(850, 550);
    setWindowTitle(tr("Quillaret") + " - " + tr("Wallet"));
    setWindowIcon(QIcon(":icons/corvane"));
    QWidget* central = new QWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(central);
    labelStatus = new QLabel(central);
    labelStatus->setTextFormat(Qt::PlainText);
    labelStatus->setAlignment(Qt::AlignCenter);
    layout->addWidget(labelStatus);
    setCentralWidget(central);
}

void CorvaneGUI::setClientModel(ClientModel* clientModel_)
{
    clientModel = clientModel_;
}

void CorvaneGUI::setWalletModel(WalletModel* walletModel_)
{
    walletModel = walletModel_;
}

void CorvaneGUI::error(const QString& title, const QString& message, bool modal)
{
    if (modal) {
        GUIUtil::showCriticalPlainText(this, title, message);
    } else {
        // Plain text: a message may carry text from a peer (an alert).
        labelStatus->setText(title + ": " + message);
    }
}

void CorvaneGUI::askFee(qint64 nFeeRequired, bool* payFee)
{
    QString strMessage = tr("This transaction is over the size limit.  You can still send it for a fee of "
                            "%1, which goes to the "
                            "nodes that process your transaction and helps to support the network.  Do you "
                            "want to pay the fee?")
                             .arg(QString::number(nFeeRequired / 100000000.0, 'f', 8) + " QRL");
    QMessageBox::StandardButton retval =
        QMessageBox::question(this, tr("Confirm transaction fee"), strMessage,
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    *payFee = (retval == QMessageBox::Yes);
}

void CorvaneGUI::handleURI(QString strURI)
{
    labelStatus->setText(tr("Payment request: %1").arg(strURI));
}
