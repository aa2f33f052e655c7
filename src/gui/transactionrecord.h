// TransactionRecord: one row of the transaction list. A wallet transaction breaks down into one
// or more records (one per received output, one per output paid to others, one for a payment
// to oneself, one for a mixed transaction), each with a status refreshed lazily, on the first
// access after the best height moved.
// Threads: plain values; decomposeTransaction and refreshStatus REQUIRE cs_main and cs_wallet.
#ifndef QUILLARET_GUI_TRANSACTIONRECORD_H
#define QUILLARET_GUI_TRANSACTIONRECORD_H

#include <QList>
#include <cstdint>
#include <string>

#include "util/uint256.h"

class CWallet;
class CWalletTx;

class TransactionStatus
{
public:
    enum Maturity {
        Immature = 0,
        Mature = 1,
        NotSeenByPeers = 2,
        NotAccepted = 3,
    };

    enum State {
        OpenUntilDate = 0,
        OpenForBlocks = 1,
        Offline = 2,
        Unconfirmed = 3,
        Confirmed = 4,
    };

    bool confirmed = false;
    std::string sortKey;
    Maturity maturity = Mature;
    int blocksToMaturity = 0;
    State state = Offline;
    int64_t depth = 0;
    /** OpenUntilDate: the lock time; OpenForBlocks: the blocks still to come. */
    int64_t openValue = 0;
    /** nBestHeight at the last refresh; -1 before the first. */
    int refreshHeight = -1;
};

class TransactionRecord
{
public:
    enum Type {
        Other = 0,
        Mined = 1,
        SentToAddress = 2,
        SentToOther = 3,
        ReceivedWithAddress = 4,
        ReceivedFromOther = 5,
        PaymentToSelf = 6,
    };

    /** Depth from which a final transaction counts as confirmed. */
    static const int ConfirmationsRequired = 6;

    TransactionRecord() : time(0), type(Other), debit(0), credit(0), subIndex(0) {}
    TransactionRecord(const uint256& hashIn, int64_t timeIn)
        : hash(hashIn), time(timeIn), type(Other), debit(0), credit(0), subIndex(0)
    {
    }
    TransactionRecord(const uint256& hashIn, int64_t timeIn, Type typeIn, const std::string& addressIn,
                      int64_t debitIn, int64_t creditIn)
        : hash(hashIn),
          time(timeIn),
          type(typeIn),
          address(addressIn),
          debit(debitIn),
          credit(creditIn),
          subIndex(0)
    {
    }

    /** Whether the wallet transaction gets rows: not a coinbase below depth 2. REQUIRES:
     *  cs_main. */
    static bool showTransaction(const CWalletTx& wtx);
    /** The rows of the wallet transaction (possibly none), with fresh statuses. Throws the
     *  amount range errors of the wallet. REQUIRES: cs_main and cs_wallet. */
    static QList<TransactionRecord> decomposeTransaction(const CWallet* wallet, const CWalletTx& wtx);

    uint256 hash;
    int64_t time;
    Type type;
    std::string address;
    /** Negative or 0. */
    int64_t debit;
    /** 0 or positive. */
    int64_t credit;
    /** Position among the rows of its transaction. */
    int subIndex;
    TransactionStatus status;

    /** The hash text followed by "-" and subIndex in three digits. */
    std::string getTxID() const;
    /** The best height moved since the last refresh. */
    bool statusUpdateNeeded() const;
    /** REQUIRES: cs_main and cs_wallet; wtx is the wallet transaction of hash. */
    void refreshStatus(const CWalletTx& wtx);
};

#endif
