#include "wallet/wallet.h"

#include "util/debuglog.h"

CWallet* pwalletMain = nullptr;

// The chain calls these hooks already; the wallet work gives them their full bodies (the
// transaction map, the wallet file and the resend timer). Until then the wallet holds no
// transactions, so each of them has nothing to find and nothing to change.

bool CWallet::AddIfInvolvingWallet(const CTransaction&, const CBlock*, bool, bool)
{
    LOCK(cs_wallet);
    return false;
}

void CWallet::MarkTransactionUpdated(const uint256&)
{
    LOCK(cs_wallet);
}

void CWallet::StoreBestBlock(const CChainLocator&) {}

void CWallet::PrintOwnBlockInfo(const CBlock&)
{
    LOCK(cs_wallet);
    // The dump line was begun by the caller; without this the whole tree would be one line.
    WriteDebugLog("\n");
}

void CWallet::ResendWalletTransactions() {}

void CWallet::CountRequest(const uint256& hash)
{
    LOCK(cs_wallet);
    auto mi = mapRequestCount.find(hash);
    if (mi != mapRequestCount.end()) mi->second++;
}
