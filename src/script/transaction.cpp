/*
 * Implements the parts of a transaction that need no chain data: its hash, totals, size,
 * context-free checks, relay shape rules and log text. CheckTransaction decides validity and
 * records penalties in the object, while HasStandardForm is a separate, stricter filter that
 * records none. SerializedSize repeats by arithmetic the layout that SerializeFields writes, so
 * the two must change together.
 */
#include "script/transaction.h"

#include <cinttypes>
#include <set>
#include <stdexcept>

#include "crypto/hash.h"
#include "script/interpreter.h"
#include "script/standard.h"
#include "util/debuglog.h"

namespace {

// The block size limit: no transaction can be larger than the largest block.
const size_t MAX_TX_SIZE = 1000000;

// Memory-pool limits on comments and signature scripts.
const size_t MAX_STANDARD_COMMENT_SIZE = 140;
const size_t MAX_STANDARD_SCRIPTSIG_SIZE = 500;

}  // namespace

std::string COutPoint::ToString() const
{
    // The cast makes the null index 0xffffffff print as -1.
    return FormatString("COutPoint(%s, %d)", hash.ToString().substr(0, 10).c_str(), static_cast<int>(n));
}

std::string CTxIn::ToString() const
{
    std::string str = "CTxIn(";
    str += prevout.ToString();
    if (prevout.IsNull())
        str += FormatString(", coinbase %s", BytesToHex(scriptSig).c_str());
    else
        str += FormatString(", scriptSig=%s", scriptSig.ToString().substr(0, 24).c_str());
    if (nSequence != 0xffffffff) str += FormatString(", nSequence=%u", nSequence);
    str += ")";
    return str;
}

std::string CTxOut::ToString() const
{
    // An unset output has an empty script and so prints as an error. Otherwise an amount of
    // 150000000 units prints as 1.50000000.
    if (scriptPubKey.size() < 6) return "CTxOut(error)";
    return FormatString("CTxOut(nValue=%" PRId64 ".%08" PRId64 ", scriptPubKey=%s)", nValue / COIN_UNITS,
                        nValue % COIN_UNITS, scriptPubKey.ToString().substr(0, 30).c_str());
}

uint256 CTransaction::GetHash() const
{
    // The computed hash is returned without being stored, so this method never writes to the
    // object; only CacheHash fills the cache.
    if (!hashCached.value.IsNull()) return hashCached.value;
    return SerializeHash(*this);
}

void CTransaction::CacheHash()
{
    // Dropping the old value first means that no stale hash survives if serializing throws.
    UncacheHash();
    hashCached.value = SerializeHash(*this);
}

bool CTransaction::IsCoinbaseTx() const
{
    // The size test matters: a null prevout beside other inputs does not make a coinbase, and
    // CheckTransaction refuses it.
    return vin.size() == 1 && vin[0].prevout.IsNull();
}

// Gives 0 without outputs. Unlike CheckTransaction it reports a bad amount by throwing and leaves
// nMisbehaviorScore alone.
int64_t CTransaction::GetValueOut() const
{
    int64_t nValueOut = 0;
    for (const CTxOut& txout : vout) {
        // Both terms are in range before the addition, so it cannot overflow.
        if (!IsAmountInRange(txout.nValue))
            throw std::runtime_error("CTransaction::GetValueOut() : value out of range");
        nValueOut += txout.nValue;
        if (!IsAmountInRange(nValueOut))
            throw std::runtime_error("CTransaction::GetValueOut() : value out of range");
    }
    return nValueOut;
}

unsigned int CTransaction::CountSigOps() const
{
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : vin)
        nSigOps += txin.scriptSig.CountSigOps(false);
    for (const CTxOut& txout : vout)
        nSigOps += txout.scriptPubKey.CountSigOps(false);
    return nSigOps;
}

