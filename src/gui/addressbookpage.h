// AddressBookPage: one half of the wallet's address book (sending or receiving entries) in a
// sortable table, as a page of the main window (edit mode) or as a modal chooser (pick mode);
// creates, edits, deletes and exports entries. GUI thread only.
#ifndef QUILLARET_GUI_ADDRESSBOOKPAGE_H
#define QUILLARET_GUI_ADDRESSBOOKPAGE_H

#include <QDialog>

class AddressTableModel;
class OptionsModel;
class QAction;
class QMenu;
class QModelIndex;
class QSortFilterProxyModel;

namespace Ui {
class AddressBookPageForm;
}

class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Tab {
        SendingAddressesTab = 0,
        ReceivingAddressesTab = 1,
    };

    enum Mode {
        /** A modal chooser that hands back the selected address. */
        PickMode = 0,
        /** A page of the main window. */
        EditMode = 1,
    };

    AddressBookPage(Mode mode, Tab tab, QWidget* parent = nullptr);
    ~AddressBookPage() override;

    void setModel(AddressTableModel* model);
    void setOptionsModel(OptionsModel* optionsModel);
    /** The address chosen in pick mode; read after the page was accepted. */
    const QString& pickedAddress() const { return picked; }

    /** Writes this tab's rows, in the order shown, to the file; false when it cannot. */
    bool exportToFile(const QString& filename);
    /** The address of a new entry waited for (tests). */
    const QString& pendingAddressToSelect() const { return addressToSelect; }

public Q_SLOTS:
    void done(int retval) override;
    void exportClicked();

private:
    Ui::AddressBookPageForm* ui;
    AddressTableModel* model = nullptr;
    OptionsModel* optionsModel = nullptr;
    Mode mode;
    Tab tab;
    QString picked;
    QSortFilterProxyModel* proxyModel = nullptr;
    QMenu* contextMenu;
    QAction* deleteAction;
    QString addressToSelect;

    /** The address of the last selected row; empty without a selection. */
    QString lastSelectedAddress() const;

private Q_SLOTS:
    void on_deleteButton_clicked();
    void on_newAddressButton_clicked();
    void on_copyToClipboard_clicked();
    void on_signMessage_clicked();
    void on_verifyMessage_clicked();
    void selectionChanged();
    void on_showQRCode_clicked();
    void contextualMenu(const QPoint& point);
    void onCopyLabelAction();
    void onEditAction();
    void selectNewAddress(const QModelIndex& parent, int begin, int end);

Q_SIGNALS:
    void signMessage(const QString& addr);
    void verifyMessage(const QString& addr);
};

#endif
