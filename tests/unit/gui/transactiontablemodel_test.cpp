// The transaction list over the fixture chain: the rows of every kind of wallet transaction with
// their status texts, icons, colours, amounts and tool tips; the rows the wallet's notifications
// add and remove when new blocks arrive (checked against a fresh fill); the filter proxy; and the
// details document, whose texts from the wallet and the chain are escaped.
#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QSignalSpy>

#include "gui/guiutil.h"
#include "gui/transactiondesc.h"
#include "gui/transactionfilterproxy.h"
#include "gui/transactionrecord.h"
#include "gui_test_util.h"
#include "gui_wallet_env.h"
#include "util/debuglog.h"

namespace {

const qint64 COIN = 100000000;

/** A script that pays nobody in particular: no single destination. */
CScript AnyoneScript()
{
    return CScript() << OP_1;
}

/** A bare 1-of-1 multisignature output of the key: owned, but no single destination. */
CScript BareMultisig(const CKey& key)
{
    return CScript() << OP_1 << key.GetPubKey().Raw() << OP_1 << OP_CHECKMULTISIG;
}

/** Pay to the key's hash. */
CScript GetScriptForKey(const CKey& key)
{
    CScript script;
    script.AssignDestination(CAnyDestination(key.GetPubKey().GetKeyID()));
    return script;
}

}  // namespace

class GuiTransactionTableTest : public GuiWalletTest
{
protected:
    TransactionTableModel* table = nullptr;

    TransactionTableModel* MakeTable()
    {
        table = MakeModel()->getTransactionTableModel();
        return table;
    }
    /** The row whose transaction id (hash and sub-index) starts with strPrefix; -1 when none. */
    int Row(const std::string& strPrefix)
    {
        for (int i = 0; i < table->rowCount(); i++)
            if (table->index(i, 0)
                    .data(TransactionTableModel::TxIDRole)
                    .toString()
                    .startsWith(QString::fromStdString(strPrefix)))
                return i;
        return -1;
    }
    QVariant Data(int row, int column, int role) { return table->index(row, column).data(role); }
    QString Text(int row, int column, int role = Qt::DisplayRole)
    {
        return Data(row, column, role).toString();
    }
    QString IconOf(int row)
    {
        const TransactionRecord* rec =
            static_cast<const TransactionRecord*>(table->index(row, 0).internalPointer());
        return TransactionTableModel::statusIconName(rec);
    }
    QColor Colour(int row, int column, int role = Qt::ForegroundRole)
    {
        const QVariant v = Data(row, column, role);
        return v.canConvert<QColor>() ? v.value<QColor>() : QColor();
    }
    /** Adds a transaction of the test's own to the wallet, as if a peer had sent it. */
    uint256 AddWalletTx(const std::vector<COutPoint>& vPrevouts, const std::vector<CTxOut>& vOutputs,
                        uint32_t nLockTime = 0, uint32_t nSequence = 0xFFFFFFFF,
                        const std::map<std::string, std::string>& mapValues = {},
                        const std::string& strComment = "")
    {
        CTransaction tx;
        for (const COutPoint& prevout : vPrevouts) {
            CTxIn txin;
            txin.prevout = prevout;
            txin.nSequence = nSequence;
            tx.vin.push_back(txin);
        }
        tx.vout = vOutputs;
        tx.nLockTime = nLockTime;
        tx.strTxComment = strComment;
        CWalletTx wtx(pwallet.get(), tx);
        wtx.mapTxValues = mapValues;
        EXPECT_TRUE(pwallet->AddToWallet(wtx));
        return tx.GetHash();
    }
    static COutPoint ForeignPrevout(uint64_t n) { return COutPoint(uint256(n), 0); }
};

