/*
 * Shows the program's options in widgets that a mapper ties to the rows of the options model.
 * Edits stay in the widgets until OK or Apply submits them. Three signals steer these two buttons:
 * an edit turns them on through viewModified, loading the model's values turns them off through
 * currentIndexChanged, and the proxy check sets them through proxyIpValid. The flag
 * proxyAddressValid links the check with the edits, so that an edit elsewhere does not turn the
 * buttons on while the address is bad.
 */
#include "gui/optionsdialog.h"

#include <QDir>
#include <QIntValidator>
#include <QLocale>
#include <QMessageBox>

#include "gui/corvaneunits.h"
#include "gui/monitoreddatamapper.h"
#include "gui/optionsmodel.h"
#include "net/netbase.h"
#include "ui_optionsdialog.h"

namespace {
/** Digits of a port, 0 to 65535: a number above the range can not even be typed, which the
 *  plain integer validator allows as an intermediate state. */
class PortValidator : public QIntValidator
{
public:
    explicit PortValidator(QObject* parent) : QIntValidator(0, 65535, parent) {}
    State validate(QString& input, int& pos) const override
    {
        State state = QIntValidator::validate(input, pos);
        // "70000" has as many digits as 65535 and would pass as intermediate; being above the top
        // it becomes Invalid, and the last key is refused. An empty field stays intermediate so
        // that it can be cleared.
        if (state == Intermediate && !input.isEmpty() && input.toLongLong() > top()) return Invalid;
        return state;
    }
};
}  // namespace

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent), form(new Ui::OptionsDialog)
{
    form->setupUi(this);

    form->socksVersion->setEnabled(false);
    form->socksVersion->addItem("5", 5);
    form->socksVersion->addItem("4", 4);
    form->socksVersion->setCurrentIndex(0);

    form->proxyIp->setEnabled(false);
    form->proxyPort->setEnabled(false);
    form->proxyPort->setValidator(new PortValidator(this));

    // The toggled signal also fires when the mapper sets the box, so the proxy fields follow the
    // loaded value as well as the user's clicks.
    connect(form->connectSocks, &QCheckBox::toggled, form->socksVersion, &QWidget::setEnabled);
    connect(form->connectSocks, &QCheckBox::toggled, form->proxyIp, &QWidget::setEnabled);
    connect(form->connectSocks, &QCheckBox::toggled, form->proxyPort, &QWidget::setEnabled);

    // Lets eventFilter see the field lose its focus.
    form->proxyIp->installEventFilter(this);

    form->lang->addItem(QString("(") + tr("default") + QString(")"), QVariant(""));
    const QStringList entries = QDir(":translations").entryList();
    for (const QString& entry : entries) {
        // The compiled translations carry the ".qm" suffix; the locale name is what precedes it.
        const QString langStr = entry.endsWith(".qm") ? entry.chopped(3) : entry;
        QLocale locale(langStr);
        // "de_AT" is listed with language and territory, "de" with the language alone; both keep
        // the locale name as the item's data.
        if (langStr.contains("_"))
            form->lang->addItem(locale.nativeLanguageName() + QString(" - ") + locale.nativeTerritoryName() +
                                    QString(" (") + langStr + QString(")"),
                                QVariant(langStr));
        else
            form->lang->addItem(locale.nativeLanguageName() + QString(" (") + langStr + QString(")"),
                                QVariant(langStr));
    }

    form->unit->setModel(new CorvaneUnits(this));

    // The signals clicked and activated come from the user's actions alone; toggled or
    // currentIndexChanged would raise the restart warning while the mapper fills in stored values.
    connect(form->connectSocks, &QCheckBox::clicked, this, &OptionsDialog::showRestartWarning_Proxy);
    connect(form->lang, qOverload<int>(&QComboBox::activated), this, &OptionsDialog::showRestartWarning_Lang);

    mapper = new MonitoredDataMapper(this);
    // With manual submit, Cancel has nothing to undo, since the model has not been touched by the
    // edits.
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    // Vertical means that the sections given to addMapping are rows of the model, one for each
    // option.
    mapper->setOrientation(Qt::Vertical);

    connect(mapper, &MonitoredDataMapper::viewModified, this, &OptionsDialog::enableSaveButtons);
    // Filling the widgets can itself raise viewModified. The mapper reports the index change after
    // the filling, so the buttons end up off.
    connect(mapper, &QDataWidgetMapper::currentIndexChanged, this, &OptionsDialog::disableSaveButtons);
    connect(this, &OptionsDialog::proxyIpValid, this, &OptionsDialog::setSaveButtonState);
}

OptionsDialog::~OptionsDialog()
{
    delete form;
}

