// Helpers shared by the desktop's windows, pages and models: date texts, address fields, the
// payment URI parser, HTML escaping, the clipboard, the save dialog, the thread-aware connection
// type of the core bridges, the obscured-window test, the debug log, the session autostart
// entry, the help box and the tool-tip filter.
// GUI thread only, except blockingGUIThreadConnection and the pure text helpers.
#ifndef QUILLARET_GUI_GUIUTIL_H
#define QUILLARET_GUI_GUIUTIL_H

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <boost/filesystem/path.hpp>
#include <functional>
#include <string>

struct SendCoinsRecipient;
class QValidatedLineEdit;
class QLineEdit;
class QWidget;
class QDateTime;
class QUrl;
class QAbstractItemView;
class QFont;

namespace GUIUtil {

/** The locale's short date, a blank and "hh:mm". */
QString dateTimeStr(const QDateTime& datetime);
QString dateTimeStr(qint64 nTime);

/** A fixed-width font for addresses. */
QFont addressFont();

/** At most 35 characters, the address validator (parented to parent) and the address font. */
void setupAddressEdit(QLineEdit* widget, QWidget* parent);

/** Reads a "quillaret:" URI (address, "label", "amount", unknown "req-" keys refused) into *out
 *  when given. False, with *out untouched, for any fault. */
bool parseCorvaneURI(const QUrl& uri, SendCoinsRecipient* out);
bool parseCorvaneURI(QString uri, SendCoinsRecipient* out);

/** Escapes <, >, & and the double quote; with fMultiLine each line feed also becomes "<br>\n".
 *  Every text from the wallet, the chain or a peer shown as rich text goes through this. */
QString HtmlEscape(const QString& str, bool fMultiLine = false);
/** The same for a core byte string (UTF-8). */
QString HtmlEscape(const std::string& str, bool fMultiLine = false);

/** A modal critical box with one Ok button whose text is shown as plain text whatever it holds:
 *  messages carry texts from the wallet, the chain and peers, which Qt would otherwise take for
 *  rich text when they look like markup. */
void showCriticalPlainText(QWidget* parent, const QString& title, const QString& text);

/** Puts the data (role) of the first selected row's column on the clipboard. */
void copyEntryData(QAbstractItemView* view, int column, int role = Qt::EditRole);

/** The platform's save dialog; a chosen name without suffix gets the chosen filter's suffix
 *  ("Comma separated file (*.csv)" gives "csv"), stored in *selectedSuffixOut when given.
 *  Empty when cancelled. */
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut);
/** The CSV export of a page: asks for a file name with the caption (cancel ends it), writes it
 *  through writeFile and shows a critical box naming the file when that fails. The texts are
 *  translated in the context of the parent's class. */
void exportCSV(QWidget* parent, const QString& caption, const std::function<bool(const QString&)>& writeFile);

/** The naming step of getSaveFileName, without the dialog. */
QString completeSaveFileName(const QString& filename, const QString& selectedFilter,
                             QString* selectedSuffixOut);

/** Direct in the GUI thread, else blocking queued: a core thread so waits for the GUI thread, and
 *  the GUI thread never waits for itself. Any thread. */
Qt::ConnectionType blockingGUIThreadConnection();

/** Whether the widget at the screen point of p (widget coordinates) belongs to w's window. */
bool checkPoint(const QPoint& p, const QWidget* w);
/** True unless the four corners and the centre of w are its own. */
bool isObscured(QWidget* w);

/** Opens "debug.log" of the data directory with the desktop's handler, when it exists. */
void openDebugLogfile();

/** The session autostart entry: $XDG_CONFIG_HOME/autostart/quillaret.desktop (default
 *  ~/.config/autostart/). */
boost::filesystem::path startupShortcutPath();
bool GetStartOnSystemStartup();
/** Removes the entry; with fAutoStart writes it again for this executable with "-min" (and
 *  "-testnet" on the test network). False when it cannot be written. */
bool SetStartOnSystemStartup(bool fAutoStart);

/** Turns plain tool tips longer than the threshold into rich text, so that they wrap. */
class ToolTipToRichTextFilter : public QObject
{
    Q_OBJECT

public:
    explicit ToolTipToRichTextFilter(int size_threshold, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* obj, QEvent* evt) override;

private:
    int size_threshold;
};

/** The command-line help: version and usage, the core's options and the desktop's own. */
class HelpMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    explicit HelpMessageBox(QWidget* parent = nullptr);

    /** The whole help text as the console shows it. */
    QString helpText() const { return headerText + "\n" + coreOptionsText + "\n" + uiOptionsText; }
    /** Writes the help to standard output, where a user who asked for it on the command line
     *  reads it. */
    void showOrPrint();

private:
    QString headerText;
    QString coreOptionsText;
    QString uiOptionsText;
};

}  // namespace GUIUtil

#endif
