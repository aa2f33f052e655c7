// The desktop program's start-up and shut-down (GuiMain, which main calls), and the bridges that
// bind the core's signal hub to the window: each turns a hub signal raised in any thread into a
// queued or blocking call into the GUI thread, or answers it without a window.
#ifndef QUILLARET_GUI_GUIMAIN_H
#define QUILLARET_GUI_GUIMAIN_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

class CorvaneGUI;
class QSplashScreen;

/** The main window, while it can take calls from the bridges; null before it exists and after
 *  the event loop. Not owned (it lives on GuiMain's stack). */
extern std::atomic<CorvaneGUI*> pMainWindow;
/** The splash screen when it was shown; never cleared while GuiMain runs. GUI thread only. */
extern QSplashScreen* pSplashScreen;

void GuiShowMessageBox(const std::string& message, const std::string& caption, int style);
/** False without a window; true without asking below 100000 base units, at most the user's fee
 *  or when running as a daemon; otherwise the user's answer. */
bool GuiConfirmFee(int64_t nFeeRequired, const std::string& strCaption);
void GuiNotifyURIReceived(const std::string& strURI);
void GuiNotifyInitProgress(const std::string& message);
void GuiRequestShutdown();
std::string GuiTranslateText(const char* psz);

/** Connects the six bridges to the hub, in the hub's order. */
void ConnectGuiBridges();

/** Takes the window away from the bridges: from the return on no call reaches it, and every call
 *  that had already reached for it has finished (the GUI thread's events are processed while
 *  waiting, since such a call may be waiting for them). GUI thread. */
void DetachBridgesFromWindow();

/** Logs the exception (or an unknown one when null), shows the "Runaway exception" box and ends
 *  the process with status 1. GUI thread. */
[[noreturn]] void ShowRunawayException(const std::exception* e);

/** The whole program: the URI hand-over to a running instance, Qt, options, settings,
 *  translations, the splash screen, the core, the models and the window, the event loop and the
 *  shut-down. Returns the process's exit status. */
int GuiMain(int argc, char* argv[]);

#endif
