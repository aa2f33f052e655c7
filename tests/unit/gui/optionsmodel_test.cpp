/*
 * Follows each option between the places that hold it: the settings store, the parsed command
 * line, the core's globals and the model's rows. Building a model reads the store and hands stored
 * values to the core as option defaults, so a test fills the store and parses its arguments first.
 * Later setData() calls write to the store and, for some rows, to the globals at once. The last
 * test covers the single move of old wallet records into the store. As the globals and the option
 * maps belong to the whole process, the fixture resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "chain/db.h"
#include "chain_test_env.h"
#include "gui/optionsmodel.h"
#include "gui_test_util.h"
#include "net/netbase.h"
#include "net/protocol.h"
#include "net/upnp.h"
#include "util/options.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

/** A settings store of its own in a temporary folder, empty option maps, and the core globals
 *  the model writes put back afterwards. */
class OptionsModelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dirConfig.isValid());
        QCoreApplication::setOrganizationName("Quillaret");
        QCoreApplication::setApplicationName("Quillaret-Qt-test");
        // The path and the two names above decide which file a default QSettings opens, and
        // setPath() does not affect objects that already exist, so all of this precedes the first
        // QSettings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dirConfig.path());
        QSettings().clear();
        // Code that finds the user's configuration folder through this variable is led into the
        // temporary folder too, so the real one stays untouched.
        setenv("XDG_CONFIG_HOME", dirConfig.path().toStdString().c_str(), 1);
        ParseArgs({});
        nTransactionFee = 0;
        // Saved before a test can change them; TearDown() writes both back.
        fPrevUPnP = fUseUPnP;
        fPrevDetach = dbEnvironment.fDetachFiles;
        SetNetworkProxy(NET_IPV4, CService(), 0);
        SetNetworkProxy(NET_IPV6, CService(), 0);
    }
    void TearDown() override
    {
        QSettings().clear();
        ParseArgs({});
        nTransactionFee = 0;
        fUseUPnP = fPrevUPnP;
        dbEnvironment.fDetachFiles = fPrevDetach;
        SetNetworkProxy(NET_IPV4, CService(), 0);
        SetNetworkProxy(NET_IPV6, CService(), 0);
        SetNameLookupProxy(CService(), 0);
        unsetenv("XDG_CONFIG_HOME");
    }
    static void ParseArgs(std::vector<const char*> vArgs)
    {
        // The program name takes the place of argv[0], so even an empty list passes one argument.
        // The list is taken by value, so the caller's is unchanged.
        vArgs.insert(vArgs.begin(), "quillaret-qt");
        ParseCommandLine(static_cast<int>(vArgs.size()), vArgs.data());
    }
    static QVariant Row(OptionsModel& model, int nRow)
    {
        // The edit role is the one that carries values; the display role gives none.
        return model.data(model.index(nRow, 0), Qt::EditRole);
    }

    QTemporaryDir dirConfig;
    bool fPrevUPnP = false;
    bool fPrevDetach = false;
};

TEST_F(OptionsModelTest, EmptyStoreSetsNothing)
{
    // A value other than 0 shows that building the model sets the fee from the store, where a
    // missing entry means 0.
    nTransactionFee = 12345;
    OptionsModel model;
    EXPECT_EQ(model.rowCount(), 13);
    EXPECT_EQ(model.getDisplayUnit(), 0);
    EXPECT_FALSE(model.getDisplayAddresses());
    EXPECT_FALSE(model.getMinimizeToTray());
    EXPECT_FALSE(model.getMinimizeOnClose());
    EXPECT_EQ(model.getTransactionFee(), 0);
    // Nothing stored means nothing handed to the core: these options stay absent, although the
    // rows below still answer with their defaults.
    for (const char* pszOption : {"-upnp", "-proxy", "-socks", "-detachdb", "-lang"})
        EXPECT_FALSE(HasArg(pszOption)) << pszOption;
    EXPECT_EQ(Row(model, OptionsModel::UseUPnP), QVariant(true));  // "-upnp" absent
    EXPECT_EQ(Row(model, OptionsModel::ProxyAddress), QVariant(QString("127.0.0.1")));
    EXPECT_EQ(Row(model, OptionsModel::ProxyPort), QVariant(9050));
    EXPECT_EQ(Row(model, OptionsModel::SocksVersion), QVariant(5));
    EXPECT_EQ(Row(model, OptionsModel::Language), QVariant(QString()));
    // Rows run from 0 to 12, so 13 is the first without a value.
    EXPECT_FALSE(model.data(model.index(13, 0), Qt::EditRole).isValid());
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::DisplayRole).isValid());
}

