/*
 * Checks the bytes CSVModelWriter puts on disk and what it leaves there when a write fails. Each
 * case names a path, usually sets a model and columns, calls write() and reads the file back.
 * Temporary directories keep the cases apart and are removed when a test ends. The last test also
 * changes process-wide limits, which it puts back before judging the results.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <csignal>

#include "gui/csvmodelwriter.h"

namespace {

// The marker text keeps a file that cannot be opened distinct from one that is empty.
QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return file.readAll();
}

TEST(CSVModelWriterTest, WritesExactBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStandardItemModel model(0, 3);
    auto addRow = [&](const QVariant& label, const QVariant& address, const QVariant& amount) {
        QList<QStandardItem*> row;
        for (const QVariant& v : {label, address, amount}) {
            QStandardItem* item = new QStandardItem;
            // Storing the QVariant itself keeps its type, so the writer meets real qint64 and
            // double values as well as strings.
            item->setData(v, Qt::EditRole);
            row.append(item);
        }
        // The model takes ownership of the items here.
        model.appendRow(row);
    };
    addRow(QString("\"quoted\""), QString("a,b"), QString("-1.50"));
    addRow(QString("=HYPERLINK(\"x\")"), QString("two\nlines"), QString("+2.00"));
    addRow(QString("-5 apples"), QString("@home"), qint64(-150000000));
    // The invalid QVariant must come out as an empty quoted field, not as a missing one.
    addRow(QString("+x"), QVariant(), 3.5);

    const QString strPath = dir.filePath("out.csv");
    CSVModelWriter writer(strPath);
    writer.setModel(&model);
    writer.addColumn("Label", 0);
    writer.addColumn("Address", 1);
    writer.addColumn("Amount", 2);
    ASSERT_TRUE(writer.write());
    // Formula signs in front of text get an apostrophe; amounts, signed or not, stay numbers.
    EXPECT_EQ(ReadAll(strPath).toStdString(),
              "\"Label\",\"Address\",\"Amount\"\n"
              "\"\"\"quoted\"\"\",\"a,b\",\"-1.50\"\n"
              "\"'=HYPERLINK(\"\"x\"\")\",\"two\nlines\",\"+2.00\"\n"
              "\"'-5 apples\",\"'@home\",\"-150000000\"\n"
              "\"'+x\",\"\",\"3.5\"\n");
}

TEST(CSVModelWriterTest, EmptyModelsAndFailures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStandardItemModel model(0, 2);
    {
        CSVModelWriter writer(dir.filePath("empty.csv"));
        writer.setModel(&model);
        writer.addColumn("Label", 0);
        writer.addColumn("Address", 1);
        ASSERT_TRUE(writer.write());
        EXPECT_EQ(ReadAll(dir.filePath("empty.csv")), QByteArray("\"Label\",\"Address\"\n"));
    }
    {
        // No model: the header line alone.
        CSVModelWriter writer(dir.filePath("nomodel.csv"));
        writer.addColumn("Label", 0);
        ASSERT_TRUE(writer.write());
        EXPECT_EQ(ReadAll(dir.filePath("nomodel.csv")), QByteArray("\"Label\"\n"));
    }
    {
        // An existing file is replaced, not appended to.
        CSVModelWriter writer(dir.filePath("empty.csv"));
        // With neither columns nor model, the header is just its line end. The path is the one the
        // first block wrote, so leftover bytes would show.
        ASSERT_TRUE(writer.write());
        EXPECT_EQ(ReadAll(dir.filePath("empty.csv")), QByteArray("\n"));
    }
    {
        // The directory "missing" does not exist, and the writer must fail rather than create it.
        CSVModelWriter writer(dir.filePath("missing/out.csv"));
        writer.addColumn("Label", 0);
        EXPECT_FALSE(writer.write());
        EXPECT_FALSE(QFile::exists(dir.filePath("missing/out.csv")));
    }
}

// A disk that takes only the first bytes (a file size limit stands in for a full disk): the
// write fails and leaves no file behind, and an earlier export at that place stays as it was.
TEST(CSVModelWriterTest, AWriteThatFailsLeavesNothingBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The 2000 labels take about 24 KB as CSV, well past the 4096 bytes allowed below, so the
    // write cannot fit.
    QStandardItemModel model(2000, 1);
    for (int i = 0; i < model.rowCount(); i++)
        model.setItem(i, 0, new QStandardItem(QString("label %1").arg(i)));
    const QString strNew = dir.filePath("new.csv"), strOld = dir.filePath("old.csv");
    {
        QFile old(strOld);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier export\n");
    }

    struct rlimit limitBefore;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limitBefore), 0);
    // Passing the size limit raises SIGXFSZ, which by default ends the process; ignored, the write
    // returns an error instead. This must come before the limit is lowered.
    void (*handlerBefore)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limitSmall = limitBefore;
    // Only the soft limit drops; the hard one stays, so the old value can be restored without
    // privileges.
    limitSmall.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limitSmall), 0);
    // Both start as true, so a false below can only come from write().
    bool fNew = true, fOld = true;
    for (const QString& strPath : {strNew, strOld}) {
        CSVModelWriter writer(strPath);
        writer.setModel(&model);
        writer.addColumn("Label", 0);
        (strPath == strNew ? fNew : fOld) = writer.write();
    }
    // Restored before the checks, so that output or later tests do not run into the limit, and
    // while the signal is still ignored.
    setrlimit(RLIMIT_FSIZE, &limitBefore);
    signal(SIGXFSZ, handlerBefore);

    EXPECT_FALSE(fNew);
    EXPECT_FALSE(fOld);
    EXPECT_FALSE(QFile::exists(strNew));
    EXPECT_EQ(ReadAll(strOld), QByteArray("earlier export\n"));
    // Listing the directory also catches a partial or temporary file left under another name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"old.csv"}));
}

}  // namespace
