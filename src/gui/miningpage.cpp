/*
 * Pressing the start button toggles between two kinds of mining, chosen by the type box. For a
 * pool, the child process's own signals drive minerStarted and minerFinished; for solo mining the
 * page calls these two slots itself, and the client model is told through setMiningStatus. Miner
 * output goes from the process through readProcessOutput to processOutput, which turns lines into
 * list entries, share counts and per-thread speeds, and updateSpeed sums these up for the label
 * and the client model. The flag miningActive ties it together: it selects start or stop and locks
 * the inputs during a run.
 */
#include "gui/miningpage.h"

#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>

#include "rpc/miner.h"
#include "ui_miningpage.h"

// The process and the timer are children of the page and go with it; the form is a plain object,
// which the destructor deletes.
MiningPage::MiningPage(QWidget* parent) : QWidget(parent), form(new Ui::MiningPageForm)
{
    form->setupUi(this);
    setFixedSize(400, 420);

    minerProcess = new QProcess(this);
    // Merging the channels lets one readAll fetch what the miner writes to standard error as well
    // as to standard output.
    minerProcess->setProcessChannelMode(QProcess::MergedChannels);
    readTimer = new QTimer(this);
    readTimer->setInterval(500);
    minerProgram = defaultMinerProgram();

    connect(readTimer, &QTimer::timeout, this, &MiningPage::readProcessOutput);
    connect(form->startButton, &QPushButton::pressed, this, &MiningPage::startPressed);
    connect(form->typeBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &MiningPage::typeChanged);
    connect(form->debugCheckBox, &QCheckBox::toggled, this, &MiningPage::debugToggled);
    connect(minerProcess, &QProcess::started, this, &MiningPage::minerStarted);
    connect(minerProcess, &QProcess::errorOccurred, this, &MiningPage::minerError);
    connect(minerProcess, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &MiningPage::minerFinished);
    connect(minerProcess, &QProcess::readyRead, this, &MiningPage::readProcessOutput);
}

MiningPage::~MiningPage()
{
    // The finished signal must not reach a half-destroyed page.
    minerProcess->disconnect(this);
    // The wait of at most a second lets the killed child end before its QProcess object is
    // destroyed.
    minerProcess->kill();
    minerProcess->waitForFinished(1000);
    delete form;
}

// Thread count and mining type are set here and not in loadSettings, as saveSettings does not
// store them either: they go back to the model through setMiningStatus. A null model leaves the
// form as it is.
void MiningPage::setModel(ClientModel* modelIn)
{
    clientModel = modelIn;
    loadSettings();
    if (!clientModel) return;
    connect(clientModel, &ClientModel::minerWaitChanged, this, &MiningPage::reportSoloMinerWait);
    form->threadsBox->setValue(clientModel->getMiningThreads());
    form->typeBox->setCurrentIndex(clientModel->miningType() == ClientModel::PoolMining ? 1 : 0);
}

// A full path keeps QProcess from searching PATH for the bare name.
QString MiningPage::defaultMinerProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath("minerd");
}

// The pattern asks for "://" after the scheme, so a server typed as "pool:80" does not count as
// having one. The two-argument arg fills both places in one pass; a "%2" inside the server text is
// therefore left as typed.
QString MiningPage::poolUrl(const QString& server, const QString& port)
{
    static const QRegularExpression scheme("^[A-Za-z][A-Za-z0-9+.-]*://");
    QString url = server;
    if (!scheme.match(url).hasMatch()) url.prepend("http://");
    return QString("%1:%2").arg(url, port);
}

// Each list element reaches the miner as one argument with no shell between, so blanks or quotes
// in the user name or password need no quoting.
QStringList MiningPage::minerArguments() const
{
    QStringList args;
    args << "--algo"
         << "scrypt";
    args << "--scantime" << form->scantimeBox->text();
    args << "--url" << poolUrl(form->serverLine->text(), form->portLine->text());
    args << "--userpass" << QString("%1:%2").arg(form->usernameLine->text(), form->passwordLine->text());
    args << "--threads" << form->threadsBox->text();
    args << "--retries"
         << "-1";
    args << "-P";
    return args;
}

// Works on a copy of the real arguments and replaces the element after "--userpass", so user "bob"
// shows as "bob:". The joined text is for reading; it is not quoted for use in a shell.
QString MiningPage::minerCommandEcho() const
{
    QStringList args = minerArguments();
    const int pos = args.indexOf("--userpass");
    if (pos >= 0 && pos + 1 < args.size()) args[pos + 1] = form->usernameLine->text() + ":";
    return minerProgram + " " + args.join(" ");
}

