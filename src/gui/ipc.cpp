#include "gui/ipc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/permissions.hpp>
#include <chrono>
#include <memory>

#include "util/debuglog.h"
#include "util/shutdown.h"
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

/** Whether the queue's shared-memory object is this user's and nobody else's to write. A queue
 *  another user made under our name would let that user hand us URIs, or read ours. */
bool IsOwnQueue()
{
    struct stat st;
    std::string strPath = "/dev/shm/" + ipcQueueName();
    if (stat(strPath.c_str(), &st) != 0) return true;  // not kept there on this system: nothing to check
    return st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

message_queue* CreateQueue()
{
    boost::interprocess::permissions perm(0600);
    return new message_queue(boost::interprocess::open_or_create, ipcQueueName().c_str(), IPC_MAX_MESSAGES,
                             IPC_MAX_MESSAGE_SIZE, perm);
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

std::string ipcQueueName()
{
    return "CorvaneURI" + std::to_string(static_cast<unsigned long>(getuid()));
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

IpcSendResult ipcSendURI(const std::string& strURI, const char* pszContext)
{
    try {
        message_queue mq(boost::interprocess::open_only, ipcQueueName().c_str());
        if (!IsOwnQueue()) {
            WriteDebugLog("%s - the URI queue %s is not this user's own; not used\n", pszContext,
                          ipcQueueName().c_str());
            return IPC_ERROR;
        }
        if (mq.try_send(strURI.data(), strURI.size(), 0)) return IPC_SENT;
        return IPC_FULL;
    } catch (const interprocess_exception& ex) {
        if (ex.get_error_code() == boost::interprocess::not_found_error) return IPC_NO_QUEUE;
        WriteDebugLog("%s - boost interprocess exception #%d: %s\n", pszContext, ex.get_error_code(),
                      ex.what());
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
    message_queue* mq = nullptr;
    char buffer[IPC_MAX_MESSAGE_SIZE + 1] = {};
    message_queue::size_type nSize = 0;
    unsigned int nPriority = 0;
    try {
        mq = CreateQueue();
        // What second starts put in while this instance was still starting (or what a crashed
        // instance's queue still holds).
        if (IsOwnQueue()) {
            for (unsigned int i = 0; i < IPC_MAX_MESSAGES; i++) {
                if (!mq->timed_receive(&buffer, sizeof(buffer), nSize, nPriority, DeadlineIn(1))) break;
                DeliverMessage(buffer, nSize);
            }
        }
        // A fresh queue of this instance's own, also when a stale or foreign one was there.
        message_queue::remove(ipcQueueName().c_str());
        delete mq;
        mq = nullptr;
        mq = CreateQueue();
        if (!IsOwnQueue()) {
            WriteDebugLog("ipcInit() - the URI queue %s is not this user's own; no URI hand-over\n",
                          ipcQueueName().c_str());
            delete mq;
            return;
        }
    } catch (const interprocess_exception& ex) {
        WriteDebugLog("ipcInit() - boost interprocess exception #%d: %s\n", ex.get_error_code(), ex.what());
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
