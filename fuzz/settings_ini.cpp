// The main window's settings file: any bytes read as the INI document, then written and read back.
// A saved file reads back as it was saved.
#include "fuzz_support.h"
#include "shell/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniFile ini;
    ini.parse(fuzz::bytes(data, size));
    const QByteArray saved = ini.serialize();
    IniFile again;
    again.parse(saved);
    FUZZ_CHECK(again.serialize() == saved, "saved:\n%s\nread back and saved:\n%s", saved.constData(),
               again.serialize().constData());

    // An edit box's text as it goes into the file and back.
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    settings::unescapeEditText(settings::escapeEditText(text));
    return 0;
}