// Stopping a pool run merely kills the process, and the page changes state when the finished
// signal arrives. A solo run has no process to wait for, so minerFinished is called directly. The
// thread box is locked during a run, so reading it again on a stop yields the number the run began
// with.
void MiningPage::startPressed()
{
    startedThreads = form->threadsBox->value();
    if (miningActive) {
        if (getMiningType() == ClientModel::PoolMining)
            stopPoolMining();
        else
            minerFinished();
        return;
    }
    saveSettings();
    if (getMiningType() == ClientModel::PoolMining)
        startPoolMining();
    else
        minerStarted();
}

// Speeds and counters of an earlier run are cleared first; otherwise its threads would enter the
// new average in updateSpeed. miningActive is not set here but in minerStarted, once the process
// reports that it runs.
void MiningPage::startPoolMining()
{
    const QStringList args = minerArguments();
    threadSpeeds.clear();
    acceptedShares = 0;
    rejectedShares = 0;
    acceptedSinceBlock = 0;
    rejectedSinceBlock = 0;

    if (form->debugCheckBox->isChecked()) form->list->addItem(minerCommandEcho());

    form->mineSpeedLabel->setText("Speed: N/A");
    form->shareCount->setText("Accepted: 0 - Rejected: 0");
    // The wait below blocks the GUI thread for up to MinerStartTimeoutMillis, that is 10 seconds.
    minerProcess->start(minerProgram, args, QIODevice::ReadWrite);
    // A program that neither starts nor fails within the limit is given up on; its error
    // signal reports the failure.
    if (!minerProcess->waitForStarted(MinerStartTimeoutMillis) && minerProcess->state() == QProcess::Starting)
        minerProcess->kill();
    readTimer->start();
}

// Leaves miningActive and the button alone: killing the process leads to its finished signal, and
// minerFinished does the rest.
void MiningPage::stopPoolMining()
{
    form->mineSpeedLabel->setText("");
    minerProcess->kill();
    readTimer->stop();
}

// Called just before a start, so edits to the pool fields are kept once mining is begun with them.
void MiningPage::saveSettings()
{
    if (!clientModel) return;
    clientModel->setMiningDebug(form->debugCheckBox->isChecked());
    clientModel->setMiningScanTime(form->scantimeBox->value());
    clientModel->setMiningServer(form->serverLine->text());
    clientModel->setMiningPort(form->portLine->text());
    clientModel->setMiningUsername(form->usernameLine->text());
    clientModel->setMiningPassword(form->passwordLine->text());
}

// Setting the check box can fire debugToggled, which writes the value just read back to the model
// and so changes nothing.
void MiningPage::loadSettings()
{
    if (!clientModel) return;
    form->debugCheckBox->setChecked(clientModel->getMiningDebug());
    form->scantimeBox->setValue(clientModel->getMiningScanTime());
    form->serverLine->setText(clientModel->getMiningServer());
    form->portLine->setText(clientModel->getMiningPort());
    form->usernameLine->setText(clientModel->getMiningUsername());
    form->passwordLine->setText(clientModel->getMiningPassword());
}

// Reached from both readyRead and the timer; whichever comes second finds nothing left, and
// processOutput returns on the empty text.
void MiningPage::readProcessOutput()
{
    processOutput(minerProcess->readAll());
}

