// EditAddressDialog: the modal dialog that creates an address-book entry (a new own receiving
// address, or a sending address typed by the user) or changes one through a data-widget mapper
// that writes to the address table model only when Ok is pressed. GUI thread only.
#ifndef QUILLARET_GUI_EDITADDRESSDIALOG_H
#define QUILLARET_GUI_EDITADDRESSDIALOG_H

#include <QDialog>

class AddressTableModel;
class QDataWidgetMapper;

namespace Ui {
class EditAddressDialogForm;
}

class EditAddressDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        NewReceivingAddress = 0,
        NewSendingAddress = 1,
        EditReceivingAddress = 2,
        EditSendingAddress = 3,
    };

    explicit EditAddressDialog(Mode mode, QWidget* parent = nullptr);
    ~EditAddressDialog() override;

    void setModel(AddressTableModel* model);
    /** Shows the model row in both fields (edit modes). */
    void loadEntry(int row);
    /** Presets the address of a new sending entry. */
    void setAddress(const QString& address);
    /** The address that saving produced (read after the dialog was accepted). */
    QString address() const { return resultAddress; }

public Q_SLOTS:
    /** Saves; closes only when an address resulted, else explains the model's edit status. */
    void accept() override;

private:
    bool saveEntry();

    Ui::EditAddressDialogForm* ui;
    QDataWidgetMapper* mapper;
    Mode mode;
    AddressTableModel* model = nullptr;
    QString resultAddress;
};

#endif
