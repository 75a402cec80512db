// quenda-store: makes, fills, shows and resets the queue store "max.edb".

#include "store/sqlite_queue_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace quenda;

// Exit codes are 1 for a failed operation and 2 for a bad command line; success uses EXIT_SUCCESS.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Fail(const QString& message)
{
    QTextStream(stderr) << "quenda-store: " << message << Qt::endl;
    return kExitFailure;
}

int Usage()
{
    QTextStream(stderr) << "usage: quenda-store create FILE\n"
                           "       quenda-store add FILE ADDRESS...\n"
                           "       quenda-store add FILE -     (addresses from standard input, one a line)\n"
                           "       quenda-store list FILE\n"
                           "       quenda-store unmark FILE [ADDRESS...]   (every record when none is given)\n";
    return kExitUsage;
}

// Lines are kept as they are, spaces and empty lines included; only the line
// ends go, and the empty piece after a final newline is no address.
bool ReadAddressLines(QStringList* addresses, QString* error)
{
    // The QFile wraps the process's standard input handle and does not open a file by name.
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read standard input");
        return false;
    }
    // The whole input is decoded at once, and any invalid UTF-8 byte sequence rejects all of it.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(input.readAll());
    if (decoder.hasError()) {
        *error = QStringLiteral("standard input is not UTF-8 text");
        return false;
    }
    *addresses = text.split(QLatin1Char('\n'));
    // For example, "a\r\nb\n" splits into "a\r", "b" and "", drops the trailing "", then loses the
    // "\r", giving "a" and "b". Empty input gives no addresses at all.
    if (addresses->last().isEmpty())
        addresses->removeLast();
    for (QString& line : *addresses) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return true;
}

int Create(const QString& file)
{
    QString error;
    return CreateQueueStore(file, &error) ? EXIT_SUCCESS : Fail(error);
}

int Add(const QString& file, QStringList addresses)
{
    QString error;
    // Standard input is read only when "-" is the single argument; "add FILE - x" stores "-" as an
    // address.
    if (addresses == QStringList{QStringLiteral("-")} && !ReadAddressLines(&addresses, &error))
        return Fail(error);
    // The tool remembers whether it made the store itself, so a failed append can undo only its
    // own creation.
    const bool creating = !QFileInfo::exists(file);
    if (creating && !CreateQueueStore(file, &error))
        return Fail(error);
    if (!AppendQueueRecords(file, addresses, &error)) {
        // A store that existed before is kept, even when the append fails.
        if (creating)
            QFile::remove(file);
        return Fail(error);
    }
    return EXIT_SUCCESS;
}

int List(const QString& file)
{
    QList<QueueRecord> records;
    QString error;
    if (!ReadQueueRecords(file, &records, &error))
        return Fail(error);
    QTextStream out(stdout);
    for (qsizetype i = 0; i < records.size(); ++i)
        out << i + 1 << '\t' << records[i].downloaded << '\t' << records[i].address << '\n';
    out.flush();
    // The stream status after the flush catches output that could not be written, such as to a
    // closed pipe.
    return out.status() == QTextStream::Ok ? EXIT_SUCCESS : Fail(QStringLiteral("cannot write the list"));
}

int Unmark(const QString& file, const QStringList& addresses)
{
    qint64 changed = 0;
    QString error;
    if (!ClearQueueMarks(file, addresses, &changed, &error))
        return Fail(error);
    // For example, a count of 1 prints "1 record unmarked", and 0 prints "0 records unmarked".
    QTextStream(stdout) << changed << (changed == 1 ? " record unmarked" : " records unmarked")
                        << Qt::endl;
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Dropping the program name makes arguments[0] the command and arguments[1] the FILE.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString command = arguments.value(0);
    if (command == QLatin1String("create") && arguments.size() == 2)
        return Create(arguments[1]);
    // "add" needs FILE and at least one address or "-".
    if (command == QLatin1String("add") && arguments.size() >= 3)
        return Add(arguments[1], arguments.mid(2));
    if (command == QLatin1String("list") && arguments.size() == 2)
        return List(arguments[1]);
    // With no addresses after FILE, an empty list is passed on to ClearQueueMarks.
    if (command == QLatin1String("unmark") && arguments.size() >= 2)
        return Unmark(arguments[1], arguments.mid(2));
    return Usage();
}