void MiningPage::processOutput(const QByteArray& output)
{
    // 8-bit text up to the first NUL byte.
    const QString outputString = QString::fromLocal8Bit(output.constData());
    if (outputString.isEmpty()) return;

    const QStringList list = outputString.split("\n", Qt::SkipEmptyParts);
    for (const QString& line : list) {
        // Only lines that open with "[" go on, which getTime relies on; protocol dumps are dropped
        // before they can fill the debug list.
        if (!line.startsWith("[") || line.contains("JSON protocol") || line.contains("HTTP hdr")) continue;

        if (form->debugCheckBox->isChecked()) {
            form->list->addItem(line.trimmed());
            form->list->scrollToBottom();
        }

        // The first matching phrase decides, so a line gives at most one report.
        if (line.contains("(yay!!!)")) {
            reportToList("Share accepted", ReportShareAccepted, getTime(line));
        } else if (line.contains("(booooo)")) {
            reportToList("Share rejected", ReportShareRejected, getTime(line));
        } else if (line.contains("LONGPOLL detected new block")) {
            reportToList("LONGPOLL detected a new block", ReportNewBlock, getTime(line));
        } else if (line.contains("Supported options:")) {
            reportToList("Miner didn't start properly. Try checking your settings.", ReportNotice, QString());
        } else if (line.contains("The requested URL returned error: 403")) {
            reportToList("Couldn't connect. Please check your username and password.", ReportNotice,
                         QString());
        } else if (line.contains("HTTP request failed")) {
            reportToList("Couldn't connect. Please check pool server and port.", ReportNotice, QString());
        } else if (line.contains("JSON-RPC call failed")) {
            reportToList("Couldn't communicate with server. Retrying in 30 seconds.", ReportNotice,
                         QString());
        } else if (line.contains("thread ") && line.contains("khash/s")) {
            // "[date time] thread N: hashes, S khash/s"
            const int numberStart = line.indexOf("thread ") + 7;
            int numberEnd = numberStart;
            while (numberEnd < line.size() && line.at(numberEnd).isDigit())
                numberEnd++;
            // The 7 is the length of "thread ". For "thread 12: " the digits run up to the colon
            // and give 12; with no digits the id is 0.
            const int threadID = line.mid(numberStart, numberEnd - numberStart).toInt();

            // From "thread 0: 4096 hashes, 5.25 khash/s" this takes ", 5.25 khash/s"; chopping the
            // 8 characters of " khash/s" and removing ", " leaves "5.25".
            QString threadSpeed = line.mid(line.indexOf(","));
            threadSpeed.chop(8);
            threadSpeed.remove(", ");
            threadSpeed.remove(" ");
            threadSpeed.remove('\n');
            // Keyed by thread, so a newer figure replaces the older one instead of adding to the
            // sum.
            threadSpeeds[threadID] = threadSpeed.toDouble();
            updateSpeed();
        }
    }
}

// A process that fails to start sends no finished signal, so the failure is told here. Other
// errors are passed over: a crash or a kill also ends in minerFinished.
void MiningPage::minerError(QProcess::ProcessError error)
{
    if (error == QProcess::FailedToStart) {
        reportToList(
            "Miner failed to start. Make sure you have the minerd executable and libraries in the "
            "same directory as Quillaret-Qt.",
            ReportNotice, QString());
    }
}

// Runs on the finished signal and, for solo mining, straight from startPressed. The type box stays
// locked until updateStartButton, so getMiningType still names the kind that was running.
void MiningPage::minerFinished()
{
    if (getMiningType() == ClientModel::SoloMining)
        reportToList("Solo mining stopped.", ReportNotice, QString());
    else
        reportToList("Miner exited.", ReportNotice, QString());
    form->list->addItem("");
    miningActive = false;
    updateStartButton();
    if (clientModel) clientModel->setMiningStatus(getMiningType(), false, startedThreads, 0);
}

void MiningPage::minerStarted()
{
    // A repeated call while mining passes the status on again but adds no second line to the list.
    const bool fWasActive = miningActive;
    miningActive = true;
    updateStartButton();
    if (clientModel) clientModel->setMiningStatus(getMiningType(), true, startedThreads, 0);
    if (fWasActive) return;
    // Told after the start, once the client model knows whether the solo miner has to wait.
    if (getMiningType() == ClientModel::SoloMining)
        reportSoloMinerWait(clientModel ? clientModel->getMinerWait() : 0);
    else
        reportToList("Miner started. You might not see any output for a few minutes.", ReportStarted,
                     QString());
}

// Also the slot for the model's wait changes, hence the guard: a change that comes while nothing
// or the pool is mining is not reported. Any value other than the two waits counts as mining.
void MiningPage::reportSoloMinerWait(int wait)
{
    if (!miningActive || getMiningType() != ClientModel::SoloMining) return;
    // As the miner's log says it: its threads then wait at no cost instead of hashing.
    if (wait == static_cast<int>(MinerWait::Peer))
        reportToList("Solo mining is waiting for a peer before mining.", ReportNotice, QString());
    else if (wait == static_cast<int>(MinerWait::BlockDownload))
        reportToList("Solo mining is waiting for the block download to end before mining.", ReportNotice,
                     QString());
    else
        reportToList("Solo mining started.", ReportNotice, QString());
}

