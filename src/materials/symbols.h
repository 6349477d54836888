#pragma once

#include <QString>

#include "journal/plan.h"

class LogSink;
class StopToken;

// Removes from file names what software limited to GBK cannot show (emoji, pictographs, flags, keycap
// marks and the like come out as "?" there). Callable from any thread.
namespace symbols {

// True for a code point of the GBK repertoire (ASCII included, control characters too).
bool inGbk(char32_t c);
// The name without its special symbols: every code point outside GBK (so also the joiners, variation
// selectors, skin-tone modifiers and tags of emoji sequences), a GBK sign joined into such a sequence
// (the ♀ of 🏃‍♀️), and every control character. A keycap keeps its digit.
QString stripSpecial(const QString& name);

struct CleanReport {
    int renamed = 0;
    int failed = 0;  // left as they were: nothing would remain of the name, or the new name is taken
};
// Renames the files lying directly in folder (not those of subfolders, not folder names) to their
// names without special symbols, never over another file. Logs "删除特殊符号：" old -> new for each
// rename and "无法删除特殊符号：" name + reason for each file left as it was.
CleanReport cleanFolder(const QString& folder, LogSink& log, const StopToken* stop = nullptr);
// The renames cleanFolder would make, without touching a file: a name that cannot be cleaned (or
// whose clean name is taken, names taken or freed by earlier steps of the plan counted) logs its line
// now and is an item left as it is (journal::skipped, counted in refused when given); each rename carries its lines for when it is
// made. names follows the planned renames.
journal::Plan planClean(const QString& folder, LogSink& log, journal::PlannedNames& names,
                        const StopToken* stop = nullptr, int* refused = nullptr);

}  // namespace symbols
