// The single-instance hand-over of payment URIs: a Boost.Interprocess message queue named
// "CorvaneURI" followed by the user id (so that users never share one), mode 0600, holding up to
// 2 messages of at most 255 bytes. A second start puts its URI into the queue and exits; the
// running instance's receiver thread ("corvane-gui-ipc") passes each message that is one
// "quillaret:" URI to the hub's NotifyURIReceived and drops anything else. While the receiver
// runs, its process holds a lock on the queue's file; a queue nobody holds (its instance ended,
// perhaps killed) takes no URI, and the second start runs on its own.
// ipcInit and ipcStop run in the GUI thread; the send helper in any thread.
#ifndef QUILLARET_GUI_IPC_H
#define QUILLARET_GUI_IPC_H

#include <cstddef>
#include <string>

/** Largest message the queue takes. */
static const size_t IPC_MAX_MESSAGE_SIZE = 255;
static const unsigned int IPC_MAX_MESSAGES = 2;
/** How long a second start waits for room in a running instance's full queue. */
static const int IPC_SEND_WAIT_MILLIS = 10000;

/** "CorvaneURI" followed by the real user id (and strIpcQueueTestSuffix). */
std::string ipcQueueName();
/** Tests only: appended to the queue's name, so that a test never meets a running program's
 *  queue. Empty in the program. Set before any queue is used. */
extern std::string strIpcQueueTestSuffix;

/** Whether a message is one "quillaret:" URI (scheme in any case) of at most
 *  IPC_MAX_MESSAGE_SIZE bytes, with no blank, control character or byte outside printable
 *  ASCII (a URI carries everything else percent-encoded). */
bool ipcIsURIMessage(const std::string& strMessage);

/** Whether the argument begins with "quillaret:", in any case. */
bool ipcHasURIScheme(const std::string& strArg);

enum IpcSendResult {
    IPC_SENT,      // in the queue of a running instance
    IPC_FULL,      // the running instance's queue stayed full for IPC_SEND_WAIT_MILLIS
    IPC_NO_QUEUE,  // no instance of this user runs (no queue, or one left by an ended instance)
    IPC_ERROR,     // any other interprocess error (a message too long, a foreign queue); logged
    IPC_REFUSED,   // not one URI (ipcIsURIMessage), which the receiver would drop; nothing done
};
/** Opens the existing queue (never creates it) and puts the URI in when a running instance's
 *  receiver holds the queue (ipcInit takes a lock on the queue's file that the process keeps
 *  until its receiver ends or it dies); a full queue is waited on for IPC_SEND_WAIT_MILLIS at
 *  most, while that receiver still runs and no shut-down is asked for. An interprocess error
 *  other than a missing queue is logged as "<pszContext> - boost interprocess
 *  exception #%d: %s\n". A queue that is not this user's own (a regular file of this user's,
 *  mode 0600, in /dev/shm) is neither opened nor written to; one whose header does not say it is
 *  ready within a second is given up with an error. With pstrErrorRet, the error's line is put
 *  there instead of the log: before the options are read, the log has no place yet. */
IpcSendResult ipcSendURI(const std::string& strURI, const char* pszContext,
                         std::string* pstrErrorRet = nullptr);

/** Creates this instance's queue, delivers what earlier starts left in it, holds the queue for
 *  second starts to see, and starts the receiver thread. Errors are logged; the program then runs without
 * hand-over, also when the name is taken by a queue that is not this user's own or that stays unready (it
 * waits a second at most). */
void ipcInit();

/** The receiver thread's entry and loop; parg is the queue, which the thread owns. */
void ipcThread(void* parg);
void ipcThreadLoop(void* parg);

/** Ends the receiver thread and waits for it (while it waits for the GUI thread to take a URI,
 *  the GUI thread's events are processed here), so that nothing it reaches outlives it. GUI
 *  thread; nothing when no receiver runs. */
void ipcStop();

#endif
