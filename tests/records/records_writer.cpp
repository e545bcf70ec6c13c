// A second process for the tests: writes production runs [from, to) to a
// results database and prints one line per run as soon as it is done:
//   inserted N | already N | failed N: why
// With --hold N, it prints "holding N" inside run N's transaction, after its
// rows and before the commit, then waits there until it is killed.
// Exit status: 0 all written (or already there), 1 a run failed, 2 bad
// arguments or the database cannot be opened.
#include "records/RecordsDatabase.h"
#include "tests/records/records_fixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include <unistd.h>

namespace {

void Say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"db", "database location", "url"},
                       {"from", "first run index", "n", "0"},
                       {"to", "index past the last run", "n", "1"},
                       {"hold", "stop inside this run's transaction", "n", "-1"}});
    parser.process(app);
    QString error;
    const auto location = TRecordsLocation::Parse(parser.value("db"), &error);
    if (!location) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    TRecordsDatabase db;
    if (!db.Open(*location)) {
        std::fprintf(stderr, "%s\n", qPrintable(db.LastError()));
        return 2;
    }
    const int from = parser.value("from").toInt();
    const int to = parser.value("to").toInt();
    const int hold = parser.value("hold").toInt();
    int status = 0;
    for (int index = from; index < to; ++index) {
        if (index == hold) {
            db.SetBeforeCommit([index] {
                Say(QStringLiteral("holding %1").arg(index));
                for (;;)
                    ::pause();
            });
        }
        switch (db.Insert(kestrine::test::ProductionRun(index))) {
        case TInsertOutcome::Inserted:
            Say(QStringLiteral("inserted %1").arg(index));
            break;
        case TInsertOutcome::AlreadyThere:
            Say(QStringLiteral("already %1").arg(index));
            break;
        case TInsertOutcome::Failed:
            Say(QStringLiteral("failed %1: %2").arg(index).arg(db.LastError()));
            status = 1;
            break;
        }
    }
    return status;
}
