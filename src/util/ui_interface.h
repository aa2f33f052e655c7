// The signal hub through which the core talks to its front end (message boxes, fee questions,
// progress, translations, shut-down requests, view refreshes), the translation call `_` and the
// console handlers of the daemon. The hub is one process-wide object that lives from before the
// first static initialiser of any file including this header until after the last such file's
// statics are destroyed. Safe for concurrent use: each signal guards its own handler list, and
// handlers run synchronously in the emitting thread without that guard held.
#ifndef QUILLARET_UI_INTERFACE_H
#define QUILLARET_UI_INTERFACE_H

#include <cstdint>
#include <string>

#include <boost/signals2/last_value.hpp>
#include <boost/signals2/signal.hpp>

#include "util/uint256.h"

/** Bits of the style word of ShowMessageBox. */
enum MessageBoxStyle {
    MBS_OK = 0x4,         // a box with an acknowledgement button; every emitter sets it
    MBS_WARNING = 0x100,  // the message is a warning
    MBS_MODAL = 0x40000,  // the emitting thread waits in the handler until the box is dismissed
};

/** Kind of change in a notification; shared with the wallet's signals. */
enum ChangeType {
    CT_NEW = 0,
    CT_UPDATED = 1,
    CT_DELETED = 2,
};

/** Nine multicast signals; handlers run in connection order. Members are constructed in this
 *  order and destroyed in reverse. */
class CUISignalHub
{
public:
    /** Message, caption, style (MessageBoxStyle bits). A handler may block until dismissed. */
    boost::signals2::signal<void(const std::string& strMessage, const std::string& strCaption, int nStyle)>
        ShowMessageBox;
    /** Required fee (base units), caption -> whether to pay. The last handler's answer counts;
     *  emitting with no handler throws boost::signals2::no_slots_error. */
    boost::signals2::signal<bool(int64_t nFeeRequired, const std::string& strCaption),
                            boost::signals2::last_value<bool>>
        ConfirmFee;
    boost::signals2::signal<void(const std::string& strURI)> NotifyURIReceived;
    boost::signals2::signal<void(const std::string& strMessage)> NotifyInitProgress;
    /** Asks the front end to quit; may be raised repeatedly for one request. */
    boost::signals2::signal<void()> RequestShutdown;
    /** Text -> translation; the result is the last handler's answer, empty with no handler. */
    boost::signals2::signal<std::string(const char* pszText)> TranslateText;
    boost::signals2::signal<void()> NotifyChainChanged;
    boost::signals2::signal<void(int nNewCount)> NotifyConnectionCountChanged;
    /** Emitted with cs_mapAlerts held. */
    boost::signals2::signal<void(const uint256& hashAlert, ChangeType nChange)> NotifyAlertChanged;
};

/** The hub of the process. Bound at compile time to storage in which the hub is built before any
 *  static initialiser of a file that includes this header runs (provided the include comes
 *  before that file's own statics), so core code may emit from anywhere, even before main. */
extern CUISignalHub& uiSignalHub;

/** Builds the hub on the first construction and destroys it on the last destruction; one
 *  instance per file that includes this header (the same scheme the standard streams use). */
class CUISignalHubLifetime
{
public:
    CUISignalHubLifetime();
    ~CUISignalHubLifetime();
    CUISignalHubLifetime(const CUISignalHubLifetime&) = delete;
    CUISignalHubLifetime& operator=(const CUISignalHubLifetime&) = delete;
};
static CUISignalHubLifetime uiSignalHubLifetime;

/** Translates a user-visible text through TranslateText: the answer of the last handler, or a
 *  copy of the text when no handler answered (a null text gives the empty string). */
std::string _(const char* pszText);

/** Connects ConsoleMessageBox to ShowMessageBox and ConsoleConfirmFee to ConfirmFee. Called once
 *  by the daemon before anything can emit; the desktop program never calls it. */
void ConnectConsoleUIHandlers();

/** Writes "<caption>: <message>\n" to the debug log and then to standard error; the style is
 *  ignored and the call never blocks for the user. */
void ConsoleMessageBox(const std::string& strMessage, const std::string& strCaption, int nStyle);

/** Always true: the daemon pays every fee without asking. */
bool ConsoleConfirmFee(int64_t nFeeRequired, const std::string& strCaption);

#endif
