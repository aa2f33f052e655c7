// The loading half of the start-up sequence: the debugging exits, the block index, the main
// wallet, "-loadblock" imports, the peers file, the disk-space check and the start of the network
// and JSON-RPC threads. Runs on the front end's main thread; until the network starts, the only
// other threads are the wallet's own.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/chainload.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "compat/fs.h"
#include "crypto/key.h"
#include "net/addrman.h"
#include "net/netprocess.h"
#include "net/netthreads.h"
#include "net/peersfile.h"
#include "node/init.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "util/ui_interface.h"
#include "util/version.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

/** Less room than this, and the databases cannot even be opened: the disk counts as full. */
const int64_t DISK_FULL_BYTES = 1 << 20;

/** Appends one collected load error: translated, one per line. */
void CollectInitError(std::string& strErrors, const char* pszMessage)
{
    strErrors += _(pszMessage) + "\n";
}

void ShowInitProgress(const char* pszMessage)
{
    uiSignalHub.NotifyInitProgress(_(pszMessage));
}

}  // namespace

bool IsPrintOnlyStart()
{
    return ReadBoolArg("-loadblockindextest", false) || ReadBoolArg("-printblockindex", false) ||
           ReadBoolArg("-printblocktree", false) || HasArg("-printblock");
}

namespace {

/** "-loadblockindextest": the block tree as stored in "blkindex.dat", read without changing it. */
void PrintStoredBlockTree()
{
    CTxDB txdb("r");
    {
        LOCK(cs_main);
        txdb.LoadBlockIndex();
        DumpBlockTree();
    }
    txdb.CloseFile();
}

/** "-printblockindex", "-printblocktree" and "-printblock". True when one of them was given:
 *  the start-up then ends after the printing. */
bool RunPrintExits()
{
    LOCK(cs_main);
    if (ReadBoolArg("-printblockindex", false) || ReadBoolArg("-printblocktree", false)) {
        DumpBlockTree();
        return true;
    }
    if (!HasArg("-printblock")) return false;
    const std::string strMatch = ReadStringArg("-printblock", "");
    int nFound = 0;
    // mapBlockIndex is ordered by hash value, which is the order the exit prints in.
    for (const auto& item : mapBlockIndex) {
        if (item.first.ToString().compare(0, strMatch.size(), strMatch) != 0) continue;
        CBlock block;
        block.ReadFromDisk(item.second);
        block.FillMerkleTree();
        block.PrintToLog();
        WriteDebugLog("\n");
        nFound++;
    }
    if (nFound == 0) WriteDebugLog("No blocks matching %s were found\n", strMatch.c_str());
    return true;
}

/** Where the wallet's view of the chain ends: the tip with "-rescan" from the genesis block,
 *  else the first block of the wallet's best-block record that is on the best chain (the genesis
 *  block when none is), or the tip when the wallet has no such record. REQUIRES: cs_main. */
CChainIndexEntry* FindRescanStart(CWallet& wallet)
{
    // Transactions left out of a damaged wallet file come back from the blocks that hold them.
    if (ReadBoolArg("-rescan", false) || wallet.nTxRecordsLeftOut > 0) return pindexGenesisEntry;
    std::string strFile;
    if (!wallet.CopyFileName(strFile)) return pindexBestChain;
    CWalletDB walletdb(strFile, "r+");
    CChainLocator locator;
    if (!walletdb.ReadBestBlock(locator)) return pindexBestChain;
    return locator.FindFirstKnownEntry();
}

/** The key "checkorder" hands out: one of the main wallet's (the default key may be reused). */
bool TakeOrderKey(CPublicKey& pubkeyRet)
{
    return pwalletMain != nullptr && pwalletMain->TakeKeyFromPool(pubkeyRet, true);
}

/** A new wallet's default key, with an empty label for its address. The default key is written
 *  only when the pool gave one: an empty key on file would count as a new wallet again. */
void CreateDefaultKey(CWallet& wallet, std::string& strErrors)
{
    RandAddSeed();
    CPublicKey pubkeyDefault;
    if (!wallet.TakeKeyFromPool(pubkeyDefault, false)) {
        CollectInitError(strErrors, "Cannot initialize keypool");
        return;
    }
    LOCK(wallet.cs_wallet);
    // A refused write leaves the default key empty: labelling it would give the empty key's
    // hash an entry, and the next start would take the wallet for new again.
    if (!wallet.StoreDefaultKey(pubkeyDefault)) {
        CollectInitError(strErrors, "Cannot write default address");
        return;
    }
    if (!wallet.SetAddressBookEntry(CAnyDestination(wallet.vchDefaultPubKey.GetKeyID()), ""))
        CollectInitError(strErrors, "Cannot write default address");
}

/** A first start stopped between writing the default key and its label leaves the key without
 *  its address-book entry; the entry is written now, as that start would have. */
void LabelDefaultKey(CWallet& wallet, std::string& strErrors)
{
    LOCK(wallet.cs_wallet);
    if (!wallet.vchDefaultPubKey.IsValid()) return;
    const CAnyDestination dest(wallet.vchDefaultPubKey.GetKeyID());
    if (wallet.mapAddressBook.count(dest)) return;
    WriteDebugLog("the default key has no address-book entry; writing its label\n");
    if (!wallet.SetAddressBookEntry(dest, "")) CollectInitError(strErrors, "Cannot write default address");
}

/** The user learns of a damaged wallet file from the status bar and getinfo's "errors", not
 *  only from the log: its records stay in the file until a rescan writes them anew. */
void WarnOfLeftOutTransactions(const CWallet& wallet)
{
    if (wallet.nTxRecordsLeftOut == 0) return;
    const std::string strMessage =
        FormatString(_("Warning: %d damaged transactions in wallet.dat were left out; the block chain is "
                       "rescanned for the wallet's coins.")
                         .c_str(),
                     wallet.nTxRecordsLeftOut);
    WriteDebugLog("%s\n", strMessage.c_str());
    LOCK(cs_strWarningText);
    strWarningText = strMessage;
}

}  // namespace

