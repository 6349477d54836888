// The natural order of file names must be a strict weak order that depends on nothing but the names
// (std::sort and the lists shown rely on it): for three names a, b, c (the input's first three lines)
// it is irreflexive, antisymmetric, transitive and deterministic, and only equal names compare equal.
#include "files/files.h"
#include "fuzz_support.h"

namespace {
int sign(int v) {
    return (v > 0) - (v < 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> p = fuzz::parts(data, size, 3);
    const QString n[3] = {QString::fromUtf8(p[0]), QString::fromUtf8(p[1]), QString::fromUtf8(p[2])};
    int c[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[i][j] = sign(files::naturalCompare(n[i], n[j]));
    for (int i = 0; i < 3; ++i) {
        FUZZ_CHECK(c[i][i] == 0, "irreflexive: %s", fuzz::shown(n[i]).c_str());
        for (int j = 0; j < 3; ++j) {
            FUZZ_CHECK(c[i][j] == -c[j][i], "antisymmetric: %s, %s", fuzz::shown(n[i]).c_str(),
                       fuzz::shown(n[j]).c_str());
            FUZZ_CHECK((c[i][j] == 0) == (n[i] == n[j]), "equal only when the same: %s, %s",
                       fuzz::shown(n[i]).c_str(), fuzz::shown(n[j]).c_str());
            FUZZ_CHECK(c[i][j] == sign(files::naturalCompare(n[i], n[j])), "deterministic");
            for (int k = 0; k < 3; ++k)
                if (c[i][j] < 0 && c[j][k] < 0)
                    FUZZ_CHECK(c[i][k] < 0, "transitive: %s < %s < %s", fuzz::shown(n[i]).c_str(),
                               fuzz::shown(n[j]).c_str(), fuzz::shown(n[k]).c_str());
        }
    }
    // Sorting gives one order whatever order the names came in.
    QStringList forward{n[0], n[1], n[2]}, backward{n[2], n[1], n[0]};
    files::naturalSort(forward);
    files::naturalSort(backward);
    FUZZ_CHECK(forward == backward, "the sort depends on the input order");
    return 0;
}