TEST_F(OptionsModelTest, StoredOptionsBecomeCoreDefaults)
{
    {
        QSettings settings;
        // All entries must be there before a model is built, as its constructor is what reads
        // them.
        settings.setValue("nDisplayUnit", 2);
        settings.setValue("fMinimizeOnClose", true);
        settings.setValue("nTransactionFee", qint64(5000000000LL));
        settings.setValue("fUseUPnP", false);
        settings.setValue("addrProxy", "10.1.2.3:1080");
        settings.setValue("nSocksVersion", 4);
        settings.setValue("detachDB", true);
        settings.setValue("language", "de");
    }
    {
        // The proxy reaches the core only while it is switched on.
        OptionsModel model;
        EXPECT_EQ(model.getDisplayUnit(), 2);
        EXPECT_TRUE(model.getMinimizeOnClose());
        EXPECT_EQ(model.getTransactionFee(), 5000000000LL);
        EXPECT_EQ(ReadStringArg("-upnp", "absent"), "0");
        EXPECT_EQ(ReadStringArg("-detachdb", "absent"), "1");
        EXPECT_EQ(ReadStringArg("-lang", "absent"), "de");
        EXPECT_FALSE(HasArg("-proxy"));
        EXPECT_FALSE(HasArg("-socks"));
        EXPECT_EQ(Row(model, OptionsModel::UseUPnP), QVariant(false));
    }
    QSettings().setValue("fUseProxy", true);
    // Parsing again also drops the defaults the first model has set; otherwise "-upnp" would still
    // be "0". "-proxy" and "-socks" are not given here, so they come from the store.
    ParseArgs({"-upnp=1", "-lang=fr"});
    OptionsModel model;
    EXPECT_EQ(ReadStringArg("-upnp", "absent"), "1");  // the command line wins
    EXPECT_EQ(ReadStringArg("-lang", "absent"), "fr");
    EXPECT_EQ(ReadStringArg("-proxy", "absent"), "10.1.2.3:1080");
    EXPECT_EQ(ReadStringArg("-socks", "absent"), "4");
}

