/*
 * Keeps the window's controls, the plain service settings and the window places in one INI file.
 * loadSettingsFile reads, decodes and parses it, then hands the document to loadServices and
 * loadForm; saveSettingsFile reads the file again, sets the current values over it and writes the
 * whole back. IniFile keeps sections and entries in lists for their order, with hashes that store
 * list positions for lookup. Those positions hold because items are appended or overwritten, never
 * removed singly. Edit text is escaped before it is set and unescaped after it is read.
 */
#include "shell/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringTokenizer>

#include "shell/form.h"
#include "shell/serviceconfig.h"
#include "shell/utf8.h"

namespace {
// These marks and words are part of the file format: change one, and settings files already
// written no longer read back the same.
const QString kLineBreak = QStringLiteral("><br><");
const QString kQuote = QStringLiteral("#引号");
const QString kTrue = QStringLiteral("真");
const QString kFalse = QStringLiteral("假");

bool isEditKind(ControlKind k) {
    return k == ControlKind::Edit || k == ControlKind::MultiEdit;
}

// The file is UTF-8; a file written by a Windows build in the local code page still reads.
QString decode(const QByteArray& bytes) {
    const QByteArrayView bom("\xEF\xBB\xBF");
    const QByteArrayView after = QByteArrayView(bytes).sliced(bytes.startsWith(bom) ? bom.size() : 0);
    // Strict UTF-8 the quick way; QStringDecoder would drop a second mark as well.
    QString quick;
    // A second byte order mark right after the first is left to the slower path, which drops it
    // too.
    if (!after.startsWith(bom) && utf8::decodeStrict(after, &quick)) return quick;
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
    // Stateless makes a sequence cut off at the end of the bytes count as an error, instead of
    // being held back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(b);
    if (!utf8.hasError()) return text;
    QStringDecoder gb("GB18030");
    // Where Qt has no GB18030 converter, the UTF-8 reading is used, with replacement characters
    // for the bad bytes.
    return gb.isValid() ? QString(gb(b)) : text;
}
}  // namespace

// The pointer leads into sections_, so it holds only until a section is added or the list is
// cleared.
IniFile::Section* IniFile::find(const QString& section) {
    const auto it = index_.constFind(section);
    return it == index_.constEnd() ? nullptr : &sections_[*it];
}

const IniFile::Section* IniFile::find(const QString& section) const {
    const auto it = index_.constFind(section);
    return it == index_.constEnd() ? nullptr : &sections_[*it];
}

IniFile::Section& IniFile::findOrAdd(const QString& section) {
    if (Section* s = find(section)) return *s;
    // The position is taken before the append, when the size equals the index the new section will
    // get.
    index_.insert(section, sections_.size());
    sections_.append({section, {}, {}});
    return sections_.last();
}

void IniFile::parse(const QByteArray& bytes) {
    sections_.clear();
    index_.clear();
    Section* current = nullptr;
    const QString text = decode(bytes);
    for (const QStringView raw : QStringTokenizer(text, QLatin1Char('\n'))) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A section that appears twice goes on filling the first one. Adding a section can
            // move the others in memory, so current is replaced by the fresh address in the same
            // step.
            current = &findOrAdd(line.mid(1, line.size() - 2).trimmed().toString());
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Entries before the first section header have nowhere to go and are dropped, as are lines
        // with no "=" or nothing before it. The first "=" splits, so "a=b=c" gives key "a" and
        // value "b=c".
        if (!current || eq <= 0) continue;
        const QString key = line.left(eq).trimmed().toString();
        if (current->index.contains(key)) continue;  // the first of duplicate keys wins
        current->index.insert(key, current->entries.size());
        current->entries.append({key, line.mid(eq + 1).trimmed().toString()});
    }
}

QByteArray IniFile::serialize() const {
    QString out;
    for (const Section& s : sections_) {
        // A blank line separates sections, with none before the first. Comments are not written,
        // since parse does not keep them.
        if (!out.isEmpty()) out += QLatin1Char('\n');
        out += QLatin1Char('[') + s.name + QStringLiteral("]\n");
        for (const auto& e : s.entries) out += e.first + QLatin1Char('=') + e.second + QLatin1Char('\n');
    }
    return out.toUtf8();
}

