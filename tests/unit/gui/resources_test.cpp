/*
 * Checks that the resources compiled into the program can be loaded and decoded, not merely that
 * their paths exist. Images and the spinner are opened by path, and each translation is loaded
 * into a translator of its own. One translation is then installed in the running application,
 * looked up and removed again, so the application's translator list is left as it was found.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMovie>
#include <QTranslator>

// Every resource path the program names must resolve, with and without the slash after the colon.
TEST(GuiResourcesTest, NamedEntriesLoad)
{
    const char* vIcons[] = {"add",
                            "address-book",
                            "connect_0",
                            "connect_1",
                            "connect_2",
                            "connect_3",
                            "connect_4",
                            "corvane",
                            "corvane_testnet",
                            "debugwindow",
                            "edit",
                            "editcopy",
                            "editpaste",
                            "export",
                            "filesave",
                            "history",
                            "key",
                            "lock_closed",
                            "lock_open",
                            "mining",
                            "mining_active",
                            "mining_inactive",
                            "options",
                            "overview",
                            "qrcode",
                            "quit",
                            "receiving_addresses",
                            "remove",
                            "send",
                            "synced",
                            "toolbar",
                            "toolbar_testnet",
                            "transaction_0",
                            "transaction_1",
                            "transaction_2",
                            "transaction_3",
                            "transaction_4",
                            "transaction_5",
                            "transaction_confirmed",
                            "tx_inout",
                            "tx_input",
                            "tx_mined",
                            "tx_output"};
    // The count is pinned, so adding or dropping a name in the list means changing this number
    // too.
    EXPECT_EQ(std::size(vIcons), 43u);
    for (const char* pszName : vIcons) {
        // QImage reads the file at once and is null both when the path is missing and when the
        // data cannot be decoded. The names carry no extension, so the format is recognised from
        // the content.
        EXPECT_FALSE(QImage(QString(":/icons/") + pszName).isNull()) << pszName;
        EXPECT_FALSE(QImage(QString(":icons/") + pszName).isNull()) << pszName;
    }
    EXPECT_FALSE(QImage(":/images/splash").isNull());
    EXPECT_FALSE(QImage(":/images/about").isNull());
    QMovie movie(":/movies/update_spinner");
    EXPECT_TRUE(movie.isValid());
    // A still picture could pass isValid(), so more than one frame is required for a real
    // animation.
    EXPECT_GT(movie.frameCount(), 1);
}

// The translations are compiled in under their locale names; a translator installed later wins.
TEST(GuiResourcesTest, TranslationsLoad)
{
    const char* vLocales[] = {"bg", "ca_ES", "cs", "da",    "de", "el_GR", "en",    "es",    "es_CL",
                              "et", "eu_ES", "fa", "fa_IR", "fi", "fr",    "fr_CA", "he",    "hr",
                              "hu", "it",    "lt", "nb",    "nl", "pl",    "pt_BR", "pt_PT", "ro_RO",
                              "ru", "sk",    "sr", "sv",    "tr", "uk",    "zh_CN", "zh_TW"};
    EXPECT_EQ(std::size(vLocales), 35u);
    for (const char* pszLocale : vLocales) {
        QTranslator translator;
        EXPECT_TRUE(translator.load(pszLocale, ":/translations/")) << pszLocale;
    }
    QTranslator translator;
    // Fatal on failure, because the lookups below mean nothing without a loaded translation.
    ASSERT_TRUE(translator.load("de", ":/translations/"));
    QCoreApplication::installTranslator(&translator);
    // A lookup matches on context and source text together, so both strings must be the same as in
    // the translation file.
    EXPECT_EQ(QCoreApplication::translate("GUIUtil::HelpMessageBox", "Usage:"), QString("Benutzung:"));
    QCoreApplication::removeTranslator(&translator);
    // With the translator gone, translate() falls back to the source text. This shows that the
    // German text came from this translator, and keeps later tests in the same process in the
    // source language.
    EXPECT_EQ(QCoreApplication::translate("GUIUtil::HelpMessageBox", "Usage:"), QString("Usage:"));
}
