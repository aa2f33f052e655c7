#include "gui/csvmodelwriter.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

CSVModelWriter::CSVModelWriter(const QString& filename_, QObject* parent)
    : QObject(parent), filename(filename_)
{
}

void CSVModelWriter::setModel(const QAbstractItemModel* model_)
{
    model = model_;
}

void CSVModelWriter::addColumn(const QString& title, int column, int role)
{
    columns.append({title, column, role});
}

/** Whether the text is a plain decimal number, as the amount columns write them ("-1.50"). */
static bool IsPlainNumber(const QString& str)
{
    static const QRegularExpression reNumber(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?$"));
    return reNumber.match(str).hasMatch();
}

void CSVModelWriter::writeValue(QTextStream& f, const QVariant& value)
{
    // Qt 6 writes a date and time with milliseconds; the export's form is seconds only.
    QString escaped =
        value.typeId() == QMetaType::QDateTime ? value.toDateTime().toString(Qt::ISODate) : value.toString();
    // A label or comment starting with a formula sign would run as a formula when the file is
    // opened in a spreadsheet; an apostrophe in front makes it text. Amounts keep their sign:
    // they are numbers.
    if (!escaped.isEmpty() && !IsPlainNumber(escaped)) {
        const QChar c = escaped.at(0);
        if (c == '=' || c == '+' || c == '-' || c == '@') escaped.prepend('\'');
    }
    escaped.replace('"', "\"\"");
    f << "\"" << escaped << "\"";
}

bool CSVModelWriter::write()
{
    // Written beside the target and put in its place only once all of it is on disk: a write
    // that fails (a full disk) leaves neither an empty or cut file nor a lost earlier export.
    QSaveFile file(filename);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out(&file);

    int numRows = model ? model->rowCount() : 0;

    for (int i = 0; i < columns.size(); ++i) {
        if (i != 0) out << ",";
        writeValue(out, columns[i].title);
    }
    out << "\n";

    for (int j = 0; j < numRows; ++j) {
        for (int i = 0; i < columns.size(); ++i) {
            if (i != 0) out << ",";
            writeValue(out, model->index(j, columns[i].column).data(columns[i].role));
        }
        out << "\n";
    }

    out.flush();
    if (out.status() != QTextStream::Ok || file.error() != QFile::NoError) {
        file.cancelWriting();
        file.commit();  // only removes the unfinished copy
        return false;
    }
    return file.commit();
}
