// The desktop's view of the running node: connections, block counts, difficulty, the best
// block's time, alerts, warnings, versions and the start time; also the mining settings of the
// running program and the switch of the built-in miner. Lives in the GUI thread: core threads
// reach it only through three hub handlers that post queued calls, and its 500 ms poll tries the
// chain lock and skips a round while a core thread holds it (that thread may be waiting for the
// GUI thread, to show a message or ask about a fee).
#ifndef QUILLARET_GUI_CLIENTMODEL_H
#define QUILLARET_GUI_CLIENTMODEL_H

#include <QDateTime>
#include <QObject>
#include <QString>
#include <boost/signals2/connection.hpp>
#include <mutex>

class OptionsModel;
class QTimer;

/** The program's start time, seconds since 1970, taken while the static objects are built. */
extern const qint64 clientStartTime;

class ClientModel : public QObject
{
    Q_OBJECT

public:
    explicit ClientModel(OptionsModel* optionsModel, QObject* parent = nullptr);
    ~ClientModel() override;

    enum MiningType {
        SoloMining,
        PoolMining,
    };

    OptionsModel* getOptionsModel() { return optionsModel; }

    int getNumConnections() const;
    /** The best height; the last one seen while the chain lock is busy. */
    int getNumBlocks() const;
    int getNumBlocksAtStartup();
    int getNumBlocksOfPeers() const;
    /** The best block's difficulty, 1.0 without one; these two give the last value read while a
     *  core thread holds the chain lock. */
    double getDifficulty() const;
    QDateTime getLastBlockDate() const;
    bool isTestNetwork() const;
    bool inInitialBlockDownload() const;
    /** The warnings read with the chain lock; the last text read while a core thread holds it. */
    QString getStatusBarWarnings() const;
    QString formatFullVersion() const;
    QString formatBuildDate() const;
    QString getClientName() const;
    QString formatClientStartupTime() const;
    /** The built-in miner's rate in hashes per second; 0 when its measurement is over 8 s old. */
    int getHashRate() const;

    MiningType miningType() const { return currentMiningType; }
    int getMiningThreads() const { return minerThreadCount; }
    bool getMining() const { return miningOn; }
    bool getMiningDebug() const { return minerDebug; }
    void setMiningDebug(bool debug) { minerDebug = debug; }
    int getMiningScanTime() const { return minerScanTime; }
    void setMiningScanTime(int scantime) { minerScanTime = scantime; }
    QString getMiningServer() const { return poolServer; }
    void setMiningServer(const QString& server) { poolServer = server; }
    QString getMiningPort() const { return poolPort; }
    void setMiningPort(const QString& port) { poolPort = port; }
    QString getMiningUsername() const { return poolUsername; }
    void setMiningUsername(const QString& username) { poolUsername = username; }
    QString getMiningPassword() const { return poolPassword; }
    void setMiningPassword(const QString& password) { poolPassword = password; }
    /** Starts or stops the built-in miner when solo mining is switched, records the state and
     *  emits miningChanged with the given rate (not mining while the solo miner waits). */
    void setMiningStatus(MiningType type, bool mining, int threads, int hashrate);
    /** With solo mining on, what its threads wait for before they hash (a MinerWait: 1 a
     *  peer, 2 the end of the block download), else 0. */
    int getMinerWait() const;

private:
    OptionsModel* optionsModel;

    int knownBlockCount = 0;
    int knownPeerBlockCount = 0;
    int knownHashRate = 0;
    int knownMinerWait = 0;

    MiningType currentMiningType = SoloMining;
    int minerThreadCount = 1;
    bool miningOn = false;
    bool minerDebug = false;
    int minerScanTime = 15;
    QString poolServer;
    QString poolPort;
    QString poolUsername;
    QString poolPassword;

    int startupBlockCount = -1;
    mutable double dLastDifficulty = 1.0;
    mutable qint64 nLastBlockTime = 0;
    mutable QString strLastStatusBarWarnings;

    QTimer* refreshTimer;

    std::mutex csCoreHandlers;
    boost::signals2::connection connChainChanged;
    boost::signals2::connection connConnectionCount;
    boost::signals2::connection connAlertChanged;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();

Q_SIGNALS:
    void numConnectionsChanged(int count);
    void numBlocksChanged(int count, int countOfPeers);
    void miningChanged(bool mining, int count);
    /** The solo miner began or stopped waiting (getMinerWait's value). */
    void minerWaitChanged(int wait);
    /** Asynchronous message: an alert. */
    void error(const QString& title, const QString& message, bool modal);

public Q_SLOTS:
    void updateTimer();
    void updateNumConnections(int numConnections);
    void updateAlert(const QString& hash, int status);
};

#endif