bool InitMainWallet(std::string& strErrors)
{
    ShowInitProgress("Loading wallet...");
    WriteDebugLog("Loading wallet...\n");
    int64_t nStart = GetUnixTimeMillis();
    pwalletMain = new CWallet("wallet.dat");
    bool fNewWallet = false;
    bool fUsable = false;
    switch (pwalletMain->LoadFromFile(fNewWallet)) {
        case WALLET_LOAD_OK:
            fUsable = true;
            break;
        case WALLET_LOAD_CORRUPT:
            CollectInitError(strErrors, "Error loading wallet.dat: Wallet corrupted");
            break;
        case WALLET_LOAD_TOO_NEW:
            CollectInitError(strErrors,
                             "Error loading wallet.dat: Wallet requires newer version of Quillaret");
            break;
        case WALLET_LOAD_NEED_REWRITE:
            CollectInitError(strErrors, "Wallet needed to be rewritten: restart Quillaret to complete");
            break;
        default:
            CollectInitError(strErrors, "Error loading wallet.dat");
            break;
    }
    if (!fUsable) {
        WriteDebugLog("%s", strErrors.c_str());
        return ReportInitError(strErrors);
    }

    if (ReadBoolArg("-upgradewallet", fNewWallet)) {
        int nCeiling = static_cast<int>(ReadIntArg("-upgradewallet", 0));
        if (nCeiling == 0) {
            WriteDebugLog("Performing wallet upgrade to %i\n", WALLET_VERSION_COMPRESSED_KEYS);
            pwalletMain->RaiseVersion(WALLET_VERSION_COMPRESSED_KEYS);
            nCeiling = CLIENT_VERSION_NUMBER;
        } else {
            WriteDebugLog("Allowing wallet upgrade up to %i\n", nCeiling);
        }
        if (nCeiling < pwalletMain->nWalletFormatVersion)
            CollectInitError(strErrors, "Cannot downgrade wallet");
        // Refused below the file's version; the ceiling then stays where it was.
        pwalletMain->SetVersionCeiling(nCeiling);
    }

    if (fNewWallet)
        CreateDefaultKey(*pwalletMain, strErrors);
    else
        LabelDefaultKey(*pwalletMain, strErrors);

    WriteDebugLog("%s", strErrors.c_str());
    WriteDebugLog(" wallet      %15" PRId64 "ms\n", GetUnixTimeMillis() - nStart);
    WarnOfLeftOutTransactions(*pwalletMain);

    // The daemon hands out a fresh address once its default one has been paid.
    pwalletMain->fRenewDefaultKeyOnReceipt = fDaemonBuild;
    AddRegisteredWallet(pwalletMain);
    pTakeOrderKeyHook = TakeOrderKey;

    CChainIndexEntry* pindexRescanFrom;
    int nTipHeight;
    {
        LOCK(cs_main);
        pindexRescanFrom = FindRescanStart(*pwalletMain);
        nTipHeight = nBestHeight;
    }
    if (pindexRescanFrom != nullptr && pindexRescanFrom != pindexBestChain) {
        ShowInitProgress("Rescanning...");
        WriteDebugLog("Rescanning last %i blocks (from block %i)...\n",
                      nTipHeight - pindexRescanFrom->nBlockHeight, pindexRescanFrom->nBlockHeight);
        nStart = GetUnixTimeMillis();
        {
            LOCK(cs_main);
            pwalletMain->RescanWallet(pindexRescanFrom, true);
            // Else every later start would rescan from the same block again.
            pwalletMain->StoreBestBlock(CChainLocator(pindexBestChain));
        }
        WriteDebugLog(" rescan      %15" PRId64 "ms\n", GetUnixTimeMillis() - nStart);
    }
    return true;
}

