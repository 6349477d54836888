#pragma once
// Readable QString/QStringList values in test failure messages.
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join("|").toStdString() << ']'; }
// Control names and paths straight into a failure message or a trace: << name, SCOPED_TRACE(name).
inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }
