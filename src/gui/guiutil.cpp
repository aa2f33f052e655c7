/*
 * Converts between the wallet's raw values and what the user sees or types, and handles the
 * desktop's small jobs with files, windows and the session. The functions keep no state between
 * calls, so the order of calls is free. A payment URI given as text is tidied first and then
 * passes through the QUrl overload, where address, keys and amount are checked. A CSV export runs
 * from the dialog through the suffix step to the caller's writer. The autostart functions take
 * their path from one place, where an empty path means that no home directory is known.
 */
#include "gui/guiutil.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFont>
#include <QHelpEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "crypto/base58.h"
#include "gui/corvaneaddressvalidator.h"
#include "gui/corvaneunits.h"
#include "gui/sendcoinsrecipient.h"
#include "node/inithelp.h"
#include "script/transaction.h"
#include "util/datadir.h"
#include "util/options.h"
#include "util/textformat.h"

namespace GUIUtil {

QString dateTimeStr(const QDateTime& date)
{
    // Just the date follows the system locale; the time is a fixed 24-hour "hh:mm" without
    // seconds.
    return QLocale::system().toString(date.date(), QLocale::ShortFormat) + QString(" ") +
           date.toString("hh:mm");
}

QString dateTimeStr(qint64 nTime)
{
    // The cast keeps the low 32 bits, so the time shown is a Unix time from 0 to 4294967295, in
    // local time.
    return dateTimeStr(QDateTime::fromSecsSinceEpoch(static_cast<quint32>(nTime)));
}

QFont addressFont()
{
    // The style hint makes Qt choose another typewriter face where no family of this name is
    // installed.
    QFont font("Monospace");
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void setupAddressEdit(QLineEdit* widget, QWidget* parent)
{
    widget->setMaxLength(35);
    // setValidator takes no ownership: the validator lives as long as parent, and a further call
    // for the same field adds another one to parent.
    widget->setValidator(new CorvaneAddressValidator(parent));
    widget->setFont(addressFont());
}

namespace {

/** Whether a URI's amount can be paid as it stands: not below 0, within the coins there can be,
 *  and no more than a send row's amount field holds (it would show a different amount). */
bool IsURIAmount(qint64 nAmount)
{
    // Becomes the first amount with one whole digit too many. With a factor of 100 and 3 digits,
    // for example, it would be 100 * 1000 = 100000, shown as 1000.00, while 99999 (999.99) still
    // fits; hence the strict comparison below.
    qint64 nFieldMax = CorvaneUnits::factor(CorvaneUnits::QRL);
    for (int i = 0; i < CorvaneUnits::amountDigits(CorvaneUnits::QRL); i++)
        nFieldMax *= 10;
    return IsAmountInRange(nAmount) && nAmount < nFieldMax;
}

}  // namespace

bool parseCorvaneURI(const QUrl& uri, SendCoinsRecipient* out)
{
    // QUrl lowers the scheme when it parses, so one written in capitals matches here too.
    if (uri.scheme() != QString("quillaret")) return false;
    if (!CAddressCodec(uri.path().toStdString()).IsValidAddress()) return false;

    // Filled in locally and copied out after the last check, so that a fault in a late item cannot
    // leave the caller with half a recipient.
    SendCoinsRecipient rv;
    rv.address = uri.path();
    // Stays 0 when the URI has no amount or an empty one.
    rv.amount = 0;
    const QList<QPair<QString, QString>> items = QUrlQuery(uri).queryItems(QUrl::FullyDecoded);
    for (const QPair<QString, QString>& item : items) {
        // Set by the "req-" prefix and cleared again once the key is recognised. So "req-label=x"
        // acts as "label=x", "req-foo=1" refuses the whole URI and a plain "foo=1" is ignored.
        // When a key is repeated, the last value that is taken wins.
        bool fShouldReturnFalse = false;
        QString strKey = item.first;
        if (strKey.startsWith("req-")) {
            strKey.remove(0, 4);
            fShouldReturnFalse = true;
        }

        if (strKey == "label") {
            rv.label = item.second;
            fShouldReturnFalse = false;
        } else if (strKey == "amount") {
            if (!item.second.isEmpty()) {
                if (!CorvaneUnits::parse(CorvaneUnits::QRL, item.second, &rv.amount) ||
                    !IsURIAmount(rv.amount))
                    return false;
            }
            fShouldReturnFalse = false;
        }

        if (fShouldReturnFalse) return false;
    }
    if (out) *out = rv;
    return true;
}

bool parseCorvaneURI(QString uri, SendCoinsRecipient* out)
{
    // "quillaret://" is not a hierarchical URL: without the rewrite the address would be read as
    // the host and lowered.
    if (uri.startsWith("quillaret://")) uri.replace(0, 12, "quillaret:");
    QUrl uriInstance(uri);
    return parseCorvaneURI(uriInstance, out);
}

QString HtmlEscape(const QString& str, bool fMultiLine)
{
    // Escaping must come first: done after the line feeds, it would turn the inserted "<br>" into
    // visible text.
    QString escaped = str.toHtmlEscaped();
    if (fMultiLine) escaped = escaped.replace("\n", "<br>\n");
    return escaped;
}

QString HtmlEscape(const std::string& str, bool fMultiLine)
{
    return HtmlEscape(QString::fromStdString(str), fMultiLine);
}

void showCriticalPlainText(QWidget* parent, const QString& title, const QString& text)
{
    // Built by hand because the static QMessageBox::critical offers no way to set the text format
    // before the box is shown.
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void copyEntryData(QAbstractItemView* view, int column, int role)
{
    if (!view || !view->selectionModel()) return;
    // selectedRows lists a row only when all of it is selected, so a view that selects single
    // cells copies nothing. With no such row the clipboard keeps its content.
    QModelIndexList selection = view->selectionModel()->selectedRows(column);
    if (!selection.isEmpty()) QApplication::clipboard()->setText(selection.at(0).data(role).toString());
}

QString completeSaveFileName(const QString& filename, const QString& selectedFilter,
                             QString* selectedSuffixOut)
{
    QString selectedSuffix;
    // Expects a description, a blank and one pattern in brackets: "Comma separated file (*.csv)"
    // captures "csv". A filter of another shape leaves the suffix empty, and the name is then not
    // touched.
    static const QRegularExpression filter_re(QRegularExpression::anchoredPattern(".* \\(\\*\\.(.*)[ \\)]"));
    QRegularExpressionMatch match = filter_re.match(selectedFilter);
    if (match.hasMatch()) selectedSuffix = match.captured(1);

    QString result = filename;
    // An empty name means a cancelled dialog and must stay empty for the callers. "report" and
    // "report." both become "report.csv", while "report.txt" keeps its own suffix.
    if (!result.isEmpty() && QFileInfo(result).suffix().isEmpty() && !selectedSuffix.isEmpty()) {
        if (!result.endsWith(".")) result.append(".");
        result.append(selectedSuffix);
    }
    // This is the filter's suffix, even when the name kept a different one.
    if (selectedSuffixOut) *selectedSuffixOut = selectedSuffix;
    return result;
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut)
{
    QString myDir = dir;
    if (myDir.isEmpty()) myDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString selectedFilter;
    QString result = QFileDialog::getSaveFileName(parent, caption, myDir, filter, &selectedFilter);
    return completeSaveFileName(result, selectedFilter, selectedSuffixOut);
}

void exportCSV(QWidget* parent, const QString& caption, const std::function<bool(const QString&)>& writeFile)
{
    // metaObject is virtual, so this is the parent's actual class and the translations are looked
    // up under that page's name. The parent must not be null.
    const char* context = parent->metaObject()->className();
    QString filename =
        getSaveFileName(parent, caption, QString(),
                        QCoreApplication::translate(context, "Comma separated file (*.csv)"), nullptr);
    if (filename.isEmpty()) return;
    if (!writeFile(filename)) {
        QMessageBox::critical(
            parent, QCoreApplication::translate(context, "Error exporting"),
            QCoreApplication::translate(context, "Could not write to file %1.").arg(filename),
            QMessageBox::Abort, QMessageBox::Abort);
    }
}

Qt::ConnectionType blockingGUIThreadConnection()
{
    // A blocking queued call to the thread that makes it would deadlock. The answer holds for the
    // calling thread only, so it has to be asked for at each connection or call and not stored.
    // The application object must already exist.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return Qt::BlockingQueuedConnection;
    return Qt::DirectConnection;
}

bool checkPoint(const QPoint& p, const QWidget* w)
{
    QWidget* atW = QApplication::widgetAt(w->mapToGlobal(p));
    if (!atW) return false;
    // Children of w count as w, since their window is compared. For the same reason w must itself
    // be a top-level window; for an embedded widget the result is false.
    return atW->window() == w;
}

bool isObscured(QWidget* w)
{
    // Pixels run from 0 to width - 1, so a window 800 wide is probed at 799; at 800 the point
    // would already lie outside it. The first point that fails settles the result.
    return !(checkPoint(QPoint(0, 0), w) && checkPoint(QPoint(w->width() - 1, 0), w) &&
             checkPoint(QPoint(0, w->height() - 1), w) &&
             checkPoint(QPoint(w->width() - 1, w->height() - 1), w) &&
             checkPoint(QPoint(w->width() / 2, w->height() / 2), w));
}

void openDebugLogfile()
{
    boost::filesystem::path pathDebug = DataDirPath(true) / "debug.log";
    boost::system::error_code ec;
    // With the error code, a path that cannot be examined counts as missing instead of throwing.
    if (boost::filesystem::exists(pathDebug, ec))
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(pathDebug.string())));
}

boost::filesystem::path startupShortcutPath()
{
    const char* pszConfigHome = std::getenv("XDG_CONFIG_HOME");
    boost::filesystem::path pathConfig;
    // A relative value is ignored as if unset, since it would depend on the working directory.
    if (pszConfigHome != nullptr && pszConfigHome[0] == '/') {
        pathConfig = pszConfigHome;
    } else {
        const char* pszHome = std::getenv("HOME");
        // Both callers test for this empty path before they touch the disk.
        if (pszHome == nullptr || pszHome[0] == '\0') return boost::filesystem::path();
        pathConfig = boost::filesystem::path(pszHome) / ".config";
    }
    return pathConfig / "autostart" / "quillaret.desktop";
}

bool GetStartOnSystemStartup()
{
    boost::system::error_code ec;
    boost::filesystem::path path = startupShortcutPath();
    // Tells only that the entry exists; its content is not read.
    return !path.empty() && boost::filesystem::exists(path, ec);
}

/** A path in an Exec line: quoted, with the characters the entry format reserves inside quotes
 *  escaped (a backslash twice, since the value itself is unescaped first). */
static std::string QuoteDesktopExec(const std::string& str)
{
    std::string strOut = "\"";
    for (char c : str) {
        // The literal's eight backslashes are four characters, so one backslash in the path
        // becomes four in the entry: the value's unescaping leaves two, and the quoted argument's
        // unescaping leaves one.
        if (c == '\\')
            strOut += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            strOut += std::string("\\") + c;
        else
            strOut += c;
    }
    return strOut + "\"";
}

bool SetStartOnSystemStartup(bool fAutoStart)
{
    boost::filesystem::path path = startupShortcutPath();
    // Without a place for the entry, switching off is already achieved and switching on fails.
    if (path.empty()) return !fAutoStart;
    // A missing entry is no error. As the old entry goes first, each false return below leaves
    // autostart off.
    boost::filesystem::remove(path);  // an error here reaches the caller
    if (!fAutoStart) return true;

    boost::system::error_code ec;
    // The kernel's link gives the absolute path of the running program, whatever name or directory
    // it was started from.
    std::string strExe = boost::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || strExe.empty()) return false;
    boost::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return false;

