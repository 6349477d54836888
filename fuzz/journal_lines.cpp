// The lines of an operation journal after its header, as undo and the history read them. In the
// input, %R stands for a folder of the run, %K for the run's own folder beside its journal and %T for
// a trash's files folder; a first line "#[...]" gives the header's folders as JSON (else ["%R"]). The
// lines this program writes are read straight from their bytes, any other spelling through a JSON
// document: the journal is read as given and with every line respelt (a space after its opening
// brace, the same JSON), and both readings must give the same steps, notes and refusal; the history
// counts and the undo search see what read() keeps.
#include <QDir>

#include "fuzz_support.h"
#include "journal/reader.h"

namespace {
const QString kId = QStringLiteral("20260101-100000-000");

QByteArray respelt(const QByteArray& lines) {
    QByteArray out;
    for (qsizetype at = 0; at < lines.size();) {
        const qsizetype end = lines.indexOf('\n', at);
        const QByteArray line = lines.mid(at, end < 0 ? -1 : end - at + 1);
        out += line.startsWith('{') ? "{ " + line.mid(1) : line;
        at += line.size();
    }
    return out;
}

journal::Contents readAs(const QByteArray& folders, const QByteArray& lines) {
    const QByteArray header = R"({"journal":1,"id":")" + kId.toUtf8() +
                              R"(","job":"split","started":"2026-01-01T10:00:00.000","folders":)" + folders +
                              R"(,"settings":{}})" + "\n";
    return journal::read(
        fuzz::writeScratch(QStringLiteral("操作记录/") + kId + QStringLiteral(".jsonl"), header + lines));
}

// What a reading gave, for messages.
std::string shown(const journal::Contents& c) {
    QString s = QStringLiteral("ok=%1 steps=%2 failed=%3 parked=%4 back=%5 ids=%6 problem=")
                    .arg(c.ok)
                    .arg(c.steps.size())
                    .arg(c.failed.size())
                    .arg(c.parked.size())
                    .arg(c.takenBack.size())
                    .arg(c.identities.size()) +
                c.problem;
    for (const journal::Step& step : c.steps) s += u'\n' + journal::dryRunLine(step);
    return fuzz::shown(s);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString folder = fuzz::scratchFolder() + QStringLiteral("/操作记录");
    QDir().mkpath(folder);
    const QString root = fuzz::scratchFolder() + QStringLiteral("/素材 r");
    QByteArray lines = fuzz::bytes(data, size);
    QByteArray folders = "[\"%R\"]";
    if (lines.startsWith('#')) {
        const qsizetype end = lines.indexOf('\n');
        folders = lines.mid(1, end < 0 ? -1 : end - 1);
        lines = end < 0 ? QByteArray() : lines.mid(end + 1);
    }
    for (QByteArray* text : {&folders, &lines})
        text->replace("%R", root.toUtf8())
            .replace("%K", (folder + u'/' + kId).toUtf8())
            .replace("%T", (fuzz::scratchFolder() + QStringLiteral("/home/.local/share/Trash/files")).toUtf8());

    const journal::Contents plain = readAs(folders, lines);
    const journal::RunInfo listed = journal::findRun(folder, kId);
    const journal::RunInfo last = journal::lastUndoable(folder);
    const journal::Contents parsed = readAs(folders, respelt(lines));
    const bool same = plain.ok == parsed.ok && plain.steps == parsed.steps && plain.failed == parsed.failed &&
                      plain.parked == parsed.parked && plain.takenBack == parsed.takenBack &&
                      plain.identities == parsed.identities && plain.problem == parsed.problem &&
                      plain.info.steps == parsed.info.steps;
    FUZZ_CHECK(same, "read as written:\n%s\nread respelt:\n%s", shown(plain).c_str(), shown(parsed).c_str());
    FUZZ_CHECK(plain.info.steps == plain.steps.size(), "%d steps counted, %lld kept", plain.info.steps,
               qlonglong(plain.steps.size()));
    FUZZ_CHECK(listed.steps == plain.info.steps && listed.damaged == plain.info.damaged &&
                   listed.folders == plain.info.folders,
               "the history counts %d steps, read() keeps %d", listed.steps, plain.info.steps);
    FUZZ_CHECK((last.id == kId) == (plain.info.steps > 0), "undo-last %s a run of %d steps",
               last.id.isEmpty() ? "passes" : "takes", plain.info.steps);
    return 0;
}
