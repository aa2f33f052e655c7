// Accounts of the wallet file: the account record ("acc", name), which keeps the account's
// current receiving key, and ledger entries ("acentry", name, number), moves of money into or out
// of an account that no transaction carries. The readers and writers are CWalletDB members
// (walletdb.h); the entry numbers come from nLedgerEntryCounter.
// Not thread-safe on their own: callers hold the wallet's cs_wallet, which also guards the
// counter.
#ifndef QUILLARET_WALLETLEDGER_H
#define QUILLARET_WALLETLEDGER_H

#include <cstdint>
#include <string>

#include "crypto/key.h"
#include "util/serialize.h"

/** The highest ledger-entry number in use: 0 at start, raised by the loader to the highest
 *  number in the file, incremented by CWalletDB::WriteLedgerEntry before it writes. */
extern uint64_t nLedgerEntryCounter;

/** One ledger entry. The account travels in the record's key, not in its value. */
class CLedgerEntry
{
public:
    std::string strAccount;
    /** Credited to the account (base units; negative for a debit). */
    int64_t nAmount;
    /** Seconds since 1970. */
    int64_t nTime;
    std::string strOtherAccount;
    std::string strComment;

    CLedgerEntry() : nAmount(0), nTime(0) {}

    // The writing stream's version (ignored when read), amount, time, other account, comment.
    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        int32_t nRecordVersion = s.GetVersion();
        SerField(s, nRecordVersion, op);
        SerField(s, nAmount, op);
        SerField(s, nTime, op);
        SerField(s, strOtherAccount, op);
        SerField(s, strComment, op);
    }
    RECORD_SERIALIZATION
};

/** The value of an account record: the public key of the account's current receiving address,
 *  empty when there is none. */
class CAccountInfo
{
public:
    CPublicKey vchPubKey;

    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        int32_t nRecordVersion = s.GetVersion();
        SerField(s, nRecordVersion, op);
        SerField(s, vchPubKey, op);
    }
    RECORD_SERIALIZATION
};

#endif