bool CTransaction::CheckTransaction()
{
    auto Refuse = [this](int nPenalty, const char* pszReason) {
        // The score is added to and not reset here, so checking the same failing object again adds
        // the penalty again.
        nMisbehaviorScore += nPenalty;
        return LogFailure("CTransaction::CheckTransaction() : %s", pszReason);
    };

    if (vin.empty()) return Refuse(10, "vin empty");
    if (vout.empty()) return Refuse(10, "vout empty");
    if (SerializedSize(*this) > MAX_TX_SIZE) return Refuse(100, "size limits failed");

    int64_t nValueOut = 0;
    for (const CTxOut& txout : vout) {
        if (txout.nValue < 0) return Refuse(100, "txout.nValue negative");
        if (txout.nValue > MONEY_SUPPLY_CAP) return Refuse(100, "txout.nValue too high");
        // Both terms are at most MONEY_SUPPLY_CAP, so the sum is at most 285600000000000000 and
        // fits in int64_t before it is tested.
        nValueOut += txout.nValue;
        if (!IsAmountInRange(nValueOut)) return Refuse(100, "txout total out of range");
    }

    // Spending one output twice within a transaction would count its value twice. This runs before
    // the null test, so two null inputs already end here.
    std::set<COutPoint> setOutPoints;
    for (const CTxIn& txin : vin)
        if (!setOutPoints.insert(txin.prevout).second) return false;

    if (IsCoinbaseTx()) {
        if (vin[0].scriptSig.size() < 2 || vin[0].scriptSig.size() > 100)
            return Refuse(100, "coinbase script size");
    } else {
        // Reached with a null prevout only when there are several inputs, since a single null one
        // is a coinbase.
        for (const CTxIn& txin : vin)
            if (txin.prevout.IsNull()) return Refuse(10, "prevout is null");
    }
    return true;
}

// A refusal here says nothing about validity. Empty input and output lists pass the loops;
// CheckTransaction is what refuses them.
bool CTransaction::HasStandardForm() const
{
    if (nVersion > 2) return false;
    if (strTxComment.size() > MAX_STANDARD_COMMENT_SIZE) return false;
    for (const CTxIn& txin : vin) {
        if (txin.scriptSig.size() > MAX_STANDARD_SCRIPTSIG_SIZE) return false;
        if (!txin.scriptSig.HasOnlyPushes()) return false;
    }
    for (const CTxOut& txout : vout)
        if (!IsStandardScript(txout.scriptPubKey)) return false;
    return true;
}

std::string CTransaction::ToString() const
{
    std::string str;
    str += FormatString(
        "CTransaction(hash=%s, ver=%d, vin.size=%d, vout.size=%d, nLockTime=%d, strTxComment=%s)\n",
        GetHash().ToString().substr(0, 10).c_str(), nVersion, static_cast<int>(vin.size()),
        static_cast<int>(vout.size()), static_cast<int>(nLockTime),
        CutAtCharBoundary(strTxComment, 30).c_str());
    for (const CTxIn& txin : vin)
        str += "    " + txin.ToString() + "\n";
    for (const CTxOut& txout : vout)
        str += "    " + txout.ToString() + "\n";
    return str;
}

size_t SerializedSize(const CTransaction& tx)
{
    size_t nSize = 8;  // nVersion and nLockTime
    nSize += GetCompactSizeLength(tx.vin.size());
    // The fixed 40 bytes are the 32-byte previous hash, its 4-byte index and the 4-byte nSequence.
    for (const CTxIn& txin : tx.vin)
        nSize += 40 + GetCompactSizeLength(txin.scriptSig.size()) + txin.scriptSig.size();
    nSize += GetCompactSizeLength(tx.vout.size());
    for (const CTxOut& txout : tx.vout)
        nSize += 8 + GetCompactSizeLength(txout.scriptPubKey.size()) + txout.scriptPubKey.size();
    // Same condition as in SerializeFields. With one input with an empty script and one output
    // with a 25-byte script, version 1 takes 8 + 1 + 41 + 1 + 34 = 85 bytes; version 2 with an
    // empty comment takes 86, for the comment's length byte.
    if (tx.nVersion > 1) nSize += GetCompactSizeLength(tx.strTxComment.size()) + tx.strTxComment.size();
    return nSize;
}

size_t SerializedSize(const std::vector<CTransaction>& vtx)
{
    size_t nSize = GetCompactSizeLength(vtx.size());
    for (const CTransaction& tx : vtx)
        nSize += SerializedSize(tx);
    return nSize;
}
