/*
 * Reads the state table of the architecture note in the source tree and compares its moves with
 * the engine's TransitionTable. Each move becomes one text key, from, event and to, so both sides
 * compare as sets. The test fails on any move that appears on only one side.
 */
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include "engine/phase_table.h"

// The state table of ARCHITECTURE.md is the engine's own: the same moves,
// no more, no fewer. (The engine's tests check each move it makes against
// the table in the code.)
namespace quenda {
namespace {

QString Key(const QString& from, const QString& event, const QString& to)
{
    return from + QStringLiteral(" --") + event + QStringLiteral("--> ") + to;
}

// A cell listing several names split by slashes stands for each of them, trimmed: "A / B" gives A
// and B.
QStringList Alternatives(const QString& cell)
{
    QStringList names;
    for (const QString& name : cell.split(QLatin1Char('/')))
        names << name.trimmed();
    return names;
}

QSet<QString> NoteMoves()
{
    QFile note(QStringLiteral(QUENDA_SOURCE_DIR "/ARCHITECTURE.md"));
    EXPECT_TRUE(note.open(QIODevice::ReadOnly)) << "ARCHITECTURE.md";
    const QString text = QString::fromUtf8(note.readAll());
    const qsizetype tableStart = text.indexOf(QStringLiteral("| from | event | to | when |"));
    EXPECT_GE(tableStart, 0) << "no state table in ARCHITECTURE.md";
    QSet<QString> phases;
    // A from cell of "any" expands to every phase from value 0 through WaitingForNext.
    for (int p = 0; p <= int(Phase::WaitingForNext); ++p)
        phases << QString::fromLatin1(PhaseName(Phase(p)));
    QSet<QString> moves;
    const QStringList lines = text.mid(tableStart).split(QLatin1Char('\n'));
    // Starting at 2 skips the header and its separator line, and the first line not starting with
    // a pipe ends the table.
    for (qsizetype i = 2; i < lines.size() && lines[i].startsWith(QLatin1Char('|')); ++i) {
        const QStringList cells = lines[i].split(QLatin1Char('|'));
        // Splitting "| a | b | c | d |" gives 6 cells, with the four columns at indexes 1 to 4;
        // shorter lines are skipped.
        if (cells.size() < 5)
            continue;
        const QStringList froms = cells[1].trimmed() == QStringLiteral("any")
                                      ? QStringList(phases.begin(), phases.end())
                                      : Alternatives(cells[1]);
        for (const QString& from : froms) {
            for (const QString& event : Alternatives(cells[2])) {
                // Every combination of the listed froms, events and tos counts as one move.
                for (const QString& to : Alternatives(cells[3]))
                    moves << Key(from, event, to);
            }
        }
    }
    return moves;
}

QSet<QString> CodeMoves()
{
    QSet<QString> moves;
    for (const Transition& t : TransitionTable()) {
        moves << Key(QString::fromLatin1(PhaseName(t.from)), QString::fromLatin1(EventName(t.event)),
                     QString::fromLatin1(PhaseName(t.to)));
    }
    return moves;
}

QString Listed(QSet<QString> moves)
{
    QStringList sorted(moves.begin(), moves.end());
    sorted.sort();
    return sorted.join(QLatin1Char('\n'));
}

TEST(EnginePhaseTableTest, theArchitectureNoteListsExactlyTheMovesOfTheCode)
{
    const QSet<QString> note = NoteMoves();
    const QSet<QString> code = CodeMoves();
    // Checks both differences, so the failure messages list what is missing from each side.
    EXPECT_TRUE(QSet<QString>(code).subtract(note).isEmpty())
        << "in the code, not in the note:\n" << Listed(QSet<QString>(code).subtract(note)).toStdString();
    EXPECT_TRUE(QSet<QString>(note).subtract(code).isEmpty())
        << "in the note, not in the code:\n" << Listed(QSet<QString>(note).subtract(code)).toStdString();
}

}  // namespace
}  // namespace quenda
