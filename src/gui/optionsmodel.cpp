/*
 * Moves options between the QSettings store, members that cache the display choices, and core
 * state such as the fee, the proxy and the detach flag. Construction runs Init, which loads the
 * members and offers stored values to the core as defaults; Upgrade fills the store from the
 * wallet file and then runs Init again. Afterwards data reads a row from whichever place holds its
 * value, and setData writes the store along with any member or core state that must change at
 * once. Proxy edits pass through the store, because applyProxySettings reads its input from there,
 * so the store has to be written before it is called.
 */
#include "gui/optionsmodel.h"

#include <QSettings>
#include <string>
#include <utility>

#include "chain/db.h"
#include "gui/guiutil.h"
#include "net/netbase.h"
#include "net/netlocal.h"
#include "net/protocol.h"
#include "net/upnp.h"
#include "util/options.h"
#include "util/sync.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

// The wallet fee is read by the send paths of other threads; the store keeps it whole.
void StoreUserTxFee(int64_t nFee)
{
    // Relaxed order is enough because the fee stands alone: a reader needs an untorn number, and
    // no other data is published along with it.
    __atomic_store_n(&nTransactionFee, nFee, __ATOMIC_RELAXED);
}
int64_t LoadUserTxFee()
{
    return __atomic_load_n(&nTransactionFee, __ATOMIC_RELAXED);
}

// The flag belongs to the database environment and is guarded by that environment's own lock, so
// both this and GetDetachDB take cs_dbenv even for a single bool.
void SetDetachDB(bool fDetach)
{
    LOCK(dbEnvironment.cs_dbenv);
    dbEnvironment.fDetachFiles = fDetach;
}

bool GetDetachDB()
{
    LOCK(dbEnvironment.cs_dbenv);
    return dbEnvironment.fDetachFiles;
}

/** The core's IPv4 proxy, or 127.0.0.1:9050 when none is set. */
CService CurrentProxyOrDefault()
{
    // The default stands unless GetNetworkProxy succeeds, so callers that replace only the address
    // or only the port have a usable other half to keep.
    CService addrProxy("127.0.0.1", 9050);
    CService addrCore;
    if (GetNetworkProxy(NET_IPV4, addrCore)) addrProxy = addrCore;
    return addrProxy;
}

}  // namespace

OptionsModel::OptionsModel(QObject* parent) : QAbstractListModel(parent)
{
    Init();
}

// Runs at construction and again at the end of Upgrade, so it must stay repeatable: members are
// overwritten, while arguments are only filled in where still unset.
void OptionsModel::Init()
{
    QSettings settings;

    nDisplayUnit = settings.value("nDisplayUnit", 0).toInt();
    bDisplayAddresses = settings.value("bDisplayAddresses", false).toBool();
    fMinimizeToTray = settings.value("fMinimizeToTray", false).toBool();
    fMinimizeOnClose = settings.value("fMinimizeOnClose", false).toBool();
    // No default is given, so a missing key yields an invalid QVariant, which toLongLong turns
    // into a fee of 0.
    StoreUserTxFee(settings.value("nTransactionFee").toLongLong());
    language = settings.value("language", "").toString();

    // The command line and the configuration file win over the store.
    if (settings.contains("fUseUPnP")) SetBoolArgIfUnset("-upnp", settings.value("fUseUPnP").toBool());
    // The proxy address and SOCKS version become arguments only while the stored switch is on; an
    // address saved with the proxy off stays in the store and has no effect at start.
    if (settings.contains("addrProxy") && settings.value("fUseProxy").toBool())
        SetArgIfUnset("-proxy", settings.value("addrProxy").toString().toStdString());
    if (settings.contains("nSocksVersion") && settings.value("fUseProxy").toBool())
        SetArgIfUnset("-socks", settings.value("nSocksVersion").toString().toStdString());
    if (settings.contains("detachDB")) SetBoolArgIfUnset("-detachdb", settings.value("detachDB").toBool());
    if (!language.isEmpty()) SetArgIfUnset("-lang", language.toStdString());
}

