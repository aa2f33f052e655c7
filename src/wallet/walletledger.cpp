/*
 * Stores accounts and their ledger entries in the wallet file and adds the entries up. A new entry
 * takes its number from nLedgerEntryCounter, so the loader must have run first: otherwise the
 * numbers start again at 1 and an entry can replace an older one of the same account.
 * GetAccountLedgerSum sums what ListAccountCreditDebit collects in one cursor pass.
 */
#include "wallet/walletledger.h"

#include <stdexcept>
#include <utility>

#include "wallet/walletdb.h"

uint64_t nLedgerEntryCounter = 0;

namespace {

typedef std::pair<std::string, uint64_t> LedgerKeyFields;

}  // namespace

bool CWalletDB::WriteLedgerEntry(const CLedgerEntry& entry)
{
    nLedgerEntryCounter++;
    if (!WriteAllowed("acentry")) return false;
    return Write(
        std::make_pair(std::string("acentry"), LedgerKeyFields(entry.strAccount, nLedgerEntryCounter)),
        entry);
}

bool CWalletDB::ReadAccountRecord(const std::string& strAccount, CAccountInfo& account)
{
    account.vchPubKey = CPublicKey();
    return ReadRecord(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::WriteAccountRecord(const std::string& strAccount, const CAccountInfo& account)
{
    if (!WriteAllowed("acc")) return false;
    return Write(std::make_pair(std::string("acc"), strAccount), account);
}

void CWalletDB::ListAccountCreditDebit(const std::string& strAccount, std::list<CLedgerEntry>& entries)
{
    const bool fAllAccounts = (strAccount == "*");
    CWalletCursor cursor(OpenCursor());
    if (!cursor.Get())
        throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : cannot create DB cursor");

    // Entries of one account lie together, ordered by the bytes of their numbers; a range search
    // from number 0 finds the first of them ("" finds the first entry of all).
    unsigned int nFlags = DB_SET_RANGE;
    while (true) {
        CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        if (nFlags == DB_SET_RANGE)
            ssKey << std::make_pair(std::string("acentry"),
                                    LedgerKeyFields(fAllAccounts ? std::string() : strAccount, 0));
        CDataStream ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        int nResult = 0;
        try {
            nResult = ReadCursorRecord(cursor.Get(), ssKey, ssValue, nFlags);
        } catch (const DbException&) {
            nResult = -1;
        }
        nFlags = DB_NEXT;
        if (nResult == DB_NOTFOUND) break;
        if (nResult != 0) throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : error scanning DB");

        std::string strType;
        ssKey >> strType;
        // The range search lands on the first key not below the one asked for, which may be of
        // another type when no entry matches.
        if (strType != "acentry") break;
        CLedgerEntry entry;
        ssKey >> entry.strAccount;
        // With entries bob 1, bob 2 and carol 3, a search for bob takes two and stops at carol.
        if (!fAllAccounts && entry.strAccount != strAccount) break;
        ssValue >> entry;
        entries.push_back(entry);
    }
}

int64_t CWalletDB::GetAccountLedgerSum(const std::string& strAccount)
{
    std::list<CLedgerEntry> entries;
    ListAccountCreditDebit(strAccount, entries);
    // Plain wrapping addition, as the entries are summed without range checks.
    uint64_t nSum = 0;
    // Unsigned addition wraps where signed overflow would be undefined, and negative amounts still
    // come out right: 500 and -200 give 300 modulo 2^64.
    for (const CLedgerEntry& entry : entries)
        nSum += static_cast<uint64_t>(entry.nAmount);
    return static_cast<int64_t>(nSum);
}
