// The single-instance hand-over of payment URIs: a Boost.Interprocess message queue named
// "CorvaneURI" followed by the user id (so that users never share one), mode 0600, holding up to
// 2 messages of at most 255 bytes. A second start puts its URI into the queue and exits; the
// running instance's receiver thread ("corvane-gui-ipc") passes each message that is one
// "quillaret:" URI to the hub's NotifyURIReceived and drops anything else.
// ipcInit and ipcStop run in the GUI thread; the send helper in any thread.
#ifndef QUILLARET_GUI_IPC_H
#define QUILLARET_GUI_IPC_H

#include <cstddef>
#include <string>

/** Largest message the queue takes. */
static const size_t IPC_MAX_MESSAGE_SIZE = 255;
static const unsigned int IPC_MAX_MESSAGES = 2;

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
    IPC_SENT,      // in the queue
    IPC_FULL,      // the queue holds 2 messages not yet taken
    IPC_NO_QUEUE,  // no instance of this user runs
    IPC_ERROR,     // any other interprocess error (a message too long, a foreign queue); logged
};
/** Opens the existing queue (never creates it) and tries to put the URI in without waiting. An
 *  interprocess error other than a missing queue is logged as "<pszContext> - boost interprocess
 *  exception #%d: %s\n". A queue that is not this user's own (a regular file of this user's,
 *  mode 0600, in /dev/shm) is neither opened nor written to; one whose header does not say it is
 *  ready within a second is given up with an error. With pstrErrorRet, the error's line is put
 *  there instead of the log: before the options are read, the log has no place yet. */
IpcSendResult ipcSendURI(const std::string& strURI, const char* pszContext,
                         std::string* pstrErrorRet = nullptr);

/** Creates this instance's queue, delivers what earlier starts left in it, and starts the
 *  receiver thread. Errors are logged; the program then runs without hand-over, also when the
 *  name is taken by a queue that is not this user's own or that stays unready (it waits a second
 *  at most). */
void ipcInit();

/** The receiver thread's entry and loop; parg is the queue, which the thread owns. */
void ipcThread(void* parg);
void ipcThreadLoop(void* parg);

/** Ends the receiver thread and waits for it (while it waits for the GUI thread to take a URI,
 *  the GUI thread's events are processed here), so that nothing it reaches outlives it. GUI
 *  thread; nothing when no receiver runs. */
void ipcStop();

#endif