// Copies each old record into the store and erases it only after the copy, so a record that cannot
// be read is left in the wallet file. The bImportFinished key makes later calls return at once.
bool OptionsModel::Upgrade()
{
    QSettings settings;

    if (settings.contains("bImportFinished")) return false;  // already upgraded
    // Marked first, so that a failing import is never tried again.
    settings.setValue("bImportFinished", true);

    CWalletDB walletdb("wallet.dat");

    // Old options sit in the wallet file under a two-part key, the word "setting" followed by the
    // option's name; the same name serves as the key in the store.
    auto settingKey = [](const char* pszName) {
        return std::make_pair(std::string("setting"), std::string(pszName));
    };

    for (const char* pszName : {"nDisplayUnit", "nTransactionFee"}) {
        int32_t nValue = 0;
        if (walletdb.ReadRecord(settingKey(pszName), nValue)) {
            settings.setValue(pszName, nValue);
            walletdb.EraseSettingRecord(pszName);
        }
    }
    for (const char* pszName :
         {"bDisplayAddresses", "fMinimizeToTray", "fMinimizeOnClose", "fUseProxy", "fUseUPnP"}) {
        bool fValue = false;
        if (walletdb.ReadRecord(settingKey(pszName), fValue)) {
            settings.setValue(pszName, fValue);
            walletdb.EraseSettingRecord(pszName);
        }
    }
    {
        // The old proxy record may hold either of two types. The first that reads successfully is
        // used, and both end up as the same address-and-port text that setData writes.
        CPeerAddress addrPeer;
        CService addrService;
        std::string strProxy;
        if (walletdb.ReadRecord(settingKey("addrProxy"), addrPeer))
            strProxy = addrPeer.FormatIPPort();
        else if (walletdb.ReadRecord(settingKey("addrProxy"), addrService))
            strProxy = addrService.FormatIPPort();
        if (!strProxy.empty()) {
            settings.setValue("addrProxy", QString::fromStdString(strProxy));
            walletdb.EraseSettingRecord("addrProxy");
        }
    }
    // The constructor has already run Init on the store as it was before the import, so the proxy
    // is put in force from the new values and Init then refreshes the members.
    applyProxySettings();
    Init();
    walletdb.CloseFile();
    return true;
}

int OptionsModel::rowCount(const QModelIndex& /*parent*/) const
{
    // The list is flat and OptionIDRowCount is the last enumerator, so it equals the number of
    // options, 13. A new option must go before it and needs a case in both data and setData.
    return OptionIDRowCount;
}

// Answers only the edit role; other roles and unknown rows get an invalid QVariant. Values come
// from the members, the store or the core, depending on the option.
QVariant OptionsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::EditRole) return QVariant();
    QSettings settings;
    switch (index.row()) {
        case StartOnSystemStartup:
            return QVariant(GUIUtil::GetStartOnSystemStartup());
        case MinimizeToTray:
            return QVariant(fMinimizeToTray);
        case UseUPnP:
            // Until the user has saved a choice, the -upnp argument decides, and without that the
            // answer is true.
            return settings.value("fUseUPnP", ReadBoolArg("-upnp", true));
        case MinimizeOnClose:
            return QVariant(fMinimizeOnClose);
        case UseProxy:
            return settings.value("fUseProxy", false);
        case ProxyAddress: {
            CService addrProxy;
            // Shows the proxy in force rather than the stored text, so the two can differ, for
            // instance after the proxy is switched off but before a restart.
            if (GetNetworkProxy(NET_IPV4, addrProxy))
                return QVariant(QString::fromStdString(addrProxy.FormatIP()));
            return QVariant(QString::fromStdString("127.0.0.1"));
        }
        case ProxyPort: {
            CService addrProxy;
            if (GetNetworkProxy(NET_IPV4, addrProxy)) return QVariant(static_cast<int>(addrProxy.GetPort()));
            return QVariant(9050);
        }
        case SocksVersion:
            return settings.value("nSocksVersion", 5);
        case TransactionFee:
            return QVariant(static_cast<qint64>(LoadUserTxFee()));
        case DisplayUnit:
            return QVariant(nDisplayUnit);
        case DisplayAddresses:
            return QVariant(bDisplayAddresses);
        case DetachDB:
            return QVariant(GetDetachDB());
        case Language:
            return settings.value("language", "");
        default:
            return QVariant();
    }
}