TEST_F(OptionsModelTest, EveryRowIsStoredAndReadBack)
{
    OptionsModel model;
    QSignalSpy spyUnit(&model, &OptionsModel::displayUnitChanged);
    QSignalSpy spyData(&model, &OptionsModel::dataChanged);
    auto set = [&](int nRow, const QVariant& value) {
        return model.setData(model.index(nRow, 0), value, Qt::EditRole);
    };

    EXPECT_TRUE(set(OptionsModel::StartOnSystemStartup, true));
    // This row is read back through the model alone; no entry in the store is expected for it
    // below.
    EXPECT_EQ(Row(model, OptionsModel::StartOnSystemStartup), QVariant(true));
    EXPECT_TRUE(set(OptionsModel::StartOnSystemStartup, false));
    EXPECT_EQ(Row(model, OptionsModel::StartOnSystemStartup), QVariant(false));
    EXPECT_TRUE(set(OptionsModel::MinimizeToTray, true));
    EXPECT_TRUE(set(OptionsModel::UseUPnP, false));
    EXPECT_FALSE(fUseUPnP);
    EXPECT_TRUE(set(OptionsModel::MinimizeOnClose, true));
    EXPECT_TRUE(set(OptionsModel::SocksVersion, 4));
    EXPECT_TRUE(set(OptionsModel::TransactionFee, qint64(2500000)));
    EXPECT_EQ(nTransactionFee, 2500000);
    EXPECT_TRUE(set(OptionsModel::DisplayUnit, 2));
    EXPECT_TRUE(set(OptionsModel::DisplayAddresses, true));
    EXPECT_TRUE(set(OptionsModel::DetachDB, true));
    EXPECT_TRUE(dbEnvironment.fDetachFiles);
    EXPECT_TRUE(set(OptionsModel::Language, QString("pt_BR")));
    // With the proxy off, a new address is stored but nothing is applied.
    EXPECT_FALSE(set(OptionsModel::ProxyAddress, QString("10.0.0.1")));
    EXPECT_TRUE(set(OptionsModel::UseProxy, false));

    // Of all the rows, only the display unit emits this signal, with the new unit as its argument.
    ASSERT_EQ(spyUnit.count(), 1);
    EXPECT_EQ(spyUnit.at(0).at(0), QVariant(2));
    // One signal for each of the 13 set() calls above, including the startup row set twice and the
    // proxy address that returned false. That it equals the number of rows is a coincidence.
    EXPECT_EQ(spyData.count(), 13);

    QSettings settings;
    EXPECT_EQ(settings.value("fMinimizeToTray"), QVariant(true));
    EXPECT_EQ(settings.value("fUseUPnP"), QVariant(false));
    EXPECT_EQ(settings.value("fMinimizeOnClose"), QVariant(true));
    EXPECT_EQ(settings.value("nSocksVersion").toInt(), 4);
    EXPECT_EQ(settings.value("nTransactionFee").toLongLong(), 2500000);
    EXPECT_EQ(settings.value("nDisplayUnit").toInt(), 2);
    EXPECT_EQ(settings.value("bDisplayAddresses"), QVariant(true));
    EXPECT_EQ(settings.value("detachDB"), QVariant(true));
    EXPECT_EQ(settings.value("language").toString(), QString("pt_BR"));
    // Address and port share one entry, so the address given alone was completed with the default
    // port 9050.
    EXPECT_EQ(settings.value("addrProxy").toString(), QString("10.0.0.1:9050"));
    EXPECT_EQ(settings.value("fUseProxy"), QVariant(false));

    // A fresh model reads the same values back from the store.
    OptionsModel reread;
    for (int nRow :
         {OptionsModel::MinimizeToTray, OptionsModel::MinimizeOnClose, OptionsModel::DisplayAddresses})
        EXPECT_EQ(Row(reread, nRow), QVariant(true)) << nRow;
    EXPECT_EQ(Row(reread, OptionsModel::UseUPnP), QVariant(false));
    EXPECT_EQ(Row(reread, OptionsModel::SocksVersion).toInt(), 4);
    EXPECT_EQ(Row(reread, OptionsModel::TransactionFee).toLongLong(), 2500000);
    EXPECT_EQ(Row(reread, OptionsModel::DisplayUnit).toInt(), 2);
    EXPECT_EQ(Row(reread, OptionsModel::Language).toString(), QString("pt_BR"));
}

TEST_F(OptionsModelTest, ProxyRowsApplyToTheCore)
{
    OptionsModel model;
    auto set = [&](int nRow, const QVariant& value) {
        return model.setData(model.index(nRow, 0), value, Qt::EditRole);
    };
    // The proxy is switched on first, since address and port reach the core only while it is on.
    EXPECT_TRUE(set(OptionsModel::UseProxy, true));
    EXPECT_TRUE(set(OptionsModel::ProxyAddress, QString("10.0.0.1")));
    CService addr;
    ASSERT_TRUE(GetNetworkProxy(NET_IPV4, addr));
    EXPECT_EQ(addr.FormatIPPort(), "10.0.0.1:9050");
    EXPECT_TRUE(GetNetworkProxy(NET_IPV6, addr));  // SOCKS 5 serves IPv6 too
    EXPECT_TRUE(set(OptionsModel::ProxyPort, 1080));
    // Changing the port rewrites the shared entry but must keep the address part.
    EXPECT_EQ(Row(model, OptionsModel::ProxyAddress), QVariant(QString("10.0.0.1")));
    EXPECT_EQ(Row(model, OptionsModel::ProxyPort), QVariant(1080));
    // An IPv6 proxy is written in brackets; a host name is no literal address and is refused.
    EXPECT_TRUE(set(OptionsModel::ProxyAddress, QString("::1")));
    EXPECT_EQ(QSettings().value("addrProxy").toString(), QString("[::1]:1080"));
    EXPECT_FALSE(set(OptionsModel::ProxyAddress, QString("proxy.example")));

    // Another role changes nothing, succeeds and still reports the row.
    QSignalSpy spyData(&model, &OptionsModel::dataChanged);
    EXPECT_TRUE(model.setData(model.index(OptionsModel::DisplayUnit, 0), 1, Qt::DisplayRole));
    EXPECT_EQ(model.getDisplayUnit(), 0);
    EXPECT_EQ(spyData.count(), 1);
    // A row beyond the last also reports success.
    EXPECT_TRUE(model.setData(model.index(20, 0), 1, Qt::EditRole));
}