// With 4 threads started and two reports of 5 and 5.5, the sum 10.5 becomes 10.5 / 2 * 4 = 21,
// shown as "~21 khash/sec"; the "~" marks an estimate and goes once as many threads have reported
// as were started.
void MiningPage::updateSpeed()
{
    double totalSpeed = 0;
    for (double speed : threadSpeeds)
        totalSpeed += speed;
    const int totalThreads = threadSpeeds.size();

    // Scaled up to the started threads from those that reported; nothing reported reads 0.
    if (totalThreads != startedThreads && totalThreads > 0)
        totalSpeed = totalSpeed / totalThreads * startedThreads;

    const QString speedString = QString::number(totalSpeed, 'g', 6);
    const QString threadsString = QString::number(startedThreads);
    if (totalThreads == startedThreads)
        form->mineSpeedLabel->setText(
            QString("Speed: %1 khash/sec - %2 thread(s)").arg(speedString, threadsString));
    else
        form->mineSpeedLabel->setText(
            QString("Speed: ~%1 khash/sec - %2 thread(s)").arg(speedString, threadsString));

    // Chained arg calls fill the lowest number left, so the order is accepted, rejected, then the
    // two counts since the last block: "Accepted: 5 (2) - Rejected: 1 (0)".
    form->shareCount->setText(QString("Accepted: %1 (%3) - Rejected: %2 (%4)")
                                  .arg(acceptedShares)
                                  .arg(rejectedShares)
                                  .arg(acceptedSinceBlock)
                                  .arg(rejectedSinceBlock));

    // The model gets hashes per second, so 21 khash/s is passed as 21000.
    if (clientModel)
        clientModel->setMiningStatus(getMiningType(), true, startedThreads,
                                     static_cast<int>(totalSpeed * 1000));
}

// An empty time means now. The share kinds raise their counters before updateSpeed redraws the
// label; a new block resets the bracketed counts, which the label shows at its next redraw.
void MiningPage::reportToList(const QString& msg, int type, const QString& time)
{
    const QString timeText = time.isEmpty() ? QTime::currentTime().toString("hh:mm:ss") : time;
    const QString message = QString("[%1] - %2").arg(timeText, msg);

    switch (type) {
        case ReportShareAccepted:
            acceptedShares++;
            acceptedSinceBlock++;
            updateSpeed();
            break;
        case ReportShareRejected:
            rejectedShares++;
            rejectedSinceBlock++;
            updateSpeed();
            break;
        case ReportNewBlock:
            acceptedSinceBlock = 0;
            rejectedSinceBlock = 0;
            break;
        default:
            break;
    }

    form->list->addItem(message);
    form->list->scrollToBottom();
}

// The 21 characters are "[", a ten-character date, a blank, "hh:mm:ss" and "]". Without the
// brackets 19 remain, and removing the first 11, date and blank, leaves the time.
QString MiningPage::getTime(const QString& line)
{
    if (!line.contains("[")) return QString();
    QString time = line.left(21);
    time.remove("[");
    time.remove("]");
    time.remove(0, 11);
    return time;
}

// The debug box is left out, so it can be switched during a run; processOutput looks at it for
// each line.
void MiningPage::enableMiningControls(bool enable)
{
    form->typeBox->setEnabled(enable);
    form->threadsBox->setEnabled(enable);
    enablePoolMiningControls(enable);
}

void MiningPage::enablePoolMiningControls(bool enable)
{
    form->scantimeBox->setEnabled(enable);
    form->serverLine->setEnabled(enable);
    form->portLine->setEnabled(enable);
    form->usernameLine->setEnabled(enable);
    form->passwordLine->setEnabled(enable);
}

// Index 1 is the pool; any other index, also -1 for no selection, counts as solo.
ClientModel::MiningType MiningPage::getMiningType()
{
    return form->typeBox->currentIndex() == 1 ? ClientModel::PoolMining : ClientModel::SoloMining;
}

void MiningPage::typeChanged(int index)
{
    if (index == 0)
        enablePoolMiningControls(false);
    else if (index == 1)
        enablePoolMiningControls(true);
}

// Stored at once, unlike the pool fields, which wait for the next start.
void MiningPage::debugToggled(bool checked)
{
    if (clientModel) clientModel->setMiningDebug(checked);
}

// Call it after each change of miningActive, as both the caption and the locking of the inputs
// derive from that flag.
void MiningPage::updateStartButton()
{
    form->startButton->setText(miningActive ? "Stop Mining" : "Start Mining");
    enableMiningControls(!miningActive);
}
