// The desktop's own options, kept in the settings store (QSettings, scoped by the organisation
// and application names that main sets): read at start, where some become core option defaults;
// one row per option for the options dialog; and a one-time import of the options that older
// versions kept in the wallet file. GUI thread only; the core globals it writes (the user fee,
// the UPnP flag, the detach flag) are written as whole values.
#ifndef QUILLARET_GUI_OPTIONSMODEL_H
#define QUILLARET_GUI_OPTIONSMODEL_H

#include <QAbstractListModel>
#include <QString>

class OptionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit OptionsModel(QObject* parent = nullptr);

    enum OptionID {
        StartOnSystemStartup,  // bool
        MinimizeToTray,        // bool
        UseUPnP,               // bool
        MinimizeOnClose,       // bool
        UseProxy,              // bool
        ProxyAddress,          // QString
        ProxyPort,             // int
        SocksVersion,          // int
        TransactionFee,        // qint64
        DisplayUnit,           // CorvaneUnits::Unit
        DisplayAddresses,      // bool
        DetachDB,              // bool
        Language,              // QString
        OptionIDRowCount,
    };

    /** Reads the store and sets the core's defaults from it (never over a given option). */
    void Init();

    /** Moves the options older versions kept in "wallet.dat" into the store, once per store;
     *  false when it had run before. REQUIRES: the core has started. */
    bool Upgrade();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    qint64 getTransactionFee() const;
    bool getMinimizeToTray() const { return fMinimizeToTray; }
    bool getMinimizeOnClose() const { return fMinimizeOnClose; }
    int getDisplayUnit() const { return nDisplayUnit; }
    bool getDisplayAddresses() const { return bDisplayAddresses; }

private:
    int nDisplayUnit = 0;
    bool bDisplayAddresses = false;
    bool fMinimizeToTray = false;
    bool fMinimizeOnClose = false;
    QString language;

    /** Puts the stored proxy in force; false when the proxy is off or its address invalid. */
    bool applyProxySettings();

Q_SIGNALS:
    void displayUnitChanged(int unit);
};

#endif
