#include "gui/clientmodel.h"

#include <QMetaObject>
#include <QTimer>

#include "chain/alert.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "gui/optionsmodel.h"
#include "net/net.h"
#include "rpc/miner.h"
#include "rpc/rpcserver.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/sync.h"
#include "util/textformat.h"
#include "util/timedata.h"
#include "util/ui_interface.h"
#include "util/version.h"
#include "wallet/wallet.h"

const qint64 clientStartTime = GetUnixTime();

/** The chain's best height and the peers' estimate, read under cs_main. */
struct CChainCounts
{
    int nHeight;
    int nPeerEstimate;
};

/** Tries cs_main: false without waiting when a core thread holds it. */
static bool TryReadChainCounts(CChainCounts& counts)
{
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain) return false;
    counts.nHeight = nBestHeight;
    counts.nPeerEstimate = GetPeerBlockCountEstimate();
    return true;
}

ClientModel::ClientModel(OptionsModel* optionsModel_, QObject* parent)
    : QObject(parent), optionsModel(optionsModel_), refreshTimer(nullptr)
{
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(500);
    refreshTimer->start();
    connect(refreshTimer, &QTimer::timeout, this, &ClientModel::updateTimer);
    subscribeToCoreSignals();
}

ClientModel::~ClientModel()
{
    unsubscribeFromCoreSignals();
}

int ClientModel::getNumConnections() const
{
    LOCK(cs_vNodes);
    return static_cast<int>(vNodes.size());
}

int ClientModel::getNumBlocks() const
{
    CChainCounts counts;
    if (TryReadChainCounts(counts)) return counts.nHeight;
    return knownBlockCount;
}

int ClientModel::getNumBlocksAtStartup()
{
    if (startupBlockCount == -1) startupBlockCount = getNumBlocks();
    return startupBlockCount;
}

int ClientModel::getNumBlocksOfPeers() const
{
    CChainCounts counts;
    if (TryReadChainCounts(counts)) return counts.nPeerEstimate;
    return knownPeerBlockCount;
}

double ClientModel::getDifficulty() const
{
    TRY_LOCK(cs_main, lockMain);
    if (lockMain) dLastDifficulty = pindexBestChain ? ComputeDifficulty(pindexBestChain) : 1.0;
    return dLastDifficulty;
}

QDateTime ClientModel::getLastBlockDate() const
{
    TRY_LOCK(cs_main, lockMain);
    if (lockMain && pindexBestChain != nullptr) nLastBlockTime = pindexBestChain->GetBlockTime();
    return QDateTime::fromSecsSinceEpoch(nLastBlockTime);
}

bool ClientModel::isTestNetwork() const
{
    return fTestNetwork;
}

bool ClientModel::inInitialBlockDownload() const
{
    return IsInitialBlockSync();
}

QString ClientModel::getStatusBarWarnings() const
{
    TRY_LOCK(cs_main, lockMain);
    if (lockMain) strLastStatusBarWarnings = QString::fromStdString(GetWarnings("statusbar"));
    return strLastStatusBarWarnings;
}

QString ClientModel::formatFullVersion() const
{
    return QString::fromStdString(GetBuildVersion());
}

QString ClientModel::formatBuildDate() const
{
    return QString::fromStdString(strClientDate);
}

QString ClientModel::getClientName() const
{
    return QString::fromStdString(strClientName);
}

QString ClientModel::formatClientStartupTime() const
{
    return QDateTime::fromSecsSinceEpoch(static_cast<quint32>(clientStartTime)).toString(Qt::TextDate);
}

int ClientModel::getHashRate() const
{
    const int64_t nStart = nMinerRateStartMillis.load();
    if (nStart == 0 || GetUnixTimeMillis() - nStart > 8000) return 0;
    return static_cast<int>(dMinerHashesPerSec.load());
}

void ClientModel::setMiningStatus(MiningType type, bool mining, int threads, int hashrate)
{
    if (type == SoloMining && mining != miningOn) StartMinerThreads(mining, pwalletMain);
    currentMiningType = type;
    miningOn = mining;
    minerThreadCount = threads;
    knownMinerWait = getMinerWait();
    // Threads that wait for a peer or the block download hash nothing: that is no mining.
    Q_EMIT miningChanged(mining && knownMinerWait == 0, hashrate);
}