void OptionsDialog::setModel(OptionsModel* model_)
{
    optionsModel = model_;
    if (optionsModel) {
        connect(optionsModel, &OptionsModel::displayUnitChanged, this, &OptionsDialog::updateDisplayUnit);
        mapper->setModel(optionsModel);
        // Must follow the mapper's setModel, which clears existing mappings, and precede toFirst,
        // which fills the mapped widgets.
        mapOptionWidgets();
        mapper->toFirst();
    }
    updateDisplayUnit();
}

// Goes through the monitored mapper's own addMapping, so that edits of these widgets can reach
// enableSaveButtons.
void OptionsDialog::mapOptionWidgets()
{
    mapper->addMapping(form->transactionFee, OptionsModel::TransactionFee);
    mapper->addMapping(form->corvaneAtStartup, OptionsModel::StartOnSystemStartup);
    mapper->addMapping(form->detachDatabases, OptionsModel::DetachDB);
    mapper->addMapping(form->mapPortUpnp, OptionsModel::UseUPnP);
    mapper->addMapping(form->connectSocks, OptionsModel::UseProxy);
    mapper->addMapping(form->socksVersion, OptionsModel::SocksVersion);
    mapper->addMapping(form->proxyIp, OptionsModel::ProxyAddress);
    mapper->addMapping(form->proxyPort, OptionsModel::ProxyPort);
    mapper->addMapping(form->minimizeToTray, OptionsModel::MinimizeToTray);
    mapper->addMapping(form->minimizeOnClose, OptionsModel::MinimizeOnClose);
    mapper->addMapping(form->lang, OptionsModel::Language);
    mapper->addMapping(form->unit, OptionsModel::DisplayUnit);
    mapper->addMapping(form->displayAddresses, OptionsModel::DisplayAddresses);
}

void OptionsDialog::enableSaveButtons()
{
    // An invalid proxy address keeps OK and Apply off whatever else changes.
    if (proxyAddressValid) setSaveButtonState(true);
}

void OptionsDialog::disableSaveButtons()
{
    setSaveButtonState(false);
}

// Sets both buttons with no look at proxyAddressValid; enableSaveButtons is the one that asks the
// flag first.
void OptionsDialog::setSaveButtonState(bool fState)
{
    form->applyButton->setEnabled(fState);
    form->okButton->setEnabled(fState);
}

void OptionsDialog::on_okButton_clicked()
{
    // Return in the proxy field presses OK without the field losing its focus first.
    if (!checkProxyAddress()) return;
    mapper->submit();
    accept();
}

void OptionsDialog::on_cancelButton_clicked()
{
    reject();
}

void OptionsDialog::on_applyButton_clicked()
{
    if (!checkProxyAddress()) return;
    mapper->submit();
    // Has to come last: a passed proxy check has just turned both buttons on. OK stays usable, and
    // the next edit turns Apply on again.
    form->applyButton->setEnabled(false);
}

// The flag limits the warning to one showing for this dialog object, however often the box is
// clicked.
void OptionsDialog::showRestartWarning_Proxy()
{
    if (!proxyWarningShown) {
        QMessageBox::warning(this, tr("Warning"),
                             tr("This setting will take effect after restarting Quillaret."),
                             QMessageBox::Ok);
        proxyWarningShown = true;
    }
}

// Has a flag of its own, so a proxy warning already shown does not suppress this one.
void OptionsDialog::showRestartWarning_Lang()
{
    if (!languageWarningShown) {
        QMessageBox::warning(this, tr("Warning"),
                             tr("This setting will take effect after restarting Quillaret."),
                             QMessageBox::Ok);
        languageWarningShown = true;
    }
}

// Runs from setModel and on each unit change the model announces, so the fee field follows the
// unit in use; without a model it does nothing.
void OptionsDialog::updateDisplayUnit()
{
    if (optionsModel) form->transactionFee->setDisplayUnit(optionsModel->getDisplayUnit());
}

// The parsed addr is dropped; only success or failure counts. The flag is set before the signal
// goes out, so whoever reacts to it finds the new state. OK and Apply use the result to stop
// before anything is submitted.
bool OptionsDialog::checkProxyAddress()
{
    CService addr;
    if (ResolveServiceNumeric(form->proxyIp->text().toStdString(), addr, 0)) {
        proxyAddressValid = true;
        form->statusLabel->clear();
        Q_EMIT proxyIpValid(true);
        return true;
    }
    form->proxyIp->setValid(false);
    proxyAddressValid = false;
    form->statusLabel->setStyleSheet("QLabel { color: red; }");
    form->statusLabel->setText(tr("The supplied proxy address is invalid."));
    Q_EMIT proxyIpValid(false);
    return false;
}

bool OptionsDialog::eventFilter(QObject* object, QEvent* event)
{
    // The result is not needed here, as the check updates the label and buttons itself. The event
    // is passed on in either case, so the field still handles its loss of focus.
    if (object == form->proxyIp && event->type() == QEvent::FocusOut) checkProxyAddress();
    return QDialog::eventFilter(object, event);
}
