// The chain-level operations of a transaction (the record itself is in script/transaction.h):
// finality against the best chain, and the walks over the spent outputs that FetchInputs
// gathers (their index records are the chain's). The memory pool, the block-index database and
// the chain engine define the rest (txmempool.cpp, txdb.cpp, chainswitch.cpp).
#include "script/transaction.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "chain/main.h"
#include "chain/txdb.h"
#include "script/interpreter.h"
#include "script/standard.h"
#include "util/timedata.h"

bool CTransaction::IsFinalAt(int nBlockHeight, int64_t nBlockTime) const
{
    if (nLockTime == 0) return true;
    if (nBlockHeight == 0) nBlockHeight = nBestHeight;
    if (nBlockTime == 0) nBlockTime = GetPeerCorrectedTime();
    int64_t nLimit = nLockTime < LOCKTIME_HEIGHT_LIMIT ? static_cast<int64_t>(nBlockHeight) : nBlockTime;
    if (static_cast<int64_t>(nLockTime) < nLimit) return true;
    for (const CTxIn& txin : vin)
        if (!txin.IsFinal()) return false;
    return true;
}

const CTxOut& CTransaction::GetOutputFor(const CTxIn& input, const PrevTxMap& mapInputs) const
{
    PrevTxMap::const_iterator mi = mapInputs.find(input.prevout.hash);
    if (mi == mapInputs.end())
        throw std::runtime_error("CTransaction::GetOutputFor() : prevout.hash not found");
    const CTransaction& txPrev = mi->second.second;
    if (input.prevout.n >= txPrev.vout.size())
        throw std::runtime_error("CTransaction::GetOutputFor() : prevout.n out of range");
    return txPrev.vout[input.prevout.n];
}

int64_t CTransaction::SumInputValues(const PrevTxMap& mapInputs) const
{
    if (IsCoinbaseTx()) return 0;
    // No range test here (the input checks make it); the sum wraps like two's complement
    // instead of overflowing a signed integer, so out-of-range values cannot cause undefined
    // behaviour before those checks see them.
    uint64_t nResult = 0;
    for (const CTxIn& txin : vin)
        nResult += static_cast<uint64_t>(GetOutputFor(txin, mapInputs).nValue);
    return static_cast<int64_t>(nResult);
}

unsigned int CTransaction::CountScriptHashSigOps(const PrevTxMap& mapInputs) const
{
    if (IsCoinbaseTx()) return 0;
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : vin) {
        const CTxOut& prevout = GetOutputFor(txin, mapInputs);
        if (prevout.scriptPubKey.IsScriptHashOutput())
            nSigOps += prevout.scriptPubKey.CountSigOps(txin.scriptSig);
    }
    return nSigOps;
}

bool CTransaction::HasStandardInputs(const PrevTxMap& mapInputs) const
{
    if (IsCoinbaseTx()) return true;

    for (unsigned int i = 0; i < vin.size(); i++) {
        const CTxOut& prevout = GetOutputFor(vin[i], mapInputs);

        OutputTemplateType whichType;
        std::vector<std::vector<unsigned char>> vSolutions;
        if (!MatchScriptTemplate(prevout.scriptPubKey, whichType, vSolutions)) return false;
        int nArgsExpected = ExpectedSigArgCount(whichType, vSolutions);
        if (nArgsExpected < 0) return false;

        // Hash type 0: each signature names its own; the signatures are not checked here.
        ScriptStack stack;
        if (!ExecuteScript(stack, vin[i].scriptSig, *this, i, 0)) return false;

        if (whichType == OUT_SCRIPTHASH) {
            if (stack.empty()) return false;
            CScript subscript(stack.back().begin(), stack.back().end());
            OutputTemplateType whichType2;
            std::vector<std::vector<unsigned char>> vSolutions2;
            if (!MatchScriptTemplate(subscript, whichType2, vSolutions2)) return false;
            if (whichType2 == OUT_SCRIPTHASH) return false;
            int nArgs2 = ExpectedSigArgCount(whichType2, vSolutions2);
            if (nArgs2 < 0) return false;
            nArgsExpected += nArgs2;
        }

        if (stack.size() != static_cast<unsigned int>(nArgsExpected)) return false;
    }
    return true;
}
