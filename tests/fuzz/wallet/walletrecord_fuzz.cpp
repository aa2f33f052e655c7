// Wallet-file records from arbitrary bytes. The first byte picks the record type (its high bit:
// the key is taken raw, type string included), the second the length of the key bytes that
// follow; the rest is the value. Every value layout is read on its own and written back, and
// the loader's reader takes the record into a wallet without a file: it must never throw, and
// it reports every refusal with a text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chain/chainindex.h"
#include "crypto/crypter.h"
#include "util/options.h"
#include "util/serialize.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "wallet/walletledger.h"

namespace {

const char* const vTypes[] = {"tx",      "name",       "acentry",    "key",     "wkey",    "mkey",
                              "ckey",    "defaultkey", "pool",       "version", "cscript", "acc",
                              "setting", "bestblock",  "minversion", "other"};
const size_t nTypes = sizeof(vTypes) / sizeof(vTypes[0]);

/** Reads a T from the value; what it writes must read back to the same bytes. */
template <typename T>
void WriteReadWrite(const CDataStream& ssValue)
{
    CDataStream ss(ssValue);
    T value;
    try {
        ss >> value;
    } catch (const std::ios_base::failure&) {
        return;
    }
    CDataStream ssFirst(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ssFirst << value;
    T valueAgain;
    CDataStream ssRead(ssFirst);
    ssRead >> valueAgain;
    if (!ssRead.empty()) abort();
    CDataStream ssSecond(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ssSecond << valueAgain;
    if (ssFirst.str() != ssSecond.str()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ForceSetArg("-datadir", "/nonexistent/quillaret-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096) return 0;
    const std::string strType = vTypes[(data[0] & 0x7f) % nTypes];
    const bool fRawKey = (data[0] & 0x80) != 0;
    const size_t nKeyLen = std::min<size_t>(data[1], size - 2);
    const char* pKey = reinterpret_cast<const char*>(data + 2);
    const char* pValue = pKey + nKeyLen;
    const char* pEnd = reinterpret_cast<const char*>(data + size);

    CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    if (!fRawKey) ssKey << strType;
    ssKey.write(pKey, nKeyLen);
    const CDataStream ssValue(pValue, pEnd, SERTYPE_DISK, CLIENT_VERSION_NUMBER);

    if (strType == "tx") WriteReadWrite<CWalletTx>(ssValue);
    if (strType == "wkey") WriteReadWrite<CWalletKey>(ssValue);
    if (strType == "mkey") WriteReadWrite<CMasterKey>(ssValue);
    if (strType == "pool") WriteReadWrite<CKeyPoolEntry>(ssValue);
    if (strType == "acentry") WriteReadWrite<CLedgerEntry>(ssValue);
    if (strType == "acc") WriteReadWrite<CAccountInfo>(ssValue);
    if (strType == "bestblock") WriteReadWrite<CChainLocator>(ssValue);

    CWallet wallet;
    CWalletLoadState state;
    std::string strError;
    CDataStream ssKeyRead(ssKey), ssValueRead(ssValue);
    LOCK(wallet.cs_wallet);
    const bool fTaken = CWalletDB::ReadWalletRecord(wallet, ssKeyRead, ssValueRead, state, strError);
    if (fTaken != strError.empty()) abort();
    return 0;
}
