// MiningPage: the page from which the user mines, either with the node's built-in miner (solo,
// switched through the client model) or with the external pool miner "minerd" run as a child
// process, whose output lines become a log list, share counters and a speed figure. The mining
// settings live in the client model. GUI thread only.
#ifndef QUILLARET_GUI_MININGPAGE_H
#define QUILLARET_GUI_MININGPAGE_H

#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QWidget>

#include "gui/clientmodel.h"

class QTimer;

namespace Ui {
class MiningPageForm;
}

class MiningPage : public QWidget
{
    Q_OBJECT

public:
    enum ReportKind {
        ReportStarted = 0,
        ReportShareAccepted = 1,
        ReportShareRejected = 2,
        ReportNotice = 3,
        ReportNewBlock = 4,
    };

    /** How long a pool start waits for the program to be running. */
    static const int MinerStartTimeoutMillis = 10000;

    explicit MiningPage(QWidget* parent = nullptr);
    ~MiningPage() override;

    void setModel(ClientModel* clientModel);

    /** "minerd" beside this program's executable; never looked up in the current directory. */
    static QString defaultMinerProgram();
    /** The server as the miner's URL: a text that names a scheme is used as typed, any other
     *  gets "http://" in front; then ":" and the port. */
    static QString poolUrl(const QString& server, const QString& port);
    /** The miner's arguments for the form's current values. */
    QStringList minerArguments() const;
    /** The command line as the debug log shows it: the password left out. */
    QString minerCommandEcho() const;
    /** Another program in place of defaultMinerProgram (tests). */
    void setMinerProgram(const QString& program) { minerProgram = program; }

    int acceptedShareCount() const { return acceptedShares; }
    int rejectedShareCount() const { return rejectedShares; }
    bool isMiningActive() const { return miningActive; }
    /** The miner's reported speed per thread, khash/s. */
    const QMap<int, double>& reportedThreadSpeeds() const { return threadSpeeds; }
    /** Classifies the lines of one read of the miner's output, as the read timer does. */
    void processOutput(const QByteArray& output);

public Q_SLOTS:
    void startPressed();
    void startPoolMining();
    void stopPoolMining();
    void updateSpeed();
    void loadSettings();
    void saveSettings();
    void reportToList(const QString& msg, int type, const QString& time);
    void minerStarted();
    /** Says in the list whether the solo miner waits (a peer, the block download) or mines. */
    void reportSoloMinerWait(int wait);
    void minerError(QProcess::ProcessError error);
    void minerFinished();
    void readProcessOutput();
    QString getTime(const QString& line);
    void enableMiningControls(bool enable);
    void enablePoolMiningControls(bool enable);
    ClientModel::MiningType getMiningType();
    void typeChanged(int index);
    void debugToggled(bool checked);

private:
    Ui::MiningPageForm* form;
    ClientModel* clientModel = nullptr;
    bool miningActive = false;
    QProcess* minerProcess;
    QTimer* readTimer;
    QMap<int, double> threadSpeeds;
    int acceptedShares = 0;
    int rejectedShares = 0;
    int acceptedSinceBlock = 0;
    int rejectedSinceBlock = 0;
    int startedThreads = 0;
    QString minerProgram;

    void updateStartButton();
};

#endif
