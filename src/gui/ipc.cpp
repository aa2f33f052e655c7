#include "gui/ipc.h"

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
    try {
        QueueFileState state = QueueFileNow();
        if (state == QUEUE_ABSENT) return IPC_NO_QUEUE;
        if (state == QUEUE_OWN) {
            message_queue mq(boost::interprocess::open_only, ipcQueueName().c_str());
            // Ours when looked at; once it is opened, what stands at the name must still be.
            if (QueueFileNow() == QUEUE_OWN)
                return mq.try_send(strURI.data(), strURI.size(), 0) ? IPC_SENT : IPC_FULL;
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
    } catch (const interprocess_exception& ex) {
        WriteDebugLog("%s", InterprocessErrorText("ipcInit()", ex).c_str());
        delete mq;
        return;
    }

    fIpcStopRequested = false;
    fIpcThreadRunning = true;
    if (!StartDetachedThread(ipcThread, mq)) {
        fIpcThreadRunning = false;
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
