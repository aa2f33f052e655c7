#include "gui/ipc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/permissions.hpp>
#include <cerrno>
#include <chrono>
#include <memory>

#include "util/debuglog.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/ui_interface.h"

using boost::interprocess::interprocess_exception;
using boost::interprocess::message_queue;

namespace {

/** Set by ipcStop; the receiver leaves at its next check. */
std::atomic<bool> fIpcStopRequested(false);
/** True while a receiver thread runs. */
std::atomic<bool> fIpcThreadRunning(false);
/** The receiver's hold on its queue's file (see HoldQueue); -1 when none. */
int fdReceiverHold = -1;

const char* const URI_SCHEME = "quillaret:";

boost::posix_time::ptime DeadlineIn(int nMillis)
{
    return boost::posix_time::microsec_clock::universal_time() + boost::posix_time::millisec(nMillis);
}

enum QueueFileState {
    QUEUE_ABSENT,   // no queue of that name
    QUEUE_OWN,      // a regular file of this user's, mode 0600
    QUEUE_FOREIGN,  // anything else: not to be opened
};

/** What stands at the queue's name in /dev/shm, without following a link. It is looked at before
 *  the queue is opened: opening a queue waits for its header to say it is ready, so a file that
 *  another user planted there, saying "initializing" for ever, would hold the opener; and a queue
 *  another user can write could hand us URIs or read ours. */
QueueFileState QueueFileNow()
{
    struct stat st;
    const std::string strPath = "/dev/shm/" + ipcQueueName();
    if (lstat(strPath.c_str(), &st) != 0) return errno == ENOENT ? QUEUE_ABSENT : QUEUE_FOREIGN;
    if (S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 07777) == 0600) return QUEUE_OWN;
    return QUEUE_FOREIGN;
}

/** Opens the file at the queue's name when it is this user's own queue (as QueueFileNow says),
 *  without following a link and never kept across an exec; -1 otherwise. */
int OpenOwnQueueFile()
{
    const std::string strPath = "/dev/shm/" + ipcQueueName();
    int fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 07777) != 0600) {
        close(fd);
        return -1;
    }
    return fd;
}

/** The running instance holds an exclusive lock on its queue's file for as long as its receiver
 *  takes URIs. The kernel lets go of it when the process ends in any way, kill -9 included, so a
 *  queue left behind by a crash is seen to have no one behind it. */
void HoldQueue()
{
    int fd = OpenOwnQueueFile();
    if (fd < 0) return;
    // A second start looks with a shared lock for a moment only.
    for (int i = 0; i < 100; i++) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fdReceiverHold = fd;
            return;
        }
        SleepMillis(10);
    }
    WriteDebugLog("ipcInit() - cannot lock the URI queue %s\n", ipcQueueName().c_str());
    close(fd);
}

void ReleaseQueue()
{
    if (fdReceiverHold < 0) return;
    close(fdReceiverHold);
    fdReceiverHold = -1;
}

/** Whether the file fd is held by a running instance's receiver. */
bool ReceiverHolds(int fd)
{
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

/** Closes a file descriptor when it goes out of scope. */
struct CFdCloser
{
    int fd;
    ~CFdCloser()
    {
        if (fd >= 0) close(fd);
    }
};

/** Whether the file at the queue's name is still the one open as fd. */
bool StillAtName(int fd)
{
    struct stat stOpen, stName;
    const std::string strPath = "/dev/shm/" + ipcQueueName();
    return fstat(fd, &stOpen) == 0 && lstat(strPath.c_str(), &stName) == 0 &&
           stOpen.st_dev == stName.st_dev && stOpen.st_ino == stName.st_ino;
}

/** Puts the URI into the queue, waiting while it is full and its receiver still runs: the receiver
 *  takes one URI a second, so a few starts at once are handed over one after the other. */
IpcSendResult SendWhileReceiverRuns(message_queue& mq, int fdQueue, const std::string& strURI)
{
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        if (mq.timed_send(strURI.data(), strURI.size(), 0, DeadlineIn(100))) return IPC_SENT;
        // Ended meanwhile: this start may run as the instance itself.
        if (!ReceiverHolds(fdQueue)) return IPC_NO_QUEUE;
        if (fShutdownRequested ||
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(IPC_SEND_WAIT_MILLIS))
            return IPC_FULL;
    }
}

