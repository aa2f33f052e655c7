// Key import and export: dumpprivkey and importprivkey (with its rescan of the whole chain).
// Secrets stay in locked, zero-filled memory and are never written to the log.
#include <stdexcept>

#include "chain/chainindex.h"
#include "chain/main.h"
#include "crypto/base58.h"
#include "crypto/key.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "util/sync.h"
#include "wallet/wallet.h"

CJSONValue dumpprivkey(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "dumpprivkey <quillaretaddress>\n"
            "Reveals the private key corresponding to <quillaretaddress>.");

    const std::string& strAddress = params[0].GetStr();
    CAddressCodec address;
    if (!address.ParseText(strAddress)) throw MakeJSONRPCError(-5, "Invalid Quillaret address");
    CKeyID keyID;
    if (!address.IsValidAddress() || !address.ToKeyID(keyID))
        throw MakeJSONRPCError(-3, "Address does not refer to a key");

    CKeySecret vchSecret;
    bool fCompressed = false;
    if (!pwalletMain->FetchSecret(keyID, vchSecret, fCompressed))
        throw MakeJSONRPCError(-4, "Private key for address " + strAddress + " is not known");
    return CSecretCodec(vchSecret, fCompressed).ToString();
}

CJSONValue importprivkey(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "importprivkey <quillaretprivkey> [label]\n"
            "Adds a private key (as returned by dumpprivkey) to your wallet.");

    const std::string& strSecret = params[0].GetStr();
    std::string strLabel;
    if (params.size() > 1) strLabel = params[1].GetStr();

    CSecretCodec codec;
    if (!codec.ParseText(strSecret) || !codec.IsValidSecret())
        throw MakeJSONRPCError(-5, "Invalid private key");
    bool fCompressed = false;
    CKeySecret vchSecret = codec.ToSecret(fCompressed);
    CKey key;
    key.SetSecret(vchSecret, fCompressed);

    CWallet& wallet = *pwalletMain;
    LOCK2(cs_main, wallet.cs_wallet);
    wallet.InvalidateCachedAmounts();
    // The key's history is written one transaction at a time after the key. Until the rescan
    // is through, the best-block record points at the genesis block, so a start after a stop
    // in between rescans the whole chain and finds the rest.
    switch (wallet.ImportKey(key, strLabel, CChainLocator(pindexGenesisEntry))) {
        case KEY_IMPORT_ADDED:
            break;
        case KEY_IMPORT_REFUSED:
            throw MakeJSONRPCError(-4, "Error adding key to wallet");
        case KEY_IMPORT_WRITE_FAILED:
            throw MakeJSONRPCError(-4, "Error writing to wallet file");
    }
    // The wallet has followed the chain up to its tip; what it holds is complete there.
    const CChainLocator locatorTip(pindexBestChain);
    wallet.RescanWallet(pindexGenesisEntry, true);
    wallet.ReacceptWalletTransactions();
    wallet.StoreBestBlock(locatorTip);
    return CJSONValue();
}
