#pragma once

#include <QByteArrayView>
#include <QStringList>

// The labels of the <meta charset> and http-equiv Content-Type declarations in a page's bytes, in
// page order and as written (the bytes read as ASCII; comments, scripts and styles passed over).
// One pass, linear in the bytes.
QStringList htmlDeclaredCharsets(QByteArrayView bytes);
