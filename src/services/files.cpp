/*
 * Lists folders by wildcard, orders names the way people read numbers, splits paths into their
 * parts, and moves files without replacing what is already at the target. Listing reads one folder
 * at a time, filters its files by the parsed patterns, then descends into the subfolders if asked.
 * Sorting turns names into byte keys and compares those. The public moves differ in how strictly
 * they check the target name, and all end in moveNoReplace, which on non-Windows systems falls
 * back to copying when source and target lie on different file systems. The functions share no
 * state beyond the system's last error code, which is how a failed rename tells its caller why.
 */
#include "services/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>

#include <QDirIterator>
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {
namespace {

inline bool isSeparator(QChar c) {
#ifdef Q_OS_WIN
    return c == u'/' || c == u'\\';
#else
    // A backslash is an ordinary character in a file name here, so it must not split a path.
    return c == u'/';
#endif
}

// Gives -1 when there is no separator, so callers can take the text from the result plus one and
// get the whole path as the name.
qsizetype lastSeparator(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (isSeparator(path.at(i))) return i;
    return -1;
}

// ---- wildcard patterns ----------------------------------------------------------------------

struct Pattern {
    QString folded;        // case-folded pattern
    bool all = false;      // "*" or "*.*": every name
    bool dotStar = false;  // ends in ".*", which also takes a name without an extension
};

QString caseFold(QStringView s) {
    return s.toString().toCaseFolded();
}

// '*' any run, '?' one character; both texts already folded.
bool wildMatch(QStringView pat, QStringView name) {
    // Greedy match that remembers just the latest star. With "a*b" and "axbxb" the first b matches
    // too early; the loop returns to the star, lets it take more characters, and succeeds on the
    // last b. Earlier stars need no retry, because the latest one can absorb whatever they would
    // have.
    qsizetype p = 0, n = 0, starP = -1, starN = 0;
    // A character outside the basic plane is two code units; stepping over both keeps '?' and '*'
    // from stopping in the middle of one.
    auto charLen = [&](qsizetype i) {
        return (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) ? 2 : 1;
    };
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pat.size() && pat[p] == u'?') {
            ++p;
            n += charLen(n);
        } else if (p < pat.size() && pat[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            // Mismatch after a star: the star takes one more character and the rest of the pattern
            // starts over from there.
            p = starP + 1;
            starN += charLen(starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == u'*') ++p;
    // The name is used up and trailing stars are skipped, so any pattern text still left has
    // nothing to match.
    return p == pat.size();
}

// foldedName may be empty when the pattern takes every name, so the test of all has to come first.
bool patternMatches(const Pattern& pat, const QString& foldedName) {
    if (pat.all) return true;
    if (wildMatch(pat.folded, foldedName)) return true;
    // "readme.*" loses its last two characters and is tried as "readme", which matches a file of
    // that name without an extension.
    return pat.dotStar && !foldedName.contains(u'.') && wildMatch(QStringView(pat.folded).chopped(2), foldedName);
}

// "*.jpg| *.PNG |" gives two patterns, "*.jpg" and "*.png": blanks around a part are trimmed and
// empty parts are dropped. A text with nothing but bars and blanks gives an empty list, which
// matches no file.
std::vector<Pattern> parsePatterns(const QString& patterns) {
    std::vector<Pattern> out;
    for (const QString& part : patterns.split(u'|')) {
        const QString p = part.trimmed();
        if (p.isEmpty()) continue;
        Pattern pat;
        pat.folded = p.toCaseFolded();
        pat.all = p == u"*" || p == u"*.*";
        pat.dotStar = p.endsWith(u".*");
        out.push_back(pat);
    }
    return out;
}

// ---- reading one folder -------------------------------------------------------------------

struct Entry {
    QString name;
    QString folded;  // filled only when a pattern needs it
    bool isDir = false;
};

// Files (regular files, or links to them) and real subfolders, in case-insensitive name order.
// Links to folders are neither listed nor entered, so a link loop cannot run away.
bool readFolder(const QString& folder, std::vector<Entry>& files, std::vector<Entry>& dirs) {
#ifdef Q_OS_WIN
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!QFileInfo(folder).isDir()) return false;
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        Entry e{fi.fileName(), {}, fi.isDir()};
        // Only links to folders are dropped; a link to a file stays listed as a file.
        if (e.isDir && fi.isSymLink()) continue;
        (e.isDir ? dirs : files).push_back(std::move(e));
    }
#else
    const QByteArray path = QFile::encodeName(folder);
    DIR* d = ::opendir(path.constData());
    if (!d) return false;
    // Lookups below go through the opened folder's descriptor, so bare entry names are enough and
    // no full path has to be built.
    const int dfd = ::dirfd(d);
    while (const dirent* de = ::readdir(d)) {
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        unsigned char type = de->d_type;
        // Some file systems do not report a type with the entry. The link itself is examined here,
        // not its target, so that links still reach the next check.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : 0;
        }
        // This time the link is followed: it counts as a file if it ends at a regular one.
        // Dangling links and links to folders are skipped.
        if (type == DT_LNK) {
            struct stat st;
            if (::fstatat(dfd, n, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            type = DT_REG;
        }
        if (type == DT_DIR)
            dirs.push_back(Entry{QFile::decodeName(n), {}, true});
        else if (type == DT_REG)
            files.push_back(Entry{QFile::decodeName(n), {}, false});
    }
    ::closedir(d);
#endif
    // Names equal but for case, such as "A.txt" and "a.txt", are ordered by their exact text;
    // otherwise their order could change with the order the system returns them.
    auto byName = [](const Entry& a, const Entry& b) {
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    };
    std::sort(files.begin(), files.end(), byName);
    std::sort(dirs.begin(), dirs.end(), byName);
    return true;
}

// Results are grouped by pattern, then by name, with a folder's own files before those of its
// subfolders. A file that matches two patterns is added twice: "*.jpg|a*" lists a.jpg two times. A
// folder that cannot be read adds nothing and does not stop the walk.
void listInto(const QString& folder, const std::vector<Pattern>& patterns, QStringList& list, bool withPath,
              bool subfolders) {
    std::vector<Entry> fileEntries, dirEntries;
    if (!readFolder(folder, fileEntries, dirEntries)) return;
    QString prefix = folder;
    if (prefix.isEmpty() || !isSeparator(prefix.back())) prefix += u'/';

    // Folding is skipped when every pattern takes all names, since patternMatches then returns
    // before it looks at the folded text.
    bool needFolded = false;
    for (const Pattern& p : patterns) needFolded = needFolded || !p.all;
    if (needFolded)
        for (Entry& e : fileEntries) e.folded = caseFold(e.name);

    for (const Pattern& p : patterns)
        for (const Entry& e : fileEntries)
            if (patternMatches(p, e.folded)) list.append(withPath ? prefix + e.name : e.name);

    if (!subfolders) return;
    for (const Entry& d : dirEntries) listInto(prefix + d.name, patterns, list, withPath, true);
}

// ---- natural order ----------------------------------------------------------------------------

// A key whose plain byte order is the natural order: a digit run becomes '0' (so it sorts against
// other characters as a digit does), its count of significant digits, then those digits; everything
// else is case-folded. Code units are stored big-endian so memcmp orders them.
void appendNaturalKey(QStringView s, std::string& key) {
    auto put = [&key](char16_t c) {
        key.push_back(char(c >> 8));
        key.push_back(char(c & 0xFF));
    };
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = s[i].unicode();
        if (c >= u'0' && c <= u'9') {
            qsizetype j = i;
            while (j < n && s[j].unicode() >= u'0' && s[j].unicode() <= u'9') ++j;
            // Leading zeros are dropped but the last digit stays, so "000" becomes "0" with a
            // count of 1, not an empty number.
            qsizetype k = i;
            while (k < j - 1 && s[k] == u'0') ++k;
            put(u'0');
            // The count goes before the digits so that a longer number sorts higher: "img9" has
            // count 1 and "img10" count 2, which decides before 9 is compared with 1. It is capped
            // at the largest value one code unit holds.
            put(char16_t(std::min<qsizetype>(j - k, 0xFFFF)));
            for (qsizetype m = k; m < j; ++m) put(s[m].unicode());
            i = j;
        } else if (c < 0x80) {
            put((c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c);
            ++i;
        } else {
            put(char16_t(QChar::toCaseFolded(c)));
            ++i;
        }
    }
}

#ifndef Q_OS_WIN
// ---- moves that never replace ---------------------------------------------------------------

// Puts `from` at `to` only if nothing is there, atomically. errno is left from the failing step.
bool renameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    // Only these errors mean the no-replace rename is not supported here. Any other, such as a
    // taken name or another file system, is the real answer and is handed back in errno.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // The file system cannot refuse a replace by itself: a hard link fails when the name is taken.
    if (::link(from, to) == 0) {
        // For a moment the file has both names. If the old one cannot be removed, the new one is
        // taken away again, so a failed move does not leave two names.
        if (::unlink(from) == 0) return true;
        // Saved first, because the cleanup call may overwrite the error the caller has to see.
        const int err = errno;
        ::unlink(to);
        errno = err;
        return false;
    }
    // These errors would not change with another method; the rest lead on to the placeholder
    // below.
    if (errno == EEXIST || errno == EXDEV || errno == ENOENT) return false;
    // No hard links either (FAT and the like): claim the name first, then rename over our own claim.
    const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    // This rename does replace, but what it replaces is the empty file just created under the
    // target name.
    if (::rename(from, to) == 0) return true;
    const int err = errno;
    ::unlink(to);
    errno = err;
    return false;
}

bool copyData(int in, int out, off_t size) {
    off_t done = 0;
    while (done < size) {
        // With a null offset the kernel advances the read position of the source itself. The plain
        // read loop below depends on that to continue at the right byte.
        const ssize_t n = ::sendfile(out, in, nullptr, size_t(std::min<off_t>(size - done, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        // An error or an early end is not final here; the read loop decides whether the copy
        // succeeds.
        if (n <= 0) break;
        done += n;
    }
    if (done >= size) return true;
    // sendfile refused (or the file grew): finish with plain reads from where it stopped.
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        // A write may take fewer bytes than offered, so the rest of the buffer is offered again.
        for (ssize_t w = 0; w < r;) {
            const ssize_t k = ::write(out, buf.data() + w, size_t(r - w));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            w += k;
        }
    }
}

// Across file systems: copy beside the target under a hidden temporary name, flush it, give it
// the target name without replacing, then remove the source. Any failure leaves the source alone.
bool moveAcross(const QByteArray& src, const QByteArray& dst) {
    struct stat st;
    // The link itself is examined, so a symbolic link is refused here instead of being turned into
    // a copy of its target.
    if (::lstat(src.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const qsizetype slash = dst.lastIndexOf('/');
    // "/a.jpg" gives "/", "/mnt/b/a.jpg" gives "/mnt/b", and a bare name gives the current folder.
    const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : dst.left(slash);
    // The temporary file must lie in the target's folder: the final rename then stays within one
    // file system and cannot fail for crossing between two.
    QByteArray tmp = dir + "/.zelvor-move-XXXXXX";
    const int out = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = copyData(in, out, st.st_size);
    ::close(in);
    if (ok) {
        ::fchmod(out, st.st_mode & 07777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        // The data has to reach the disk before the source is deleted, or a power loss could leave
        // neither file whole.
        ok = ::fsync(out) == 0;
    }
    // close comes first in the expression so it runs even after a failed copy; it can also report
    // a late write error, which counts as failure.
    ok = (::close(out) == 0) && ok;
    if (!ok || !renameNoReplace(tmp.constData(), dst.constData())) {
        ::unlink(tmp.constData());
        return false;
    }
    if (::unlink(src.constData()) != 0) {
        // The source cannot go, so this was no move: take the copy back.
        ::unlink(dst.constData());
        return false;
    }
    return true;
}
#endif

bool moveNoReplace(const QString& source, const QString& target) {
    // System calls end a path at its first null character, so a name containing one would refer to
    // a different file.
    if (source.isEmpty() || target.isEmpty() || source.contains(QChar(0)) || target.contains(QChar(0))) return false;
#ifdef Q_OS_WIN
    // Without the replace flag the call fails when the target exists. The flags given allow a move
    // between volumes, done as copy and delete, and make the call wait until the move is on disk.
    return ::MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(source).utf16()),
                         reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()),
                         MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != 0;
#else
    const QByteArray src = QFile::encodeName(source);
    const QByteArray dst = QFile::encodeName(target);
    if (renameNoReplace(src.constData(), dst.constData())) return true;
    // Reads the errno left by renameNoReplace, so no other call may come between the two.
    if (errno == EXDEV) return moveAcross(src, dst);
    return false;
#endif
}

bool looksLikeFullPath(const QString& target) {
#ifdef Q_OS_WIN
    // "C:\a" and "C:/a" pass; "C:a", which depends on the drive's current folder, and
    // "\\server\share" do not.
    if (target.isEmpty()) return false;
    const QChar drive = target.at(0).toUpper();
    if (drive < u'A' || drive > u'Z') return false;
    return target.contains(u":\\") || target.contains(u":/");
#else
    return target.startsWith(u'/');
#endif
}

}  // namespace

// Without subfolders the list is emptied first; with them, results are added to what it already
// holds. The return value is the size of the whole list, earlier entries included.
int listFiles(const QString& folder, const QString& patterns, QStringList& list, bool withPath, bool subfolders) {
    if (!subfolders) list.clear();
    if (folder.isEmpty()) return int(list.size());
    const std::vector<Pattern> pats = parsePatterns(patterns);
    if (pats.empty() && !subfolders) return int(list.size());
    listInto(folder, pats, list, withPath, subfolders);
    return int(list.size());
}

QStringList listFiles(const QString& folder, const QString& patterns, bool subfolders) {
    QStringList list;
    listFiles(folder, patterns, list, true, subfolders);
    return list;
}

// Returns 0 for names that differ only in ASCII case or leading zeros: "File07" and "file7" have
// the same key. A result of 0 therefore does not mean the texts are identical.
int naturalCompare(const QString& a, const QString& b) {
    std::string ka, kb;
    appendNaturalKey(a, ka);
    appendNaturalKey(b, kb);
    const int c = ka.compare(kb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void naturalSort(QStringList& list) {
    const qsizetype n = list.size();
    if (n < 2) return;
    // One buffer of keys, built once; the sort then compares plain code units.
    std::string keys;
    // One more offset than names, so key i runs from offsets[i] to offsets[i + 1], the last one
    // included.
    std::vector<std::size_t> offsets(size_t(n) + 1);
    for (qsizetype i = 0; i < n; ++i) {
        offsets[size_t(i)] = keys.size();
        appendNaturalKey(list.at(i), keys);
    }
    offsets[size_t(n)] = keys.size();
    // The views point into keys, so they may be made only once the buffer has stopped growing.
    auto key = [&](std::uint32_t i) { return std::string_view(keys.data() + offsets[i], offsets[i + 1] - offsets[i]); };
    std::vector<std::uint32_t> order(static_cast<size_t>(n));
    for (std::uint32_t i = 0; i < std::uint32_t(n); ++i) order[i] = i;
    // Equal keys keep their input order, so the result never depends on the sort's internals.
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const int c = key(x).compare(key(y));
        return c != 0 ? c < 0 : x < y;
    });
    QStringList sorted;
    sorted.reserve(n);
    for (std::uint32_t i : order) sorted.append(list.at(i));
    list.swap(sorted);
}

// A path ending in a separator gives an empty name. Without the extension, "a.tar.gz" becomes
// "a.tar" and ".profile" becomes empty, as its only dot comes first.
QString fileName(const QString& path, bool withExtension) {
    const QString name = path.mid(lastSeparator(path) + 1);
    if (withExtension) return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// The dot is part of the result: "a.tar.gz" gives ".gz". Dots in folder names do not count, so
// "b.d/readme" gives an empty string.
QString extension(const QString& path) {
    const QString name = fileName(path, true);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

// Asks the file system: an existing folder is returned itself, without trailing separators, while
// any other path is cut at its last separator. The same text can thus give different results
// before and after the folder is created.
QString parentFolder(const QString& path) {
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        QString p = path;
        while (p.size() > 1 && isSeparator(p.back())) p.chop(1);
        return p;
    }
    const qsizetype sep = lastSeparator(path);
    if (sep < 0) return QString();
    // For "/a.jpg" the separator is the folder itself and has to be kept.
    return sep == 0 ? path.left(1) : path.left(sep);
}

QString shownName(const QString& path) {
    return fileName(path, true);
}

// Applies the same set on every platform, including characters that other systems than Windows
// accept in names. Control characters are not covered; guardedMove tests for those itself.
bool hasInvalidNameChar(const QString& name) {
    for (const QChar c : name) {
        switch (c.unicode()) {
            case u'?':
            case u'/':
            case u'\\':
            case u'<':
            case u'>':
            case u'*':
            case u'|':
            case u':':
            case u'"':
                return true;
            default:
                break;
        }
    }
    return false;
}

// The strictest of the moves. Only the last part of the target is checked for characters; its
// folders are taken as given.
bool guardedMove(const QString& source, const QString& target) {
    if (!looksLikeFullPath(target)) return false;
    const QString name = fileName(target, true);
    if (name.isEmpty() || name == u"." || name == u".." || hasInvalidNameChar(name)) return false;
    // Control characters cannot be typed into a name and would only come from a garbled answer.
    for (const QChar c : name)
        if (c.unicode() < 0x20) return false;
    return moveNoReplace(source, target);
}

// Accepts names guardedMove refuses, such as "a:b.txt", so a file that already had such a name can
// return to it. reason may be null and is written only on failure.
bool moveBack(const QString& source, const QString& target, QString* reason) {
    const auto fail = [reason](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    const QString name = fileName(target, true);
    if (!looksLikeFullPath(target) || name.isEmpty() || name == u"." || name == u".." || name.contains(QChar(0)))
        return fail(QStringLiteral("文件名无效"));
#ifdef Q_OS_WIN
    if (name.size() > 255) return fail(QStringLiteral("文件名过长"));
#else
    // The limit is in encoded bytes, not characters: 85 Chinese characters of three bytes each
    // make 255 and pass, 86 make 258 and do not.
    if (QFile::encodeName(name).size() > 255) return fail(QStringLiteral("文件名超过255字节"));
#endif
    if (moveNoReplace(source, target)) return true;
    return fail(qt_error_string());
}

// Adds no check of the target name, but still does not replace an existing file.
bool plainMove(const QString& source, const QString& target) {
    return moveNoReplace(source, target);
}

bool recycle(const QString& path) {
    const QFileInfo fi(path);
    // exists() follows links and is false for a dangling one; the second test lets such a link be
    // recycled too.
    if (path.isEmpty() || (!fi.exists() && !fi.isSymLink())) return false;
    return QFile::moveToTrash(path);
}

}  // namespace files