    // Written beside the entry and renamed over it: the session never reads half an entry.
    boost::filesystem::path pathTmp = path;
    // The temporary file lies in the same directory, so the rename stays within one file system
    // and replaces in a single step.
    pathTmp += ".new";
    {
        std::ofstream out(pathTmp.string(), std::ios::out | std::ios::trunc);
        if (!out) return false;
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=" << (fTestNetwork ? "Quillaret (testnet)" : "Quillaret") << "\n"
            << "Exec=" << QuoteDesktopExec(strExe) << " -min" << (fTestNetwork ? " -testnet=1" : "") << "\n"
            << "Terminal=false\n"
            << "Hidden=false\n";
        // Closed explicitly because buffered data may fail only when flushed, for instance on a
        // full disk; the destructor would hide that and a truncated entry would be renamed into
        // place.
        out.close();
        if (!out) {
            boost::filesystem::remove(pathTmp, ec);
            return false;
        }
    }
    boost::filesystem::rename(pathTmp, path, ec);
    if (ec) {
        boost::filesystem::remove(pathTmp, ec);
        return false;
    }
    return true;
}

ToolTipToRichTextFilter::ToolTipToRichTextFilter(int size_threshold_, QObject* parent)
    : QObject(parent), size_threshold(size_threshold_)
{
}

