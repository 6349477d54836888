// The quick tools window's state file: any bytes as the file, restored into the window's controls.
#include <QCoreApplication>

#include "app/quick_controls.h"
#include "fuzz_support.h"
#include "shell/form.h"
#include "shell/statefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Form form(quickWindowControls());
    const QString path = fuzz::writeScratch(QStringLiteral("morvane_bianjie.ini"), fuzz::bytes(data, size));
    QString reason;
    const statefile::Restored r = statefile::restore(form, path, {}, &reason);
    FUZZ_CHECK(r != statefile::Restored::Refused || !reason.isEmpty(), "a refused file says why");
    // What was restored is saved and restored again.
    if (r == statefile::Restored::Done) {
        const QString saved = fuzz::scratchFolder() + QStringLiteral("/saved.ini");
        FUZZ_CHECK(statefile::save(form, saved, {}), "the restored state can be saved");
        FUZZ_CHECK(statefile::restore(form, saved, {}, &reason) == statefile::Restored::Done, "saved state refused: %s",
                   qPrintable(reason));
    }
    return 0;
}
