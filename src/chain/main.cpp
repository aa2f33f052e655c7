/*
 * Defines the chain's global state with its start-up values, where the network-dependent ones
 * start as the main network's. Wallets join or leave a shared set, and two walks over that set
 * forward transactions and request counts to its members. The SHA-256 padding helper uses none of
 * this state.
 */
#include "chain/main.h"

#include <algorithm>

#include "chain/block.h"
#include "script/transaction.h"

// Defined in the order in which they must be built (and are torn down in reverse).
CRecursiveLock cs_setpwalletRegistered;
std::set<CRegisteredWallet*> setpwalletRegistered;

CRecursiveLock cs_main;

unsigned int nMempoolUpdateCount = 0;

std::map<uint256, CChainIndexEntry*> mapBlockIndex;
uint256 hashGenesisBlock(pszGenesisHashMain);
CBigNum bnPowTargetLimit(CBigNum().AssignUint256(~uint256() >> 20));
CChainIndexEntry* pindexGenesisEntry = nullptr;
int nBestHeight = -1;
CBigNum bnBestTotalWork(0);
CBigNum bnBestInvalidWork(0);
uint256 hashBestChain;
CAtomicPointer<CChainIndexEntry> pindexBestChain;
int64_t nBestTipReceivedTime = 0;
CRollingMedian<int> medianPeerBlockCount(5, 0);

CScript scriptCoinbaseMarker;
const std::string strSignedMessagePrefix = "Quillaret Signed Message:\n";

unsigned char pchMessageStart[4] = {0xfd, 0xc1, 0xa5, 0xdb};
int64_t nMinInputValue = 10000;
int64_t nPayTxFee = 0;

void AddRegisteredWallet(CRegisteredWallet* pwallet)
{
    LOCK(cs_setpwalletRegistered);
    setpwalletRegistered.insert(pwallet);
}

void RemoveRegisteredWallet(CRegisteredWallet* pwallet)
{
    LOCK(cs_setpwalletRegistered);
    setpwalletRegistered.erase(pwallet);
}

void PassTransactionToWallets(const CTransaction& tx, const CBlock* pblock, bool fUpdate)
{
    // The wallets' results are ignored, so one taking the transaction does not keep it from the
    // rest.
    for (CRegisteredWallet* pwallet : setpwalletRegistered)
        pwallet->AddIfInvolvingWallet(tx, pblock, fUpdate, false);
}

void CountWalletRequest(const uint256& hash)
{
    for (CRegisteredWallet* pwallet : setpwalletRegistered)
        pwallet->CountRequest(hash);
}

int PadHashBlocks(unsigned char* pbuffer, unsigned int nLen)
{
    // Marker and length need 9 bytes: 55 data bytes still fit one block, 56 need two.
    unsigned int nBlocks = 1 + ((nLen + 8) / 64);
    unsigned char* pend = pbuffer + 64 * nBlocks;
    // Zeroing comes first, since it would wipe the marker and length written below.
    std::fill(pbuffer + nLen, pend, 0);
    pbuffer[nLen] = 0x80;
    // For 80 bytes this is 640 (0x0280), so the last two bytes become 0x02, 0x80.
    uint32_t nBits = nLen * 8;
    pend[-1] = static_cast<unsigned char>(nBits);
    pend[-2] = static_cast<unsigned char>(nBits >> 8);
    pend[-3] = static_cast<unsigned char>(nBits >> 16);
    pend[-4] = static_cast<unsigned char>(nBits >> 24);
    return static_cast<int>(nBlocks);
}
