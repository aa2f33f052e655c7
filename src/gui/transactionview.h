// TransactionView: the transaction history page. Filter widgets (date, type, address or label,
// minimum amount, a custom date range) over the transaction table through a filter proxy, a
// context menu for copying and labelling, the details dialog and the CSV export. Changes only
// the proxy's filters and, through the edit address dialog, address-book entries.
// GUI thread only.
#ifndef QUILLARET_GUI_TRANSACTIONVIEW_H
#define QUILLARET_GUI_TRANSACTIONVIEW_H

#include <QDateTime>
#include <QWidget>

class QComboBox;
class QDateTimeEdit;
class QFrame;
class QLineEdit;
class QMenu;
class QModelIndex;
class QTableView;
class TransactionFilterProxy;
class WalletModel;

class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(QWidget* parent = nullptr);

    void setModel(WalletModel* walletModel);

    enum DateFilter {
        All = 0,
        Today = 1,
        ThisWeek = 2,
        ThisMonth = 3,
        LastMonth = 4,
        ThisYear = 5,
        Range = 6,
    };

    /** The window of a fixed date filter (not Range) on the given local day. */
    static void dateWindow(DateFilter filter, const QDate& today, QDateTime* from, QDateTime* to);

    /** Writes the rows as filtered and sorted on the page; false when the file cannot be written. */
    bool exportToFile(const QString& filename);

    // The widgets, for the main window's focus handling and for tests.
    QTableView* table() const { return tableView; }
    TransactionFilterProxy* filterProxy() const { return proxyModel; }
    QComboBox* dateFilterBox() const { return dateCombo; }
    QComboBox* typeFilterBox() const { return typeCombo; }
    QLineEdit* searchField() const { return searchEdit; }
    QLineEdit* minAmountField() const { return minAmountEdit; }
    QFrame* dateRangeBar() const { return rangeFrame; }
    QDateTimeEdit* rangeFromField() const { return rangeFromEdit; }
    QDateTimeEdit* rangeToField() const { return rangeToEdit; }

private:
    WalletModel* walletModel = nullptr;
    TransactionFilterProxy* proxyModel = nullptr;
    QTableView* tableView;
    QComboBox* dateCombo;
    QComboBox* typeCombo;
    QLineEdit* searchEdit;
    QLineEdit* minAmountEdit;
    QMenu* contextMenu;
    QFrame* rangeFrame;
    QDateTimeEdit* rangeFromEdit;
    QDateTimeEdit* rangeToEdit;

    QWidget* buildDateRangeWidget();
    /** Widens the date and type columns to their longest text, so a wide font does not wrap or
     *  cut them; never narrows a column. */
    void fitTextColumns();

Q_SIGNALS:
    void doubleClicked(const QModelIndex&);

public Q_SLOTS:
    void contextualMenu(const QPoint&);
    void dateRangeChanged();
    void showDetails();
    void copyAddress();
    void editLabel();
    void copyLabel();
    void copyAmount();
    void chooseDate(int idx);
    void chooseType(int idx);
    void changedPrefix(const QString& prefix);
    void changedAmount(const QString& amount);
    void exportClicked();
    void focusTransaction(const QModelIndex&);
};

#endif