TEST_F(GuiTransactionTableTest, MinedAndSelfPaymentRowsOfTheFullWallet)
{
    TakeMainUpTo(64);
    MakeTable();
    ASSERT_EQ(table->rowCount(), 87);
    EXPECT_EQ(table->columnCount(), 5);

    // An immature coinbase at depth 30, 20 blocks from maturity.
    const int nImmature = Row("01857c8a6db6");
    ASSERT_GE(nImmature, 0);
    EXPECT_EQ(Text(nImmature, TransactionTableModel::Status, Qt::ToolTipRole),
              "Confirmed (30 confirmations)\nMined balance will be available when it matures in 20 more "
              "block(s)\nMined");
    EXPECT_EQ(IconOf(nImmature), ":/icons/transaction_3");
    EXPECT_EQ(Text(nImmature, TransactionTableModel::Type), "Mined");
    EXPECT_EQ(Text(nImmature, TransactionTableModel::Address), "(n/a)");
    EXPECT_EQ(Text(nImmature, TransactionTableModel::Amount), "[5000.00]");  // confirmed, but immature
    EXPECT_EQ(Text(nImmature, 0, TransactionTableModel::FormattedAmountRole), "5000.00");
    EXPECT_FALSE(Data(nImmature, 0, TransactionTableModel::ConfirmedRole).toBool());
    EXPECT_FALSE(Colour(nImmature, TransactionTableModel::Amount).isValid());  // not grey
    EXPECT_EQ(Colour(nImmature, TransactionTableModel::Address), QColor(140, 140, 140));
    EXPECT_EQ(Data(nImmature, 0, TransactionTableModel::TypeRole).toInt(), TransactionRecord::Mined);
    EXPECT_EQ(Data(nImmature, 0, TransactionTableModel::AmountRole).toLongLong(), 5000 * COIN);

    // A mature one, and a coinbase with two outputs: two rows, -000 and -001.
    const int nMature = Row("05ffd31e8a99");
    EXPECT_EQ(Text(nMature, TransactionTableModel::Status, Qt::ToolTipRole),
              "Confirmed (62 confirmations)\nMined");
    EXPECT_EQ(IconOf(nMature), ":/icons/transaction_confirmed");
    EXPECT_EQ(Text(nMature, TransactionTableModel::Amount), "5000.00");
    EXPECT_TRUE(Data(nMature, 0, TransactionTableModel::ConfirmedRole).toBool());
    const int nTwo = Row("45e1917d1900");
    EXPECT_TRUE(Text(nTwo, 0, TransactionTableModel::TxIDRole).endsWith("-000"));
    EXPECT_TRUE(Text(nTwo + 1, 0, TransactionTableModel::TxIDRole).endsWith("-001"));
    EXPECT_EQ(Data(nTwo, 0, TransactionTableModel::AmountRole).toLongLong() +
                  Data(nTwo + 1, 0, TransactionTableModel::AmountRole).toLongLong(),
              5000 * COIN);

    // A payment to oneself in the tip block: minus the fee, red, one confirmation.
    const int nSelf = Row("163fd9cc82ba");
    EXPECT_EQ(Text(nSelf, TransactionTableModel::Status, Qt::ToolTipRole),
              "Unconfirmed (1 of 6 confirmations)\nPayment to yourself");
    EXPECT_EQ(IconOf(nSelf), ":/icons/transaction_1");
    EXPECT_EQ(Text(nSelf, TransactionTableModel::Amount), "-0.01");
    EXPECT_EQ(Colour(nSelf, TransactionTableModel::Amount), QColor(255, 0, 0));
    EXPECT_EQ(Colour(nSelf, TransactionTableModel::Address), QColor(140, 140, 140));
    EXPECT_EQ(Text(nSelf, TransactionTableModel::Status, Qt::EditRole).left(13), "0000000064-0-");

    // The header: no title but a tool tip for the status column; nothing vertical.
    EXPECT_EQ(table->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "");
    EXPECT_EQ(table->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(),
              "Transaction status. Hover over this field to show number of confirmations.");
    EXPECT_EQ(table->headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), "Amount");
    EXPECT_EQ(table->headerData(4, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
              static_cast<int>(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_FALSE(table->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(table->index(87, 0).isValid());
}

TEST_F(GuiTransactionTableTest, SentAndMixedRowsOfTheMinersWallet)
{
    UseWalletWithKeys({"miner"});
    TakeMainUpTo(64);
    MakeTable();

    // Two payments to others: the first row made carries the fee of 0.01.
    const int nFirst = Row("256005677f7e");
    ASSERT_GE(nFirst, 0);
    const std::string strAlice = AddressOf("alice");
    EXPECT_EQ(Data(nFirst, 0, TransactionTableModel::AmountRole).toLongLong(), -100001000000LL);
    EXPECT_EQ(Data(nFirst + 1, 0, TransactionTableModel::AmountRole).toLongLong(), -399999000000LL);
    EXPECT_EQ(Data(nFirst, 0, TransactionTableModel::TypeRole).toInt(), TransactionRecord::SentToAddress);
    EXPECT_EQ(Text(nFirst, 0, TransactionTableModel::AddressRole).toStdString(), strAlice);
    EXPECT_EQ(Text(nFirst, TransactionTableModel::Type), "Sent to");
    EXPECT_EQ(Text(nFirst, TransactionTableModel::Address).toStdString(), "(" + strAlice + ")");
    EXPECT_EQ(Colour(nFirst, TransactionTableModel::Address), QColor(140, 140, 140));

    // Labelled: the label alone, in the ordinary colour; the tool tip adds the address.
    {
        LOCK(pwallet->cs_wallet);
        pwallet->SetAddressBookEntry(CAddressCodec(strAlice).ToDestination(), "Alice");
    }
    ProcessEvents();
    EXPECT_EQ(Text(nFirst, TransactionTableModel::Address), "Alice ");
    EXPECT_FALSE(Colour(nFirst, TransactionTableModel::Address).isValid());
    EXPECT_EQ(Text(nFirst, 0, TransactionTableModel::LabelRole), "Alice");
    EXPECT_EQ(Text(nFirst, TransactionTableModel::Status, Qt::ToolTipRole).toStdString(),
              "Confirmed (34 confirmations)\nSent to Alice (" + strAlice + ")");

    // Own coins spent together with others': one row of the net amount, no type text.
    const int nOther = Row("3125396c96bb");
    EXPECT_EQ(Data(nOther, 0, TransactionTableModel::TypeRole).toInt(), TransactionRecord::Other);
    EXPECT_EQ(Data(nOther, 0, TransactionTableModel::AmountRole).toLongLong(), -490000000000LL);
    EXPECT_EQ(Text(nOther, TransactionTableModel::Type), "");
    EXPECT_EQ(Text(nOther, TransactionTableModel::Address), "(n/a)");
    EXPECT_FALSE(Colour(nOther, TransactionTableModel::Address).isValid());
}

TEST_F(GuiTransactionTableTest, UnconfirmedOpenOfflineAndOtherDestinationRows)
{
    TakeMainUpTo(64);
    const CTransaction& txCoinbase1 = vMain[0].vtx[0];
    // Paid to no single destination from an own coin, with the "to" note.
    const uint256 hashToOther = AddWalletTx({COutPoint(txCoinbase1.GetHash(), 0)},
                                            {CTxOut(txCoinbase1.vout[0].nValue - COIN, AnyoneScript())}, 0,
                                            0xFFFFFFFF, {{"to", "a <pool>"}});
    // Received on an own bare multisignature from a foreign coin, with the "from" note.
    const uint256 hashFromOther =
        AddWalletTx({ForeignPrevout(1)}, {CTxOut(3 * COIN, BareMultisig(mapKeys["alice"]))}, 0, 0xFFFFFFFF,
                    {{"from", "a friend"}});
    const CScript scriptBob = GetScriptForKey(mapKeys["bob"]);
    const uint256 hashOpenBlocks = AddWalletTx({ForeignPrevout(2)}, {CTxOut(COIN, scriptBob)}, 5000, 0);
    const uint256 hashOpenDate = AddWalletTx({ForeignPrevout(3)}, {CTxOut(COIN, scriptBob)}, 1800000000, 0);
    const uint256 hashFinal =
        AddWalletTx({ForeignPrevout(4)}, {CTxOut(COIN, scriptBob)}, 1800000000, 0xFFFFFFFF);
    MakeTable();

    int n = Row(hashToOther.ToString());
    EXPECT_EQ(Data(n, 0, TransactionTableModel::TypeRole).toInt(), TransactionRecord::SentToOther);
    EXPECT_EQ(Text(n, TransactionTableModel::Address), "a <pool>");
    // The one row carries the fee (the coin it left over) on top of what it paid.
    EXPECT_EQ(Data(n, 0, TransactionTableModel::AmountRole).toLongLong(), -txCoinbase1.vout[0].nValue);
    EXPECT_EQ(IconOf(n), ":/icons/transaction_0");  // our own, so trusted while unconfirmed
    EXPECT_EQ(Text(n, TransactionTableModel::Status, Qt::EditRole), "2147483647-0-1700010000-000");

    n = Row(hashFromOther.ToString());
    EXPECT_EQ(Data(n, 0, TransactionTableModel::TypeRole).toInt(), TransactionRecord::ReceivedFromOther);
    EXPECT_EQ(Text(n, TransactionTableModel::Address), "a friend");
    EXPECT_EQ(Text(n, TransactionTableModel::Type), "Received from");
    // Not ours and unconfirmed: every cell grey, the amount in brackets.
    for (int nColumn = 0; nColumn < 5; nColumn++)
        EXPECT_EQ(Colour(n, nColumn), QColor(128, 128, 128)) << nColumn;
    EXPECT_EQ(Text(n, TransactionTableModel::Amount), "[3.00]");
    EXPECT_EQ(Text(n, 0, TransactionTableModel::FormattedAmountRole), "3.00");
    EXPECT_EQ(Text(n, TransactionTableModel::Status, Qt::ToolTipRole),
              "Unconfirmed (0 of 6 confirmations)\nReceived from a friend");

    n = Row(hashOpenBlocks.ToString());
    EXPECT_EQ(Data(n, 0, TransactionTableModel::TypeRole).toInt(), TransactionRecord::ReceivedWithAddress);
    EXPECT_TRUE(
        Text(n, TransactionTableModel::Status, Qt::ToolTipRole).startsWith("Open for 4936 block(s)\n"));
    EXPECT_EQ(Colour(n, TransactionTableModel::Status, Qt::DecorationRole), QColor(64, 64, 255));
    n = Row(hashOpenDate.ToString());
    EXPECT_TRUE(Text(n, TransactionTableModel::Status, Qt::ToolTipRole)
                    .startsWith("Open until " + GUIUtil::dateTimeStr(1800000000) + "\n"));
    EXPECT_EQ(Colour(n, TransactionTableModel::Status, Qt::DecorationRole), QColor(64, 64, 255));
    n = Row(hashFinal.ToString());
    EXPECT_TRUE(Text(n, TransactionTableModel::Status, Qt::ToolTipRole).startsWith("Unconfirmed (0 of 6"));

    // Our own payment that no peer asked for in ten minutes is offline, once the status is
    // computed again.
    CWalletTx wtxSent;
    ASSERT_EQ(pwallet->SendMoney(ForeignScript(), COIN, wtxSent, false, "offline"), "");
    ProcessEvents();
    SetMockUnixTime(1700010000 + 600);
    MakeTable();
    n = Row(wtxSent.GetHash().ToString());
    ASSERT_GE(n, 0);
    EXPECT_TRUE(
        Text(n, TransactionTableModel::Status, Qt::ToolTipRole).startsWith("Offline (0 confirmations)\n"));
    EXPECT_EQ(Colour(n, TransactionTableModel::Status, Qt::DecorationRole), QColor(192, 192, 192));
}

TEST_F(GuiTransactionTableTest, NewBlocksChangeTheRowsAsAFreshFillWould)
{
    TakeMainUpTo(62);
    MakeTable();
    const int nBefore = table->rowCount();
    QSignalSpy spyInserted(table, &QAbstractItemModel::rowsInserted);
    QSignalSpy spyChanged(table, &QAbstractItemModel::dataChanged);

    // Block 63: its transactions are new rows; block 62's coinbase, now two deep, shows.
    TakeMainUpTo(63);
    ProcessEvents();
    EXPECT_GT(spyInserted.count(), 0);
    EXPECT_GE(Row(vMain[61].vtx[0].GetHash().ToString()), 0);
    EXPECT_EQ(Row(vMain[62].vtx[0].GetHash().ToString()), -1);
    EXPECT_GE(Row("5a001996dec6"), 0);
    EXPECT_GT(table->rowCount(), nBefore);

    // The poll tells the views to ask again for the status and address columns.
    table->updateConfirmations();
    ASSERT_EQ(spyChanged.count(), 2);
    EXPECT_EQ(spyChanged.at(0).at(0).toModelIndex().column(), TransactionTableModel::Status);
    EXPECT_EQ(spyChanged.at(0).at(1).toModelIndex().row(), table->rowCount() - 1);
    EXPECT_EQ(spyChanged.at(1).at(0).toModelIndex().column(), TransactionTableModel::Address);
    table->updateConfirmations();
    EXPECT_EQ(spyChanged.count(), 2);
    table->updateDisplayUnit();
    ASSERT_EQ(spyChanged.count(), 3);
    EXPECT_EQ(spyChanged.at(2).at(0).toModelIndex().column(), TransactionTableModel::Amount);

    // Block 64 and then the fork, which takes blocks 63 and 64 away again.
    TakeMainUpTo(64);
    ProcessEvents();
    for (const CBlock& block : vFork)
        ASSERT_TRUE(Take(block));
    ProcessEvents();
    ASSERT_EQ(nBestHeight, 65);

    // Only the coinbase of main's block 63, left behind by the fork and never notified, differs
    // from a fresh fill: it stays, as not accepted, until a notification for it arrives.
    const std::string strOrphan = vMain[62].vtx[0].GetHash().ToString();
    const int nOrphan = Row(strOrphan);
    ASSERT_GE(nOrphan, 0);
    EXPECT_EQ(Text(nOrphan, TransactionTableModel::Status, Qt::ToolTipRole).toStdString(),
              "Unconfirmed (0 of 6 confirmations)\nGenerated but not accepted\nMined");
    EXPECT_EQ(IconOf(nOrphan), ":/icons/transaction_0");
    table->updateTransaction(QString::fromStdString(strOrphan), CT_UPDATED);
    EXPECT_EQ(Row(strOrphan), -1);

    QStringList vIncremental;
    for (int i = 0; i < table->rowCount(); i++)
        vIncremental << Text(i, 0, TransactionTableModel::TxIDRole);
    MakeTable();
    QStringList vFresh;
    for (int i = 0; i < table->rowCount(); i++)
        vFresh << Text(i, 0, TransactionTableModel::TxIDRole);
    EXPECT_EQ(vIncremental.join(" ").toStdString(), vFresh.join(" ").toStdString());
    EXPECT_GE(Row("0adfd6b755d5"), 0);
}

TEST_F(GuiTransactionTableTest, UnfittingNotificationsAreLogged)
{
    TakeMainUpTo(40);
    MakeTable();
    const int nRows = table->rowCount();
    const QString strHash = QString::fromStdString(vMain[39].vtx[1].GetHash().ToString());
    table->updateTransaction(strHash, CT_NEW);
    table->updateTransaction(" 0x" + QString::fromStdString(uint256(7).ToString()), CT_DELETED);
    table->updateTransaction(QString::fromStdString(uint256(8).ToString()), CT_NEW);
    EXPECT_EQ(table->rowCount(), nRows);
    const std::string strLog = ReadFile(pathData / "testnet" / "debug.log");
    for (const char* psz : {"Warning: updateWallet: Got CT_NEW, but transaction is already in model\n",
                            "Warning: updateWallet: Got CT_DELETED, but transaction is not in model\n",
                            "Warning: updateWallet: Got CT_NEW, but transaction is not in wallet\n"})
        EXPECT_NE(strLog.find(psz), std::string::npos) << psz;
}

TEST_F(GuiTransactionTableTest, FilterProxySelectsByTypeDateTextAndAmount)
{
    UseWalletWithKeys({"miner"});
    TakeMainUpTo(64);
    MakeTable();
    TransactionFilterProxy proxy;
    proxy.setSourceModel(table);
    const int nAll = table->rowCount();
    EXPECT_EQ(proxy.rowCount(), nAll);

    int nMined = 0, nSent = 0;
    for (int i = 0; i < nAll; i++) {
        const int nType = Data(i, 0, TransactionTableModel::TypeRole).toInt();
        nMined += nType == TransactionRecord::Mined;
        nSent += nType == TransactionRecord::SentToAddress;
    }
    proxy.setTypeFilter(TransactionFilterProxy::typeBit(TransactionRecord::Mined));
    EXPECT_EQ(proxy.rowCount(), nMined);
    proxy.setTypeFilter(0);
    EXPECT_EQ(proxy.rowCount(), 0);
    proxy.setTypeFilter(TransactionFilterProxy::AllTypes);

    // Every row was received at the mocked time: a window ending exactly there holds them all.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700010000);
    proxy.setDateRange(when.addDays(-1), when);
    EXPECT_EQ(proxy.rowCount(), nAll);
    proxy.setDateRange(when.addSecs(1), TransactionFilterProxy::LatestDate);
    EXPECT_EQ(proxy.rowCount(), 0);
    proxy.setDateRange(TransactionFilterProxy::EarliestDate, TransactionFilterProxy::LatestDate);

    // Search text, without regard to case, in the address or else the label.
    const QString strAlice = QString::fromStdString(AddressOf("alice"));
    proxy.setAddressPrefix(strAlice.mid(3, 6).toLower());
    const int nToAlice = proxy.rowCount();
    EXPECT_GT(nToAlice, 0);
    EXPECT_LT(nToAlice, nSent);
    {
        LOCK(pwallet->cs_wallet);
        pwallet->SetAddressBookEntry(CAddressCodec(strAlice.toStdString()).ToDestination(), "Alice Smith");
    }
    ProcessEvents();
    proxy.setAddressPrefix("SMITH");
    EXPECT_EQ(proxy.rowCount(), nToAlice);
    proxy.setAddressPrefix("");

    // A minimum on the absolute amount: payments and receipts alike.
    proxy.setMinAmount(5000 * COIN);
    int nLarge = 0;
    for (int i = 0; i < nAll; i++)
        nLarge += qAbs(Data(i, 0, TransactionTableModel::AmountRole).toLongLong()) >= 5000 * COIN;
    EXPECT_EQ(proxy.rowCount(), nLarge);
    proxy.setMinAmount(0);

    proxy.setLimit(3);
    EXPECT_EQ(proxy.rowCount(), 3);
    proxy.setLimit(nAll + 10);
    EXPECT_EQ(proxy.rowCount(), nAll);
    proxy.setLimit(-1);
    EXPECT_EQ(proxy.rowCount(), nAll);
}

TEST_F(GuiTransactionTableTest, DetailsEscapeWhatCameFromOutside)
{
    TakeMainUpTo(64);
    const uint256 hash = AddWalletTx(
        {ForeignPrevout(9)}, {CTxOut(2 * COIN, GetScriptForKey(mapKeys["bob"]))}, 0, 0xFFFFFFFF,
        {{"from", "<script>x</script>"}, {"comment", "line 1\nline <2> & \"3\""}, {"message", "m&m"}},
        "peer's <b>comment</b>");
    {
        LOCK(pwallet->cs_wallet);
        pwallet->SetAddressBookEntry(CAnyDestination(mapKeys["bob"].GetPubKey().GetKeyID()), "<i>bob</i>");
    }
    MakeTable();
    const QString strHtml = Text(Row(hash.ToString()), 0, TransactionTableModel::LongDescriptionRole);
    EXPECT_TRUE(strHtml.startsWith("<html><font face='verdana, arial, helvetica, sans-serif'>"));
    EXPECT_TRUE(strHtml.endsWith("</font></html>"));
    EXPECT_TRUE(strHtml.contains("<b>Status:</b> 0/unconfirmed<br>"));
    EXPECT_TRUE(strHtml.contains("<b>From:</b> &lt;script&gt;x&lt;/script&gt;<br>"));
    EXPECT_TRUE(strHtml.contains("<b>Credit:</b> 2.00 QRL<br>"));
    EXPECT_TRUE(strHtml.contains("<b>Net amount:</b> +2.00 QRL<br>"));
    EXPECT_TRUE(
        strHtml.contains("<b>Transaction ID:</b> " + QString::fromStdString(hash.ToString()) + "<br>"));
    EXPECT_TRUE(
        strHtml.contains("<b>Wallet comment:</b><br>line 1<br>\nline &lt;2&gt; &amp; &quot;3&quot;<br>"));
    EXPECT_TRUE(strHtml.contains("<b>Transaction comment:</b><br>peer's &lt;b&gt;comment&lt;/b&gt;<br>"));
    EXPECT_TRUE(strHtml.contains("<b>Message:</b><br>m&amp;m<br>"));
    EXPECT_LT(strHtml.indexOf("Wallet comment"), strHtml.indexOf("Transaction comment"));
    EXPECT_LT(strHtml.indexOf("Transaction comment"), strHtml.indexOf("<b>Message"));
    EXPECT_FALSE(strHtml.contains("<script>"));
    EXPECT_FALSE(strHtml.contains("Debug information"));

    // A received payment without a "from" note names its own address and label, escaped.
    const uint256 hashPlain =
        AddWalletTx({ForeignPrevout(10)}, {CTxOut(COIN, GetScriptForKey(mapKeys["bob"]))});
    CWalletTx& wtxPlain = pwallet->mapWallet[hashPlain];
    const QString strPlain = TransactionDesc::toHtml(pwallet.get(), wtxPlain);
    EXPECT_TRUE(strPlain.contains("<b>From:</b> unknown<br><b>To:</b> " +
                                  QString::fromStdString(AddressOf("bob")) +
                                  " (own address, label: &lt;i&gt;bob&lt;/i&gt;)<br>"));

    // An immature coinbase: generated, the blocks still to go, and the maturity note.
    CWalletTx& wtxMined = pwallet->mapWallet[vMain[33].vtx[0].GetHash()];
    const QString strMined = TransactionDesc::toHtml(pwallet.get(), wtxMined);
    EXPECT_TRUE(strMined.contains("<b>Source:</b> Generated<br>"));
    EXPECT_TRUE(strMined.contains("(matures in 19 more block(s))<br>"));
    EXPECT_TRUE(strMined.contains("<b>Net amount:</b> 0.00 QRL<br>"));
    EXPECT_TRUE(strMined.contains("won't be spendable"));

    // With "-debug": the raw transaction and one list item per input found in the index.
    fDebugOutput = true;
    CWalletTx& wtxSpend = pwallet->mapWallet[vMain[36].vtx[3].GetHash()];
    const QString strDebug = TransactionDesc::toHtml(pwallet.get(), wtxSpend);
    fDebugOutput = false;
    EXPECT_TRUE(strDebug.contains("<hr><br>Debug information<br><br>"));
    EXPECT_TRUE(strDebug.contains("<br><b>Transaction:</b><br>CTransaction(hash="));
    EXPECT_EQ(strDebug.count("<li>"), 3);
    EXPECT_EQ(strDebug.count(" IsMine=true</li>"), 3);
}