std::string NotOwnQueueText(const char* pszContext, const char* pszOutcome)
{
    return FormatString("%s - the URI queue %s is not this user's own; %s\n", pszContext,
                        ipcQueueName().c_str(), pszOutcome);
}

std::string InterprocessErrorText(const char* pszContext, const interprocess_exception& ex)
{
    return FormatString("%s - boost interprocess exception #%d: %s\n", pszContext, ex.get_error_code(),
                        ex.what());
}

/** Logs strError, or hands it to the caller when pstrErrorRet is given. */
void ReportError(const std::string& strError, std::string* pstrErrorRet)
{
    if (pstrErrorRet != nullptr)
        *pstrErrorRet = strError;
    else
        WriteDebugLog("%s", strError.c_str());
}

template <typename Mode>
message_queue* CreateQueue(Mode mode)
{
    boost::interprocess::permissions perm(0600);
    return new message_queue(mode, ipcQueueName().c_str(), IPC_MAX_MESSAGES, IPC_MAX_MESSAGE_SIZE, perm);
}

/** Passes a received message on, or drops it when it is not one URI. */
void DeliverMessage(const char* pchBuffer, size_t nSize)
{
    std::string strMessage(pchBuffer, nSize);
    if (!ipcIsURIMessage(strMessage)) {
        WriteDebugLog("URI hand-over: dropped a message of %u bytes that is not one URI\n",
                      static_cast<unsigned int>(nSize));
        return;
    }
    WriteDebugLog("URI hand-over: received a URI of %u bytes\n", static_cast<unsigned int>(nSize));
    uiSignalHub.NotifyURIReceived(strMessage);
}

}  // namespace

std::string strIpcQueueTestSuffix;

std::string ipcQueueName()
{
    return "CorvaneURI" + std::to_string(static_cast<unsigned long>(getuid())) + strIpcQueueTestSuffix;
}

bool ipcHasURIScheme(const std::string& strArg)
{
    const size_t nLen = std::char_traits<char>::length(URI_SCHEME);
    if (strArg.size() < nLen) return false;
    for (size_t i = 0; i < nLen; i++) {
        char c = strArg[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != URI_SCHEME[i]) return false;
    }
    return true;
}

bool ipcIsURIMessage(const std::string& strMessage)
{
    if (strMessage.size() > IPC_MAX_MESSAGE_SIZE || !ipcHasURIScheme(strMessage)) return false;
    for (unsigned char c : strMessage)
        if (c <= ' ' || c >= 0x7f) return false;
    return true;
}

IpcSendResult ipcSendURI(const std::string& strURI, const char* pszContext, std::string* pstrErrorRet)
{
    // What the receiver would drop is refused here, where the user can be told. One too long for
    // the queue meets the queue's own size error below.
    if (strURI.size() <= IPC_MAX_MESSAGE_SIZE && !ipcIsURIMessage(strURI)) return IPC_REFUSED;
    try {
        QueueFileState state = QueueFileNow();
        if (state == QUEUE_ABSENT) return IPC_NO_QUEUE;
        if (state == QUEUE_OWN) {
            CFdCloser queueFile{OpenOwnQueueFile()};
            if (queueFile.fd < 0 && QueueFileNow() == QUEUE_ABSENT) return IPC_NO_QUEUE;
            if (queueFile.fd >= 0) {
                // Left behind by an instance that has ended: nobody would take the URI.
                if (!ReceiverHolds(queueFile.fd)) return IPC_NO_QUEUE;
                message_queue mq(boost::interprocess::open_only, ipcQueueName().c_str());
                // Ours when looked at; once it is opened, what stands at the name must still be.
                if (QueueFileNow() == QUEUE_OWN && StillAtName(queueFile.fd))
                    return SendWhileReceiverRuns(mq, queueFile.fd, strURI);
            }
        }
        ReportError(NotOwnQueueText(pszContext, "not used"), pstrErrorRet);
        return IPC_ERROR;
    } catch (const interprocess_exception& ex) {
        if (ex.get_error_code() == boost::interprocess::not_found_error) return IPC_NO_QUEUE;
        ReportError(InterprocessErrorText(pszContext, ex), pstrErrorRet);
        return IPC_ERROR;
    }
}