bool ToolTipToRichTextFilter::eventFilter(QObject* obj, QEvent* evt)
{
    if (evt->type() == QEvent::ToolTipChange) {
        QWidget* widget = qobject_cast<QWidget*>(obj);
        if (widget) {
            QString tooltip = widget->toolTip();
            // The length is counted before escaping and must exceed the threshold: with 80, a tip
            // of 80 characters stays plain and one of 81 is converted.
            if (tooltip.size() > size_threshold && !tooltip.startsWith("<qt/>") &&
                !Qt::mightBeRichText(tooltip)) {
                // Rich text wraps; the escape keeps the plain text's meaning.
                tooltip = "<qt/>" + HtmlEscape(tooltip, true);
                // Setting the tip sends another ToolTipChange, which enters this filter again
                // before the call returns. The "<qt/>" prefix is what stops that second pass from
                // converting the text once more. The outer event is then swallowed, as the inner
                // one has already reached the widget.
                widget->setToolTip(tooltip);
                return true;
            }
        }
    }
    return QObject::eventFilter(obj, evt);
}

HelpMessageBox::HelpMessageBox(QWidget* parent) : QMessageBox(parent)
{
    // The texts are translated here, once, so the translators must be installed before the box is
    // constructed.
    headerText = tr("Quillaret-Qt") + " " + tr("version") + " " + QString::fromStdString(GetBuildVersion()) +
                 "\n\n" + tr("Usage:") + "\n" + "  quillaret-qt [" + tr("command-line options") +
                 "]                     " + "\n";

    coreOptionsText = QString::fromStdString(BuildOptionHelpText());

    uiOptionsText = tr("UI options") + ":\n" + "  -lang=<lang>           " +
                    tr("Set language, for example \"de_DE\" (default: system locale)") + "\n" +
                    "  -min                   " + tr("Start minimized") + "\n" + "  -splash                " +
                    tr("Show splash screen on startup (default: 1)") + "\n";

    setWindowTitle(tr("Quillaret-Qt"));
    setTextFormat(Qt::PlainText);
    // The em spaces widen the box so that the usage line does not wrap.
    setText(headerText + QString(QChar(0x2003)).repeated(50));
    setDetailedText(coreOptionsText + "\n" + uiOptionsText);
}

void HelpMessageBox::showOrPrint()
{
    // The help is asked for on a command line, and there is where it is read.
    std::fprintf(stdout, "%s", helpText().toStdString().c_str());
    // Standard output is buffered when it goes to a pipe or file; the flush hands the text over at
    // once, however the process ends afterwards.
    std::fflush(stdout);
}

}  // namespace GUIUtil