IniFile::Load IniFile::read(const QString& path) {
    // Cleared ahead of the early returns, so that a refused file does not leave the previous
    // document in place.
    sections_.clear();
    index_.clear();
    if (path.isEmpty() || !QFileInfo::exists(path)) return Load::Missing;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Load::Unreadable;
    // Read one byte past the bound, so that a file still growing is refused as well.
    const QByteArray bytes = f.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes || f.size() > kMaxBytes) return Load::TooLarge;
    parse(bytes);
    return Load::Ok;
}

bool IniFile::save(const QString& path) const {
    if (path.isEmpty()) return false;
    // QSaveFile does not create folders, so the path is made first. If that fails, the open below
    // fails and save returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = serialize();
    // After a short write, as on a full disk, the temporary file is discarded and the old settings
    // file stays; only commit() puts the new one in its place.
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

bool IniFile::contains(const QString& section, const QString& key) const {
    const Section* s = find(section);
    return s && s->index.contains(key);
}

QString IniFile::value(const QString& section, const QString& key) const {
    const Section* s = find(section);
    // A missing section or key gives a null string, which isEmpty() cannot tell from a stored
    // empty value; callers who need the difference ask contains().
    if (!s) return {};
    const auto it = s->index.constFind(key);
    return it == s->index.constEnd() ? QString() : s->entries[*it].second;
}

QStringList IniFile::keys(const QString& section) const {
    QStringList out;
    if (const Section* s = find(section))
        for (const auto& [key, value] : s->entries)
            if (!out.contains(key)) out << key;
    return out;
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value) {
    // A value is one line: anything that would break it is flattened by the callers' escapes first.
    QString v = value;
    // A raw line break would make parse see the rest of the value as a line of its own, perhaps as
    // another key or a section header.
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    Section& s = findOrAdd(section);
    const auto it = s.index.constFind(key);
    if (it != s.index.constEnd()) {
        // Overwriting in place keeps the key's position in the file and leaves the index correct.
        s.entries[*it].second = v;
        return;
    }
    s.index.insert(key, s.entries.size());
    s.entries.append({key, v});
}

namespace settings {

QString escapeEditText(const QString& text) {
    QString v = text;
    // The pair "\r\n" goes first, so that it becomes one mark: "a\r\nb" gives "a><br><b".
    // Replacing the single characters first would give two.
    v.replace(QStringLiteral("\r\n"), kLineBreak)
        .replace(QLatin1Char('\n'), kLineBreak)
        .replace(QLatin1Char('\r'), kLineBreak);
    v.replace(QLatin1Char('"'), kQuote);
    return v;
}

QString unescapeEditText(const QString& value) {
    // One pass over the characters: QString::replace moves the rest of the text once per batch of
    // matches, and an indexOf per mark costs its set-up each time; on a list of titles of megabytes
    // either holds the main window's opening for tens of ms. The two marks share no character, so
    // taking both at once is taking one after the other.
    const QStringView v(value);
    const QStringView lineBreak(kLineBreak), quote(kQuote);
    // Each mark shrinks to one character, six to one for a break and three to one for a quote, so
    // the output never outgrows the input and needs no bounds check; resize then cuts the unused
    // end.
    QString out(v.size(), Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = o;
    const char16_t* p = v.utf16();
    const char16_t* const end = p + v.size();
    while (p < end) {
        const char16_t c = *p;
        // Comparing the first character spares the full comparison at nearly every position. A ">"
        // that does not begin the whole mark is copied as it is.
        if (c == lineBreak[0].unicode() && QStringView(p, end).startsWith(lineBreak)) {
            *o++ = u'\n';
            p += lineBreak.size();
        } else if (c == quote[0].unicode() && QStringView(p, end).startsWith(quote)) {
            *o++ = u'"';
            p += quote.size();
        } else {
            *o++ = c;
            ++p;
        }
    }
    out.resize(o - begin);
    return out;
}

QString settingsFilePath(const QString& settingsPath, const QString& runDir) {
    if (!settingsPath.isEmpty()) return settingsPath;
    if (runDir.isEmpty()) return {};
    // The folder is made as soon as the path is asked for, not when the file is saved; the path is
    // returned whether or not that succeeds.
    const QString folder = runDir + QStringLiteral("/data");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/setsoft.ini");
}

void loadForm(Form& form, const IniFile& ini) {
    // The form's table leads, not the file: entries for controls the form does not have are
    // ignored here.
    for (const ControlSpec& c : form.table()) {
        if (!isEditKind(c.kind)) continue;
        const QString v = ini.value(kEditSection, c.name);
        if (!v.isEmpty()) form.setText(c.name, unescapeEditText(v));
    }
    for (const ControlKind kind : {ControlKind::Radio, ControlKind::Check}) {
        const QString& section = kind == ControlKind::Radio ? kRadioSection : kCheckSection;
        for (const ControlSpec& c : form.table()) {
            if (c.kind != kind) continue;
            const QString v = ini.value(section, c.name);
            if (!v.isEmpty()) form.setChecked(c.name, v != kFalse);
        }
    }
}

void saveForm(const Form& form, IniFile& ini, const QString& excluded) {
    // Names are compared whole, so excluding "a" does not skip "ab". An excluded box keeps
    // whatever entry the document already had.
    const QStringList skip = excluded.split(QLatin1Char('|'));
    for (const ControlSpec& c : form.table())
        if (isEditKind(c.kind) && !skip.contains(c.name))
            ini.setValue(kEditSection, c.name, escapeEditText(form.text(c.name)));
    for (const ControlSpec& c : form.table())
        if (c.kind == ControlKind::Radio) ini.setValue(kRadioSection, c.name, form.checked(c.name) ? kTrue : kFalse);
    for (const ControlSpec& c : form.table())
        if (c.kind == ControlKind::Check) ini.setValue(kCheckSection, c.name, form.checked(c.name) ? kTrue : kFalse);
}

void loadServices(ServiceConfig& services, const IniFile& ini) {
    // The test is contains(), not emptiness, so an empty entry in the file clears a stored value
    // and the setting reads as its default. Secrets are skipped even if the file has an entry
    // under their name.
    for (const Setting& s : serviceSettings())
        if (!s.secret() && ini.contains(kServiceSection, name(s.key)))
            services.setValue(s.key, ini.value(kServiceSection, name(s.key)));
}

void saveServices(const ServiceConfig& services, IniFile& ini) {
    // storedValue() leaves the environment out; with value() instead, a variable set for one run,
    // or a default, would become permanent in the file. An unset setting is written as an empty
    // entry.
    for (const Setting& s : serviceSettings())
        if (!s.secret()) ini.setValue(kServiceSection, name(s.key), services.storedValue(s.key));
}

namespace {
// Ok and Missing give an empty text, as neither is a refusal. With kMaxBytes at 16 * 1024 * 1024,
// the message says 16MB.
QString refusal(IniFile::Load result, const QString& path) {
    const QString where = QDir::toNativeSeparators(path);
    switch (result) {
        case IniFile::Load::TooLarge:
            return QStringLiteral("配置文件超过%1MB，未读取，也不会被覆盖：").arg(IniFile::kMaxBytes / (1024 * 1024)) +
                   where;
        case IniFile::Load::Unreadable:
            return QStringLiteral("配置文件无法读取，未读取，也不会被覆盖：") + where;
        case IniFile::Load::Ok:
        case IniFile::Load::Missing:
            break;
    }
    return {};
}
}  // namespace

bool loadSettingsFile(const QString& path, Form* form, ServiceConfig* services, QString* problem,
                      QHash<QString, QString>* windows) {
    IniFile ini;
    const IniFile::Load result = ini.read(path);
    // Set before the early return and on success as well, so a message from an earlier call does
    // not linger.
    if (problem) *problem = refusal(result, path);
    if (result != IniFile::Load::Ok) return false;
    if (services) loadServices(*services, ini);
    if (form) loadForm(*form, ini);
    if (windows)
        for (const QString& name : ini.keys(kWindowSection)) windows->insert(name, ini.value(kWindowSection, name));
    return true;
}

bool saveSettingsFile(const QString& path, const Form& form, const ServiceConfig& services, const QString& excluded,
                      const QHash<QString, QString>& windows) {
    IniFile ini;
    // What others keep in the file stays; a file that is there but cannot be read is left alone.
    const IniFile::Load result = ini.read(path);
    // A missing file is fine and starts from an empty document. Going on after the other results
    // would write that empty document plus our values over a file whose contents were never read.
    if (result != IniFile::Load::Ok && result != IniFile::Load::Missing) return false;
    saveForm(form, ini, excluded);
    saveServices(services, ini);
    // Only the given windows are set; places the file holds for other windows stay, because the
    // document was read from it.
    for (auto it = windows.cbegin(); it != windows.cend(); ++it) ini.setValue(kWindowSection, it.key(), it.value());
    return ini.save(path);
}

}  // namespace settings
