// TransactionDesc: the HTML document of one wallet transaction that the details dialog shows:
// status, date, source and destination, debit and credit lines, fee, net amount, id, the three
// comments and, with "-debug", the raw transaction and its inputs. Every text that came from
// the wallet, the chain or a peer is escaped.
// Threads: GUI thread; takes cs_main, then cs_wallet (through GuiLockGuard), for the whole build.
#ifndef QUILLARET_GUI_TRANSACTIONDESC_H
#define QUILLARET_GUI_TRANSACTIONDESC_H

#include <QObject>
#include <QString>

class CWallet;
class CWalletTx;

class TransactionDesc : public QObject
{
    Q_OBJECT

public:
    /** wtx is the object held in the wallet's map; its cached amounts get filled. Throws the
     *  wallet's amount range errors and, with "-debug", the database's open error. */
    static QString toHtml(CWallet* wallet, CWalletTx& wtx);

private:
    TransactionDesc() {}
    static QString formatTxStatus(const CWalletTx& wtx);
};

#endif
