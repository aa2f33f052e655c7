// The options dialog: every editing widget is bound to a row of the options model and written
// only on OK or Apply; the proxy address must be an IP address in digits, and the proxy and the
// language each warn once that they take effect after a restart. GUI thread only.
#ifndef QUILLARET_GUI_OPTIONSDIALOG_H
#define QUILLARET_GUI_OPTIONSDIALOG_H

#include <QDialog>

namespace Ui {
class OptionsDialog;
}
class MonitoredDataMapper;
class OptionsModel;

class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent = nullptr);
    ~OptionsDialog() override;

    /** Not owned. Loads every widget from the model. */
    void setModel(OptionsModel* optionsModel);
    void mapOptionWidgets();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private Q_SLOTS:
    void enableSaveButtons();
    void disableSaveButtons();
    void setSaveButtonState(bool fState);
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_applyButton_clicked();
    void showRestartWarning_Proxy();
    void showRestartWarning_Lang();
    void updateDisplayUnit();

Q_SIGNALS:
    void proxyIpValid(bool fValid);

private:
    Ui::OptionsDialog* form;
    OptionsModel* optionsModel = nullptr;
    MonitoredDataMapper* mapper = nullptr;
    bool proxyWarningShown = false;
    bool languageWarningShown = false;
    bool proxyAddressValid = true;

    /** Checks the proxy address field, marking it and saying so when it is invalid, and turns
     *  OK and Apply on or off to match; true when it is valid. */
    bool checkProxyAddress();
};

#endif
