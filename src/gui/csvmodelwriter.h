// Writes chosen columns of an item model to a comma-separated file, for the export commands of
// the address book and the transaction list. Not thread-safe; used in the GUI thread.
#ifndef QUILLARET_GUI_CSVMODELWRITER_H
#define QUILLARET_GUI_CSVMODELWRITER_H

#include <QList>
#include <QObject>
#include <QString>

class QAbstractItemModel;
class QTextStream;

class CSVModelWriter : public QObject
{
    Q_OBJECT

public:
    explicit CSVModelWriter(const QString& filename, QObject* parent = nullptr);

    /** The model is not owned. */
    void setModel(const QAbstractItemModel* model);
    void addColumn(const QString& title, int column, int role = Qt::EditRole);

    /** Writes the header line and one line per row; true when the file was opened and closed
     *  without an error. A file that cannot be opened gives false before anything is written. */
    bool write();

    /** One quoted field: double quotes doubled; a text a spreadsheet would take for a formula
     *  (starting with =, +, - or @) gets a leading apostrophe; plain decimal numbers ("-1.50") are
     *  written as they are. */
    static void writeValue(QTextStream& f, const QVariant& value);

private:
    QString filename;
    const QAbstractItemModel* model = nullptr;

    struct Column
    {
        QString title;
        int column;
        int role;
    };
    QList<Column> columns;
};

#endif