int ClientModel::getMinerWait() const
{
    if (currentMiningType != SoloMining || !miningOn) return 0;
    return static_cast<int>(GetMinerWait());
}

void ClientModel::updateTimer()
{
    CChainCounts counts;
    // A core thread that holds the chain lock may be waiting for this thread (a message box, a
    // fee question): waiting here would stop both. The next round reads the counts.
    if (TryReadChainCounts(counts)) {
        if (counts.nHeight != knownBlockCount || counts.nPeerEstimate != knownPeerBlockCount)
            Q_EMIT numBlocksChanged(counts.nHeight, counts.nPeerEstimate);
        knownBlockCount = counts.nHeight;
        knownPeerBlockCount = counts.nPeerEstimate;
    }

    if (currentMiningType != SoloMining) return;
    int nHashRate = getHashRate();
    const int nWait = getMinerWait();
    if (nWait != knownMinerWait) {
        knownMinerWait = nWait;
        Q_EMIT minerWaitChanged(nWait);
        Q_EMIT miningChanged(miningOn && nWait == 0, nHashRate);
    } else if (nHashRate != knownHashRate) {
        Q_EMIT miningChanged(miningOn && nWait == 0, nHashRate);
    }
    knownHashRate = nHashRate;
}

void ClientModel::updateNumConnections(int numConnections)
{
    Q_EMIT numConnectionsChanged(numConnections);
}

void ClientModel::updateAlert(const QString& hash, int status)
{
    if (status == CT_NEW) {
        uint256 hash_256;
        hash_256.AssignHex(hash.toStdString());
        CAlert alert = FindAlertByHash(hash_256);
        if (alert.nExpiryTime != 0)
            Q_EMIT error(tr("Network Alert"), QString::fromStdString(alert.strStatusBarText), false);
    }
    // The warning text of the status bar may have changed with the alert.
    CChainCounts counts;
    if (TryReadChainCounts(counts))
        Q_EMIT numBlocksChanged(counts.nHeight, counts.nPeerEstimate);
    else
        Q_EMIT numBlocksChanged(knownBlockCount, knownPeerBlockCount);
}

// Handlers of the hub's signals. They run in the core thread that raises the signal and only post
// queued calls, so that they never wait for the GUI thread.
static void NotifyChainChanged(ClientModel* /*clientmodel*/) {}

static void NotifyConnectionCountChanged(ClientModel* clientmodel, int newNumConnections)
{
    QMetaObject::invokeMethod(clientmodel, "updateNumConnections", Qt::QueuedConnection,
                              Q_ARG(int, newNumConnections));
}

static void NotifyAlertChanged(ClientModel* clientmodel, const uint256& hash, ChangeType status)
{
    WriteDebugLog("NotifyAlertChanged %s status=%i\n", hash.GetHex().c_str(), static_cast<int>(status));
    QMetaObject::invokeMethod(clientmodel, "updateAlert", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(hash.GetHex())), Q_ARG(int, status));
}

void ClientModel::subscribeToCoreSignals()
{
    // Each handler posts under csCoreHandlers, so that unsubscribing can wait for one that is
    // posting right now; posting never waits for the GUI thread.
    connChainChanged = uiSignalHub.NotifyChainChanged.connect([this]() {
        std::lock_guard<std::mutex> lock(csCoreHandlers);
        NotifyChainChanged(this);
    });
    connConnectionCount = uiSignalHub.NotifyConnectionCountChanged.connect([this](int nNewCount) {
        std::lock_guard<std::mutex> lock(csCoreHandlers);
        NotifyConnectionCountChanged(this, nNewCount);
    });
    connAlertChanged = uiSignalHub.NotifyAlertChanged.connect([this](const uint256& hash, ChangeType status) {
        std::lock_guard<std::mutex> lock(csCoreHandlers);
        NotifyAlertChanged(this, hash, status);
    });
}

void ClientModel::unsubscribeFromCoreSignals()
{
    connChainChanged.disconnect();
    connConnectionCount.disconnect();
    connAlertChanged.disconnect();
    // A handler that started before the disconnect may still be posting to this model; once it
    // has, the model's destruction drops the posted calls with it.
    std::lock_guard<std::mutex> lock(csCoreHandlers);
}