void ipcThreadLoop(void* parg)
{
    WriteDebugLog("ipcThread started\n");
    message_queue* mq = static_cast<message_queue*>(parg);
    char buffer[IPC_MAX_MESSAGE_SIZE + 1] = {};
    while (true) {
        message_queue::size_type nSize = 0;
        unsigned int nPriority = 0;
        if (mq->timed_receive(&buffer, sizeof(buffer), nSize, nPriority, DeadlineIn(100))) {
            DeliverMessage(buffer, nSize);
            // One URI a second at most; the stop is still seen within a tenth of that.
            for (int i = 0; i < 10 && !fShuttingDown && !fIpcStopRequested; i++)
                SleepMillis(100);
        }
        if (fShuttingDown || fIpcStopRequested) break;
    }
    // Second starts from now on run on their own instead of waiting on a queue nobody reads.
    ReleaseQueue();
    message_queue::remove(ipcQueueName().c_str());
    delete mq;
}

void ipcThread(void* parg)
{
    SetThreadName("corvane-gui-ipc");
    try {
        ipcThreadLoop(parg);
    } catch (const std::exception& e) {
        LogExceptionAndContinue(&e, "ipcThread()");
    } catch (...) {
        LogExceptionAndContinue(nullptr, "ipcThread()");
    }
    ReleaseQueue();
    WriteDebugLog("ipcThread exited\n");
    fIpcThreadRunning = false;
}

void ipcInit()
{
    if (QueueFileNow() == QUEUE_FOREIGN) {
        WriteDebugLog("%s", NotOwnQueueText("ipcInit()", "no URI hand-over").c_str());
        return;
    }
    message_queue* mq = nullptr;
    char buffer[IPC_MAX_MESSAGE_SIZE + 1] = {};
    message_queue::size_type nSize = 0;
    unsigned int nPriority = 0;
    try {
        mq = CreateQueue(boost::interprocess::open_or_create);
        // What second starts put in while this instance was still starting (or what a crashed
        // instance's queue still holds); read only from a queue that is still ours once opened.
        if (QueueFileNow() == QUEUE_OWN) {
            for (unsigned int i = 0; i < IPC_MAX_MESSAGES; i++) {
                if (!mq->timed_receive(&buffer, sizeof(buffer), nSize, nPriority, DeadlineIn(1))) break;
                DeliverMessage(buffer, nSize);
            }
        }
        // A fresh queue of this instance's own, also when a stale one was there. Made exclusively:
        // a queue another user put under the name in between is not taken for ours.
        message_queue::remove(ipcQueueName().c_str());
        delete mq;
        mq = nullptr;
        mq = CreateQueue(boost::interprocess::create_only);
        if (QueueFileNow() != QUEUE_OWN) {
            WriteDebugLog("%s", NotOwnQueueText("ipcInit()", "no URI hand-over").c_str());
            delete mq;
            return;
        }
        HoldQueue();
    } catch (const interprocess_exception& ex) {
        WriteDebugLog("%s", InterprocessErrorText("ipcInit()", ex).c_str());
        delete mq;
        return;
    }

    fIpcStopRequested = false;
    fIpcThreadRunning = true;
    if (!StartDetachedThread(ipcThread, mq)) {
        fIpcThreadRunning = false;
        ReleaseQueue();
        delete mq;
    }
}

void ipcStop()
{
    if (!fIpcThreadRunning) return;
    fIpcStopRequested = true;
    // The receiver may be waiting for this thread to take a URI (a blocking call into the GUI
    // thread); it leaves within about 100 ms once that is done.
    auto start = std::chrono::steady_clock::now();
    while (fIpcThreadRunning && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        SleepMillis(10);
    }
    if (fIpcThreadRunning) WriteDebugLog("ipcStop() : the URI receiver did not end\n");
}
