#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class Form;
class ServiceConfig;

// A small INI document: sections of key=value lines, kept in file order, UTF-8 on disk. Values are
// single lines, read back trimmed; the first of duplicate keys wins, as Windows readers do.
class IniFile {
   public:
    // A settings file larger than this is refused: it cannot be ours, and reading it would stall the start.
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
    enum class Load { Ok, Missing, TooLarge, Unreadable };
    // Anything but Ok leaves the document empty.
    Load read(const QString& path);
    // False when the file is missing, too large or unreadable (the document is then empty).
    bool load(const QString& path) { return read(path) == Load::Ok; }
    // Atomic: the file on disk is either the old or the whole new one. False when it cannot be written.
    bool save(const QString& path) const;

    void parse(const QByteArray& bytes);
    QByteArray serialize() const;

    bool contains(const QString& section, const QString& key) const;
    QString value(const QString& section, const QString& key) const;
    // The section's keys in file order (duplicates once).
    QStringList keys(const QString& section) const;
    void setValue(const QString& section, const QString& key, const QString& value);

   private:
    struct Section {
        QString name;
        QList<QPair<QString, QString>> entries;
        QHash<QString, qsizetype> index;  // key -> position in entries
    };
    Section* find(const QString& section);
    const Section* find(const QString& section) const;
    Section& findOrAdd(const QString& section);
    QList<Section> sections_;
    QHash<QString, qsizetype> index_;  // section name -> position in sections_
};

// The main window's settings file: edit boxes, radio buttons and check boxes by control name, and
// the plain service settings in section 服务 (secrets never go there).
namespace settings {

inline const QString kEditSection = QStringLiteral("编辑框");
inline const QString kRadioSection = QStringLiteral("单选框");
inline const QString kCheckSection = QStringLiteral("选择框");
inline const QString kServiceSection = QStringLiteral("服务");
// Where each window was last, by its name: "x,y,width,height".
inline const QString kWindowSection = QStringLiteral("窗口");

// An edit box's text as one INI line: line breaks -> "><br><", double quote -> "#引号"; and back.
QString escapeEditText(const QString& text);
QString unescapeEditText(const QString& value);

// The file for a window's settings: the context's path, or runDir/data/setsoft.ini when none is set
// yet (its folder is created); empty when neither is known.
QString settingsFilePath(const QString& settingsPath, const QString& runDir);

// Restores edit boxes, then radio buttons, then check boxes. An empty or missing value keeps the
// control's built-in default; a radio or check box is checked unless its value is "假".
void loadForm(Form& form, const IniFile& ini);
// Writes edit boxes (except the excluded names, '|'-separated), radio buttons, check boxes.
void saveForm(const Form& form, IniFile& ini, const QString& excluded);
void loadServices(ServiceConfig& services, const IniFile& ini);
void saveServices(const ServiceConfig& services, IniFile& ini);

// The whole file. Load: false when there is no readable file (nothing changes); problem then says why
// when a file is there but was refused (too large, unreadable), and is empty when there is none;
// windows gets the window places the file holds. Save keeps what the file held beyond the window's
// own keys and the given places; it never replaces a file that is there but cannot be read. False
// when the file could not be written.
bool loadSettingsFile(const QString& path, Form* form, ServiceConfig* services, QString* problem = nullptr,
                      QHash<QString, QString>* windows = nullptr);
bool saveSettingsFile(const QString& path, const Form& form, const ServiceConfig& services, const QString& excluded,
                      const QHash<QString, QString>& windows = {});

}  // namespace settings