// Works purely from the store, so callers save their change first. A false result means that
// nothing was put in force, not that the change was lost.
bool OptionsModel::applyProxySettings()
{
    QSettings settings;
    CService addrProxy;
    // A literal address only: the options dialog must not start a name lookup.
    ResolveServiceNumeric(settings.value("addrProxy", "127.0.0.1:9050").toString().toStdString(), addrProxy,
                          0);
    int nSocksVersion(settings.value("nSocksVersion", 5).toInt());
    if (!settings.value("fUseProxy", false).toBool()) {
        // The proxy in force stays until the next start.
        return false;
    }
    // A SOCKS version of 0 skips the address check. With any other version an address that did not
    // parse ends the call here, leaving the current proxies untouched.
    if (nSocksVersion && !addrProxy.IsValid()) return false;
    if (!IsNetworkLimited(NET_IPV4)) SetNetworkProxy(NET_IPV4, addrProxy, nSocksVersion);
    // Version 4 sets the IPv4 proxy alone, while version 5 also covers IPv6 and name lookups.
    // Networks excluded by IsNetworkLimited are passed over, and the result is still true.
    if (nSocksVersion > 4) {
        if (!IsNetworkLimited(NET_IPV6)) SetNetworkProxy(NET_IPV6, addrProxy, nSocksVersion);
        SetNameLookupProxy(addrProxy, nSocksVersion);
    }
    return true;
}

bool OptionsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    bool successful = true;  // set to false on a parse error
    if (role == Qt::EditRole) {
        QSettings settings;
        switch (index.row()) {
            case StartOnSystemStartup:
                successful = GUIUtil::SetStartOnSystemStartup(value.toBool());
                break;
            case MinimizeToTray:
                fMinimizeToTray = value.toBool();
                settings.setValue("fMinimizeToTray", fMinimizeToTray);
                break;
            case UseUPnP:
                // The core flag and the store are both updated before StartPortMapping is called.
                fUseUPnP = value.toBool();
                settings.setValue("fUseUPnP", value.toBool());
                StartPortMapping();
                break;
            case MinimizeOnClose:
                fMinimizeOnClose = value.toBool();
                settings.setValue("fMinimizeOnClose", fMinimizeOnClose);
                break;
            case UseProxy:
                settings.setValue("fUseProxy", value.toBool());
                applyProxySettings();
                break;
            case ProxyAddress: {
                // Address and port are separate rows but share one stored string, so editing one
                // takes the other from the proxy in force. With none set, a new address is saved
                // with port 9050.
                CService addrProxy = CurrentProxyOrDefault();
                CService addrNew;
                // The address alone: a text that is no literal address leaves it unset (invalid).
                CNetAddr addrIP;
                // On failure addrIP keeps its default, invalid state. The resulting text is still
                // stored, and applyProxySettings then refuses it unless the SOCKS version is 0.
                if (ResolveServiceNumeric(value.toString().toStdString(), addrNew, 0)) addrIP = addrNew;
                addrProxy = CService(addrIP, addrProxy.GetPort());
                settings.setValue("addrProxy", QString::fromStdString(addrProxy.FormatIPPort()));
                successful = applyProxySettings();
                break;
            }
            case ProxyPort: {
                CService addrProxy = CurrentProxyOrDefault();
                addrProxy.SetPort(static_cast<unsigned short>(value.toInt()));
                settings.setValue("addrProxy", QString::fromStdString(addrProxy.FormatIPPort()));
                successful = applyProxySettings();
                break;
            }
            case SocksVersion:
                settings.setValue("nSocksVersion", value.toInt());
                applyProxySettings();
                break;
            case TransactionFee: {
                qint64 nFee = value.toLongLong();
                // The core gets the fee at once for the next send, and the store keeps it for the
                // next Init.
                StoreUserTxFee(nFee);
                settings.setValue("nTransactionFee", nFee);
                break;
            }
            case DisplayUnit:
                // The member changes before the signal goes out, because slots such as
                // OverviewPage::updateDisplayUnit call getDisplayUnit to learn the new unit.
                nDisplayUnit = value.toInt();
                settings.setValue("nDisplayUnit", nDisplayUnit);
                Q_EMIT displayUnitChanged(nDisplayUnit);
                break;
            case DisplayAddresses:
                bDisplayAddresses = value.toBool();
                settings.setValue("bDisplayAddresses", bDisplayAddresses);
                break;
            case DetachDB: {
                bool fDetachDB = value.toBool();
                SetDetachDB(fDetachDB);
                settings.setValue("detachDB", fDetachDB);
                break;
            }
            case Language:
                // Only the store changes; the language member and the -lang argument are set by
                // Init.
                settings.setValue("language", value);
                break;
            default:
                break;
        }
    }
    // Sent whatever the role or result, so views read the row again even after a rejected value.
    Q_EMIT dataChanged(index, index);
    return successful;
}

qint64 OptionsModel::getTransactionFee() const
{
    return LoadUserTxFee();
}