/** The options older versions kept in "wallet.dat" move to the store once, and leave the file. */
class OptionsUpgradeTest : public OptionsModelTest, public CChainTestDataDir
{
protected:
    void SetUp() override
    {
        // The store and the globals are prepared before the data folder is opened, and TearDown()
        // goes the opposite way.
        OptionsModelTest::SetUp();
        ASSERT_TRUE(OpenDataDir("gui-upgrade"));
    }
    void TearDown() override
    {
        EXPECT_TRUE(CloseDataDir());
        OptionsModelTest::TearDown();
    }
    // The old records are filed under a pair of the word "setting" and the option's name.
    static std::pair<std::string, std::string> Key(const char* pszName) { return {"setting", pszName}; }
};

TEST_F(OptionsUpgradeTest, ImportsWalletSettingsOnce)
{
    {
        // The inner scope closes this handle before Upgrade() opens the wallet. "cr+" creates the
        // file, as the folder has none yet.
        CWalletDB walletdb("wallet.dat", "cr+");
        ASSERT_TRUE(walletdb.Write(Key("nDisplayUnit"), int32_t(1)));
        ASSERT_TRUE(walletdb.Write(Key("fMinimizeOnClose"), true));
        ASSERT_TRUE(walletdb.Write(Key("fMinimizeToTray"), true));
        ASSERT_TRUE(walletdb.Write(Key("fUseProxy"), false));
        // The address and port only, as some versions wrote it.
        ASSERT_TRUE(walletdb.Write(Key("addrProxy"), CService("10.2.3.4", 1080)));
        // A record that does not read as its type (one byte for a 32-bit number) stays.
        ASSERT_TRUE(walletdb.Write(Key("nTransactionFee"), true));
    }
    nTransactionFee = 99;  // as from "-paytxfee": the import reads the stored fee (none: 0) again
    OptionsModel model;
    // True tells that an import took place; the second call, at the end, returns false.
    ASSERT_TRUE(model.Upgrade());
    EXPECT_EQ(model.getDisplayUnit(), 1);
    EXPECT_TRUE(model.getMinimizeToTray());
    EXPECT_TRUE(model.getMinimizeOnClose());
    EXPECT_EQ(nTransactionFee, 0);
    QSettings settings;
    EXPECT_EQ(settings.value("addrProxy").toString(), QString("10.2.3.4:1080"));
    EXPECT_EQ(settings.value("fUseProxy"), QVariant(false));
    // The fee record could not be read as a number, so no entry was made for it, and the 99 set
    // above gave way to 0.
    EXPECT_FALSE(settings.contains("nTransactionFee"));
    EXPECT_EQ(settings.value("bImportFinished"), QVariant(true));
    {
        CWalletDB walletdb("wallet.dat", "r");
        int32_t nValue = 0;
        // A failed read shows that the imported record was erased from the wallet.
        EXPECT_FALSE(walletdb.ReadRecord(Key("nDisplayUnit"), nValue));
        CService addr;
        EXPECT_FALSE(walletdb.ReadRecord(Key("addrProxy"), addr));
        bool fValue = false;
        // Read as the bool it was written as, the record that was not imported is still there.
        EXPECT_TRUE(walletdb.ReadRecord(Key("nTransactionFee"), fValue));
    }
    EXPECT_FALSE(model.Upgrade());
}

}  // namespace
