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
        if (state == Intermediate && !input.isEmpty() && input.toLongLong() > top()) return Invalid;
        return state;
    }
};
}  // namespace

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent), ui(new Ui::OptionsDialog)
{
    ui->setupUi(this);

    ui->socksVersion->setEnabled(false);
    ui->socksVersion->addItem("5", 5);
    ui->socksVersion->addItem("4", 4);
    ui->socksVersion->setCurrentIndex(0);

    ui->proxyIp->setEnabled(false);
    ui->proxyPort->setEnabled(false);
    ui->proxyPort->setValidator(new PortValidator(this));

    connect(ui->connectSocks, &QCheckBox::toggled, ui->socksVersion, &QWidget::setEnabled);
    connect(ui->connectSocks, &QCheckBox::toggled, ui->proxyIp, &QWidget::setEnabled);
    connect(ui->connectSocks, &QCheckBox::toggled, ui->proxyPort, &QWidget::setEnabled);

    ui->proxyIp->installEventFilter(this);

    ui->lang->addItem(QString("(") + tr("default") + QString(")"), QVariant(""));
    const QStringList entries = QDir(":translations").entryList();
    for (const QString& entry : entries) {
        // The compiled translations carry the ".qm" suffix; the locale name is what precedes it.
        const QString langStr = entry.endsWith(".qm") ? entry.chopped(3) : entry;
        QLocale locale(langStr);
        if (langStr.contains("_"))
            ui->lang->addItem(locale.nativeLanguageName() + QString(" - ") + locale.nativeTerritoryName() +
                                  QString(" (") + langStr + QString(")"),
                              QVariant(langStr));
        else
            ui->lang->addItem(locale.nativeLanguageName() + QString(" (") + langStr + QString(")"),
                              QVariant(langStr));
    }

    ui->unit->setModel(new CorvaneUnits(this));

    connect(ui->connectSocks, &QCheckBox::clicked, this, &OptionsDialog::showRestartWarning_Proxy);
    connect(ui->lang, qOverload<int>(&QComboBox::activated), this, &OptionsDialog::showRestartWarning_Lang);

    mapper = new MonitoredDataMapper(this);
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    mapper->setOrientation(Qt::Vertical);

    connect(mapper, &MonitoredDataMapper::viewModified, this, &OptionsDialog::enableSaveButtons);
    connect(mapper, &QDataWidgetMapper::currentIndexChanged, this, &OptionsDialog::disableSaveButtons);
    connect(this, &OptionsDialog::proxyIpValid, this, &OptionsDialog::setSaveButtonState);
}

OptionsDialog::~OptionsDialog()
{
    delete ui;
}

void OptionsDialog::setModel(OptionsModel* model_)
{
    model = model_;
    if (model) {
        connect(model, &OptionsModel::displayUnitChanged, this, &OptionsDialog::updateDisplayUnit);
        mapper->setModel(model);
        mapOptionWidgets();
        mapper->toFirst();
    }
    updateDisplayUnit();
}

void OptionsDialog::mapOptionWidgets()
{
    mapper->addMapping(ui->transactionFee, OptionsModel::TransactionFee);
    mapper->addMapping(ui->corvaneAtStartup, OptionsModel::StartOnSystemStartup);
    mapper->addMapping(ui->detachDatabases, OptionsModel::DetachDB);
    mapper->addMapping(ui->mapPortUpnp, OptionsModel::UseUPnP);
    mapper->addMapping(ui->connectSocks, OptionsModel::UseProxy);
    mapper->addMapping(ui->socksVersion, OptionsModel::SocksVersion);
    mapper->addMapping(ui->proxyIp, OptionsModel::ProxyAddress);
    mapper->addMapping(ui->proxyPort, OptionsModel::ProxyPort);
    mapper->addMapping(ui->minimizeToTray, OptionsModel::MinimizeToTray);
    mapper->addMapping(ui->minimizeOnClose, OptionsModel::MinimizeOnClose);
    mapper->addMapping(ui->lang, OptionsModel::Language);
    mapper->addMapping(ui->unit, OptionsModel::DisplayUnit);
    mapper->addMapping(ui->displayAddresses, OptionsModel::DisplayAddresses);
}

void OptionsDialog::enableSaveButtons()
{
    // An invalid proxy address keeps OK and Apply off whatever else changes.
    if (fProxyIpValid) setSaveButtonState(true);
}

void OptionsDialog::disableSaveButtons()
{
    setSaveButtonState(false);
}

void OptionsDialog::setSaveButtonState(bool fState)
{
    ui->applyButton->setEnabled(fState);
    ui->okButton->setEnabled(fState);
}

void OptionsDialog::on_okButton_clicked()
{
    mapper->submit();
    accept();
}

void OptionsDialog::on_cancelButton_clicked()
{
    reject();
}

void OptionsDialog::on_applyButton_clicked()
{
    mapper->submit();
    ui->applyButton->setEnabled(false);
}

void OptionsDialog::showRestartWarning_Proxy()
{
    if (!fRestartWarningDisplayed_Proxy) {
        QMessageBox::warning(this, tr("Warning"),
                             tr("This setting will take effect after restarting Quillaret."),
                             QMessageBox::Ok);
        fRestartWarningDisplayed_Proxy = true;
    }
}

void OptionsDialog::showRestartWarning_Lang()
{
    if (!fRestartWarningDisplayed_Lang) {
        QMessageBox::warning(this, tr("Warning"),
                             tr("This setting will take effect after restarting Quillaret."),
                             QMessageBox::Ok);
        fRestartWarningDisplayed_Lang = true;
    }
}

void OptionsDialog::updateDisplayUnit()
{
    if (model) ui->transactionFee->setDisplayUnit(model->getDisplayUnit());
}

bool OptionsDialog::eventFilter(QObject* object, QEvent* event)
{
    if (object == ui->proxyIp && event->type() == QEvent::FocusOut) {
        CService addr;
        if (ResolveServiceNumeric(ui->proxyIp->text().toStdString(), addr, 0)) {
            fProxyIpValid = true;
            ui->statusLabel->clear();
            Q_EMIT proxyIpValid(true);
        } else {
            ui->proxyIp->setValid(false);
            fProxyIpValid = false;
            ui->statusLabel->setStyleSheet("QLabel { color: red; }");
            ui->statusLabel->setText(tr("The supplied proxy address is invalid."));
            Q_EMIT proxyIpValid(false);
        }
    }
    return QDialog::eventFilter(object, event);
}