namespace {

/** "-loadblock": each file that opens is imported; one that does not is skipped silently. */
void ImportBlockFiles()
{
    for (const std::string& strFile : ReadMultiArgs("-loadblock")) {
        FILE* file = std::fopen(strFile.c_str(), "rb");
        if (file != nullptr) LoadExternalBlockFile(file);
    }
}

void LoadPeersFile()
{
    ShowInitProgress("Loading addresses...");
    WriteDebugLog("Loading addresses...\n");
    int64_t nStart = GetUnixTimeMillis();
    {
        CAddrmanFile fileAddrman;
        if (!CAddrman::Read(fileAddrman, addrman))
            WriteDebugLog("Invalid or missing peers.dat; recreating\n");
    }
    WriteDebugLog("Loaded %i addresses from peers.dat  %" PRId64 "ms\n", addrman.GetCount(),
                  GetUnixTimeMillis() - nStart);
}

void LogLoadedFigures()
{
    LOCK(cs_main);
    WriteDebugLog("mapBlockIndex.size() = %d\n", static_cast<int>(mapBlockIndex.size()));
    WriteDebugLog("nBestHeight = %d\n", nBestHeight);
    LOCK(pwalletMain->cs_wallet);
    WriteDebugLog("setKeyPool.size() = %d\n", static_cast<int>(pwalletMain->setKeyPool.size()));
    WriteDebugLog("mapWallet.size() = %d\n", static_cast<int>(pwalletMain->mapWallet.size()));
    WriteDebugLog("mapAddressBook.size() = %d\n", static_cast<int>(pwalletMain->mapAddressBook.size()));
}

}  // namespace

InitLoadResult InitLoadAndStart()
{
    if (ReadBoolArg("-loadblockindextest", false)) {
        PrintStoredBlockTree();
        return INIT_LOAD_STOPPED;
    }

    std::string strErrors;
    ShowInitProgress("Loading block index...");
    WriteDebugLog("Loading block index...\n");
    int64_t nStart = GetUnixTimeMillis();
    // Without its index the node can neither serve the chain nor bring the wallet up to date:
    // the start ends here, before the wallet, the network and JSON-RPC.
    if (!LoadBlockIndex(true)) {
        // On a full disk the database library fails its open with a call for recovery, which
        // sends the user after damage that is not there.
        const int64_t nFree = FreeDiskSpace(DataDirPath(true));
        if (nFree >= 0 && nFree < DISK_FULL_BYTES)
            ReportInitError(FormatString(
                _("Error: the disk holding %s is full. Free some space and start Quillaret again.").c_str(),
                DataDirPath(true).string().c_str()));
        else
            ReportInitError(_("Error loading blkindex.dat"));
        return INIT_LOAD_FAILED;
    }
    if (fShutdownRequested) {
        WriteDebugLog("Shutdown requested. Exiting.\n");
        return INIT_LOAD_STOPPED;
    }
    WriteDebugLog(" block index %15" PRId64 "ms\n", GetUnixTimeMillis() - nStart);

    if (RunPrintExits()) return INIT_LOAD_STOPPED;

    if (!InitMainWallet(strErrors)) return INIT_LOAD_FAILED;

    ImportBlockFiles();
    LoadPeersFile();

    if (!EnsureDiskSpace(0)) return INIT_LOAD_FAILED;

    RandAddSeed();
    LogLoadedFigures();

    // A node without its network is still of use to the wallet and JSON-RPC: the failure is
    // shown and the start goes on.
    fNetworkStarted = true;
    if (!StartDetachedThread(StartNetworkThreads, nullptr)) ReportInitError(_("Error: could not start node"));
    if (fRpcServer && pfnThreadRPCServer != nullptr) StartDetachedThread(pfnThreadRPCServer, nullptr);

    ShowInitProgress("Done loading");
    WriteDebugLog("Done loading\n");

    if (!strErrors.empty()) {
        ReportInitError(strErrors);
        return INIT_LOAD_FAILED;
    }
    {
        LOCK(cs_main);
        pwalletMain->ReacceptWalletTransactions();
    }
    return INIT_LOAD_RUNNING;
}
